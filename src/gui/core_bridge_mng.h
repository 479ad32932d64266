#pragma once
// What the terminal management window and the device information window ask
// of the core: the management list, the edit fields, the browse/edit state
// machine, the right-click commands and the device information read. The
// windows reach no further than this seam.
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace varnel::gui::bridge::mng {

// Controls whose enabled state the core decides (same order as the core's).
enum class Ctl : int {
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
    txtCommKey,
    txtSite,
};

enum class Field { Name, Machine, ConnectionType, Ip, Com, Baud, Site };

// Window load: the window's own connection, columns, list, first row.
// False with the reason when the table cannot be read.
bool Load(std::string& error);
// Window unload (after MayClose).
void Unload();

// --- the list ---
int RowCount();
int ColumnCount();
std::string Cell(int row, int column);
std::string IconKey(int row);
std::string Header(int column);
double WidthFraction(int column);
bool Centred(int column);
int SortColumn();
bool SortDescending();
// The selected row, -1 when none.
int SelectedRow();

// --- the edit fields ---
std::string FieldText(Field f);
void SetFieldText(Field f, const std::string& text);
bool ActiveChecked();
void SetActiveChecked(bool on);
bool SupremaChecked();
void SetSupremaChecked(bool on);
// The masked communication key field: whether the row has a key (the key
// itself is never handed out), and the operator's typing.
bool CommKeySet();
std::string CommKeyEntry();
void SetCommKeyEntry(const std::string& text);

bool Enabled(Ctl c);
bool IsEditing();
// The control to focus once, or -1.
int TakeFocus();

// --- handlers ---
void ClickRow(int row);
void ClickColumn(int column);
void Add();
void Update();
void ConnectionTypeClicked();
void Save();
void Cancel();
void Delete();
// False (having said why) while an edit is pending.
bool MayClose();

// --- the right-click menu ---
std::vector<std::pair<int, std::string>> MenuEntries();
void RunCommand(int id);
// Who shows the projects window for command 9 (none: the session only).
void SetProjectsOpener(std::function<void()> open);

// --- device information of the current terminal ---
struct InfoView {
    std::function<void(const std::string&)> nameLabel;
    std::function<void(const std::string&)> connectionStatus;
    std::function<void()> clearRows;
    std::function<void(const std::string& label, const std::string& value)> addRow;
};
void ReadDeviceInfo(const InfoView& view);

}  // namespace varnel::gui::bridge::mng
