#pragma once
// The terminal management window's core: its own connection to the table,
// its list of terminals, the edit fields, the browse/edit state machine with
// its validation, and the store of the terminal commands' new values. The
// window shows this state and forwards clicks and typing; nothing is decided
// in a widget.
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "devices/terminal_commands.h"
#include "terminals/terminal_list.h"
#include "terminals/terminal_db.h"
#include "terminals/terminal_table.h"

namespace varnel {

// The window's controls whose enabled state the state machine sets.
enum class MngControl : int {
    lvDevices,
    txtName,
    txtID,
    cmbConType,
    txtIP,
    txtCom,
    cmbBPS,
    chkmActive,
    chkSuprema,
    chkmDelRecords,
    txtDelRecords,
    cmdAdd,
    cmdUpdate,
    cmdDelete,
    cmdSave,
    cmdCancel,
    cmdGetDeviceInfo,
    cmdSetParams,
    cmdClose,
    txtCommKey,  // "מפתח תקשורת": masked, shows only whether a key is set
    txtSite,     // "אתר": the site the terminal belongs to
};
inline constexpr int kMngControlCount = 21;

inline constexpr const char* kCaptionCommKey = "מפתח תקשורת";

// Rebuilds the management list's ten columns (its own widths).
void SetupManagerListColumns(TerminalList& list);

class TerminalManager : public TerminalCommandHost {
public:
    TerminalManager();
    ~TerminalManager() override;

    // Window load: opens the window's own connection to DB.sqlite (throws
    // ProcessingError when it cannot), builds the columns, loads the list
    // and clicks its first row. Opens in browse mode.
    void Load();
    // Window unload: closes the connection. MayClose first.
    void Unload();

    TerminalList& List() { return list_; }
    // The edit fields; the window writes the operator's typing here.
    TerminalFields& Fields() { return fields_; }
    bool IsEditing() const { return isEditing_; }
    // The communication key of the loaded row: whether one is stored (the
    // key itself never leaves the core), and what the operator typed in the
    // masked field: empty keeps the stored key, "0" removes it, digits up to
    // 999999 replace it.
    bool CommKeySet() const { return commKeySet_; }
    const std::string& CommKeyEntry() const { return commKeyEntry_; }
    void SetCommKeyEntry(const std::string& text) { commKeyEntry_ = text; }
    const std::string& EditMode() const { return editMode_; }
    bool Enabled(MngControl c) const { return enabled_[static_cast<size_t>(c)]; }
    // The field to give the input focus to, once; nullopt when none.
    std::optional<MngControl> TakeFocus();

    // Handlers, by control.
    void ClickRow(int row);
    void ClickColumn(int column);
    void Add();
    void Update();
    // The connection type combo changed: enables the fields of its type.
    void ConnectionTypeClicked();
    // True when the row was stored and the window is back in browse mode.
    bool Save();
    void Cancel();
    void Delete();
    // False (having said why) while an edit is pending.
    bool MayClose();

    // The list's right-click menu; acts on the current terminal.
    CommandResult RunCommand(int id);
    // As RunCommand, with the new values stored (and the projects window
    // opened) through `host`: a window that runs the command on another
    // thread hands those steps back to the thread that reads this manager.
    CommandResult RunCommand(int id, TerminalCommandHost& host);

    // TerminalCommandHost: the new value goes through Update and Save.
    bool StoreIp(const std::string& ipText) override;
    bool StoreMachineNumber(const std::string& number) override;
    void OpenProjects() override;
    // Who opens the projects window (none: the command opens the session only).
    void SetProjectsOpener(std::function<void()> open) { projectsOpener_ = std::move(open); }

private:
    void LoadTerminalList();
    void SetBrowseMode(bool browse);
    void Enable(MngControl c, bool on) { enabled_[static_cast<size_t>(c)] = on; }
    void EnableForConnectionType();
    void ResetFields();
    bool ValidateFields();
    TerminalRow FillRowFromFields(TerminalRow row) const;
    // Stores what the key field holds for row `id` and in `row`.
    void StoreCommKey(int64_t id, TerminalRow& row);
    void LoadRow(int row);

    std::unique_ptr<TerminalTable> table_;
    TerminalList list_;
    TerminalFields fields_;
    std::string editMode_;
    bool isEditing_ = false;
    bool commKeySet_ = false;
    std::string commKeyEntry_;
    std::array<bool, kMngControlCount> enabled_{};
    std::optional<MngControl> focus_;
    std::function<void()> projectsOpener_;
};

}  // namespace varnel
