// The management window's seam over the core's TerminalManager.
#include "core_bridge_mng.h"

#include <memory>

#include "app/errors.h"
#include "app/operator.h"
#include "devices/device_info.h"
#include "devices/terminal_manager.h"
#include "terminal_runner.h"

namespace varnel::gui::bridge::mng {

namespace {

// Enabled and TakeFocus cast between Ctl and MngControl by value, so both enums must list the same
// controls in the same order; this checks only that their counts match.
static_assert(static_cast<int>(Ctl::txtSite) + 1 == kMngControlCount);

// The manager lives in a function-local static: Load replaces it, Unload resets it, and M() builds
// one on demand when a call comes before Load.
std::unique_ptr<TerminalManager>& Manager() {
    static std::unique_ptr<TerminalManager> m;
    return m;
}

TerminalManager& M() {
    auto& m = Manager();
    if (!m) m = std::make_unique<TerminalManager>();
    return *m;
}

TerminalRow RowAt(int row) { return M().List().Row(static_cast<size_t>(row)); }

// Returns a reference into the manager's own fields, so SetFieldText writes the window's typing
// straight into the state the core reads on Save.
std::string& FieldRef(Field f) {
    TerminalFields& x = M().Fields();
    switch (f) {
        case Field::Name: return x.name;
        case Field::Machine: return x.machine;
        case Field::ConnectionType: return x.connectionType;
        case Field::Ip: return x.ip;
        case Field::Com: return x.com;
        case Field::Baud: return x.baud;
        case Field::Site: return x.site;
    }
    // Reached only for a value outside the enumerators; falls back to the name field so a
    // reference is still returned.
    return x.name;
}

// A failure no handler reports itself (a log that cannot be written, a
// query that fails) stops the handler with its reason in a box.
template <class F>
void Guard(F&& f) {
    try {
        f();
    } catch (const ProgramEnd&) {
        throw;
    } catch (const std::exception& e) {
        // Any other std::exception becomes a critical box under the program title; the handler's
        // remaining steps are skipped and the window carries on.
        TheOperator().Message(MessageBoxSpec{e.what(), kProgramTitle, MessageIcon::Critical, true});
    }
}

}  // namespace

bool Load(std::string& error) {
    // A new manager on each window load, so nothing from an earlier opening carries over; a failed
    // Load returns its reason to the window instead of showing a box.
    Manager() = std::make_unique<TerminalManager>();
    try {
        M().Load();
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

void Unload() {
    // Only an existing manager is unloaded, so unloading without a prior load does not build one
    // through M().
    if (Manager()) Manager()->Unload();
    Manager().reset();
}

int RowCount() { return static_cast<int>(M().List().Size()); }
int ColumnCount() { return static_cast<int>(M().List().Columns().size()); }
std::string Cell(int row, int column) { return RowAt(row).Text(column); }
std::string IconKey(int row) { return RowAt(row).icon; }
std::string Header(int column) { return M().List().Columns().at(static_cast<size_t>(column)).header; }
double WidthFraction(int column) { return M().List().Columns().at(static_cast<size_t>(column)).widthFraction; }
bool Centred(int column) {
    return M().List().Columns().at(static_cast<size_t>(column)).align == ColumnAlign::Center;
}
int SortColumn() { return M().List().SortColumn(); }
bool SortDescending() { return M().List().SortDescending(); }
int SelectedRow() { return M().List().CurrentRow(); }

std::string FieldText(Field f) { return FieldRef(f); }
void SetFieldText(Field f, const std::string& text) { FieldRef(f) = text; }
// The check boxes are kept as the text "1" or "0"; any other text reads as unchecked.
bool ActiveChecked() { return M().Fields().active == "1"; }
void SetActiveChecked(bool on) { M().Fields().active = std::string(1, on ? '1' : '0'); }
bool SupremaChecked() { return M().Fields().suprema == "1"; }
void SetSupremaChecked(bool on) { M().Fields().suprema = std::string(1, on ? '1' : '0'); }
bool CommKeySet() { return M().CommKeySet(); }
std::string CommKeyEntry() { return M().CommKeyEntry(); }
void SetCommKeyEntry(const std::string& text) { M().SetCommKeyEntry(text); }

bool Enabled(Ctl c) { return M().Enabled(static_cast<MngControl>(c)); }
bool IsEditing() { return M().IsEditing(); }
int TakeFocus() {
    auto f = M().TakeFocus();
    return f ? static_cast<int>(*f) : -1;
}

void ClickRow(int row) {
    Guard([&] { M().ClickRow(row); });
}
void ClickColumn(int column) {
    Guard([&] { M().ClickColumn(column); });
}
void Add() {
    Guard([] { M().Add(); });
}
void Update() {
    Guard([] { M().Update(); });
}
void ConnectionTypeClicked() {
    Guard([] { M().ConnectionTypeClicked(); });
}
void Save() {
    Guard([] { M().Save(); });
}
void Cancel() {
    Guard([] { M().Cancel(); });
}
void Delete() {
    Guard([] { M().Delete(); });
}
// Not wrapped in Guard: an exception from MayClose reaches the caller.
bool MayClose() { return M().MayClose(); }

std::vector<std::pair<int, std::string>> MenuEntries() {
    std::vector<std::pair<int, std::string>> out;
    // Pairs of command id and menu text in TerminalCommandMenu's order; the id is what RunCommand
    // takes.
    for (const auto& e : TerminalCommandMenu()) out.emplace_back(e.id, e.text);
    return out;
}

namespace {
// A command runs on the runner's thread; storing the terminal's new value
// reloads the list the window paints from, and the projects window is a
// window: both are done on the window's thread while the command waits.
class WindowThreadHost : public TerminalCommandHost {
public:
    explicit WindowThreadHost(TerminalManager& m) : m_(m) {}
    bool StoreIp(const std::string& ipText) override {
        bool stored = false;
        // `stored` is read after RunOnUiThread returns, which relies on the store having run on
        // the window's thread by then, as the command waits for it.
        RunOnUiThread([&] { stored = m_.StoreIp(ipText); });
        return stored;
    }
    bool StoreMachineNumber(const std::string& number) override {
        bool stored = false;
        RunOnUiThread([&] { stored = m_.StoreMachineNumber(number); });
        return stored;
    }
    void OpenProjects() override {
        RunOnUiThread([&] { m_.OpenProjects(); });
    }

private:
    TerminalManager& m_;
};
}  // namespace

void RunCommand(int id) {
    Guard([&] {
        // The host lives only for this call and wraps the same manager, so values the command
        // stores from the runner's thread reach it on the window's thread.
        WindowThreadHost host(M());
        M().RunCommand(id, host);
    });
}

void SetProjectsOpener(std::function<void()> open) { M().SetProjectsOpener(std::move(open)); }

namespace {
// Adapts the window's InfoView callbacks to the core's DeviceInfoView; any callback left empty is
// skipped.
class ViewAdapter : public DeviceInfoView {
public:
    explicit ViewAdapter(const InfoView& v) : v_(v) {}
    void NameLabel(const std::string& text) override {
        if (v_.nameLabel) v_.nameLabel(text);
    }
    void ConnectionStatus(const std::string& text) override {
        if (v_.connectionStatus) v_.connectionStatus(text);
    }
    void ClearRows() override {
        if (v_.clearRows) v_.clearRows();
    }
    void AddRow(const DeviceInfoRow& row) override {
        if (v_.addRow) v_.addRow(row.label, row.value);
    }

private:
    const InfoView& v_;
};
}  // namespace

// GetDeviceInfo fills the view through the adapter; a failure shows in a box, as for the handlers.
void ReadDeviceInfo(const InfoView& view) {
    Guard([&] {
        ViewAdapter adapter(view);
        GetDeviceInfo(adapter);
    });
}

}  // namespace varnel::gui::bridge::mng
