#include "devices/terminal_manager.h"

#include "app/errors.h"
#include "app/operator.h"
#include "sdk/session.h"
#include "terminals/terminal_comm_key.h"

namespace varnel {

namespace {

constexpr const char* kSaveFailedTitle = "שמירת שעון";
constexpr const char* kDeleteFailedTitle = "מחק";

MessageBoxSpec Box(std::string text, std::string title, MessageIcon icon) {
    MessageBoxSpec b;
    b.text = std::move(text);
    b.title = std::move(title);
    b.icon = icon;
    b.rightToLeft = true;
    return b;
}

MngControl ControlOf(TerminalField f) {
    switch (f) {
        case TerminalField::Name: return MngControl::txtName;
        case TerminalField::Machine: return MngControl::txtID;
        case TerminalField::Ip: return MngControl::txtIP;
        case TerminalField::Com: return MngControl::txtCom;
        case TerminalField::Baud: return MngControl::cmbBPS;
        case TerminalField::Serial: return MngControl::txtIP;
        case TerminalField::Site: return MngControl::txtSite;
    }
    return MngControl::txtName;
}

// A check box set from a list cell: 0 or 1 as a whole number; anything else
// leaves the box as it was.
void SetCheck(std::string& box, const std::string& cell) {
    auto v = ReadWholeNumber(cell);
    if (v && (*v == 0 || *v == 1)) box = std::string(1, static_cast<char>('0' + *v));
}

bool KnownConnectionType(const std::string& t) {
    return t == kConnSerial || t == kConnNetwork || t == kConnUsb || t == kConnPush;
}

// A push terminal's serial number is typed in the address box: stored in its own column.
TerminalFields Stored(const TerminalFields& f) {
    TerminalFields s = f;
    if (s.connectionType == kConnPush) {
        s.serial = s.ip;
        s.ip.clear();
    } else {
        s.serial.clear();
    }
    return s;
}

}  // namespace

void SetupManagerListColumns(TerminalList& list) {
    list.SetColumns({
        {"שם שעון", 0.17, ColumnAlign::Default},
        {"מספר שעון", 0.11, ColumnAlign::Default},
        {"תקשורת", 0.09, ColumnAlign::Default},
        {"כתובת IP", 0.18, ColumnAlign::Center},
        {"COM", 0.07, ColumnAlign::Default},
        {"קצב תקשורת", 0.13, ColumnAlign::Default},
        {"פעיל", 0.07, ColumnAlign::Default},
        {"יצרן", 0.07, ColumnAlign::Default},
        {"מספר רשומות בשעון", 0.15, ColumnAlign::Default},
        {"ID", 0.0, ColumnAlign::Default},
    });
}

TerminalManager::TerminalManager() {
    // The design-time contents: empty fields, both check boxes clear.
    fields_ = TerminalFields{"", "", "", "", "", "", "0", "0", "", ""};
    SetBrowseMode(true);
}

TerminalManager::~TerminalManager() = default;

void TerminalManager::Load() {
    table_ = std::make_unique<TerminalTable>();
    SetupManagerListColumns(list_);
    LoadTerminalList();
}

void TerminalManager::Unload() { table_.reset(); }

void TerminalManager::LoadTerminalList() {
    list_.Clear();
    for (const TerminalRecord& r : table_->All()) list_.AddRow(ListRowOf(r));
    if (!list_.Empty()) ClickRow(0);
}

std::optional<MngControl> TerminalManager::TakeFocus() {
    auto f = focus_;
    focus_.reset();
    return f;
}

void TerminalManager::SetBrowseMode(bool browse) {
    for (MngControl c : {MngControl::lvDevices, MngControl::cmdAdd, MngControl::cmdUpdate, MngControl::cmdDelete,
                         MngControl::cmdGetDeviceInfo, MngControl::cmdSetParams})
        Enable(c, browse);
    for (MngControl c : {MngControl::txtName, MngControl::txtID, MngControl::cmbConType, MngControl::txtIP,
                         MngControl::txtCom, MngControl::cmbBPS, MngControl::chkmActive, MngControl::chkSuprema,
                         MngControl::chkmDelRecords, MngControl::txtDelRecords, MngControl::cmdSave,
                         MngControl::cmdCancel, MngControl::txtCommKey, MngControl::txtSite})
        Enable(c, !browse);
    Enable(MngControl::cmdClose, true);
}

void TerminalManager::EnableForConnectionType() {
    if (fields_.connectionType == kConnNetwork || fields_.connectionType == kConnPush) {
        Enable(MngControl::txtIP, true);
        Enable(MngControl::txtCom, false);
        Enable(MngControl::cmbBPS, false);
    } else if (fields_.connectionType == kConnUsb || fields_.connectionType == kConnSerial) {
        // A USB terminal is reached through a serial port number and rate.
        Enable(MngControl::txtIP, false);
        Enable(MngControl::txtCom, true);
        Enable(MngControl::cmbBPS, true);
    }
}

void TerminalManager::ResetFields() {
    // The active box keeps its state.
    // A new terminal belongs to this PC's site when it handles exactly one.
    const auto sites = ConfiguredSites();
    fields_ = TerminalFields{"נוכחות", "1",      kConnNetwork, "192.168.0.2", "1", "115200", fields_.active, "0", "",
                             sites.size() == 1 ? sites[0] : std::string()};
    commKeySet_ = false;
    commKeyEntry_.clear();
    Enable(MngControl::txtCom, false);
    Enable(MngControl::cmbBPS, false);
}

void TerminalManager::LoadRow(int row) {
    const TerminalRow& r = list_.Row(static_cast<size_t>(row));
    fields_.name = r.Text(kColName);
    fields_.machine = r.Text(kColMachine);
    // The combo holds its three items only; another text cannot be set.
    if (KnownConnectionType(r.Text(kColConnection))) fields_.connectionType = r.Text(kColConnection);
    fields_.ip = r.Text(kColIp);
    fields_.com = r.Text(kColCom);
    fields_.baud = r.Text(kColBaud);
    SetCheck(fields_.active, r.Text(kColActive));
    SetCheck(fields_.suprema, r.Text(kColMaker));
    fields_.site = r.site;
    commKeySet_ = !r.commKey.empty();
    commKeyEntry_.clear();
    // The current terminal comes from the fields, its family and key from
    // the row.
    TerminalRow current;
    current.cells = {fields_.name, fields_.machine, fields_.connectionType, fields_.ip, fields_.com,
                     fields_.baud, fields_.active,  r.Text(kColMaker),      "",         r.Text(kColId)};
    current.commKey = r.commKey;  // the row's key goes with it, never into a field
    SelectTerminalRow(current);
}

void TerminalManager::ClickRow(int row) {
    if (row < 0 || static_cast<size_t>(row) >= list_.Size()) return;
    list_.SetCurrentRow(row);
    LoadRow(row);
}

void TerminalManager::ClickColumn(int column) { list_.ClickColumn(column); }

void TerminalManager::Add() {
    editMode_ = "ADD";
    isEditing_ = true;
    ResetFields();
    SetBrowseMode(false);
    // The default type is the network.
    Enable(MngControl::txtCom, false);
    Enable(MngControl::cmbBPS, false);
    focus_ = MngControl::txtName;
}

void TerminalManager::Update() {
    if (list_.CurrentRow() < 0) {
        TheOperator().Message(Box("לא נבחר שעון לעדכון", "עדכון שעון", MessageIcon::Warning));
        return;
    }
    editMode_ = "EDIT";
    isEditing_ = true;
    SetBrowseMode(false);
    if (fields_.connectionType == kConnNetwork || fields_.connectionType == kConnPush) {
        Enable(MngControl::txtIP, true);
        Enable(MngControl::txtCom, false);
        Enable(MngControl::cmbBPS, false);
    } else {
        Enable(MngControl::txtIP, false);
        Enable(MngControl::txtCom, true);
        Enable(MngControl::cmbBPS, true);
    }
    focus_ = MngControl::txtName;
}

void TerminalManager::ConnectionTypeClicked() {
    if (isEditing_) EnableForConnectionType();
}

bool TerminalManager::ValidateFields() {
    auto refusal = ValidateTerminalFields(Stored(fields_));
    if (refusal) {
        TheOperator().Message(Box(refusal->Text(), refusal->caption, MessageIcon::Warning));
        focus_ = ControlOf(refusal->field);
        return false;
    }
    if (!commKeyEntry_.empty() && !NormalizeCommKey(commKeyEntry_)) {
        TheOperator().Message(Box(std::string("אנא הכנס ") + kCaptionCommKey, kCaptionCommKey, MessageIcon::Warning));
        focus_ = MngControl::txtCommKey;
        return false;
    }
    return true;
}

TerminalRow TerminalManager::FillRowFromFields(TerminalRow row) const {
    // The records column shows 0 until the list is next loaded.
    const TerminalRecord r{0, Stored(fields_), std::string(1, '0'), row.commKey};
    TerminalRow filled = ListRowOf(r);
    filled.cells[kColId] = row.cells[kColId];
    filled.icon = row.icon;
    filled.checked = row.checked;
    return filled;
}

void TerminalManager::StoreCommKey(int64_t id, TerminalRow& row) {
    // Nothing typed keeps the stored key.
    if (commKeyEntry_.empty()) return;
    const std::string key = NormalizeCommKey(commKeyEntry_).value_or(std::string());
    table_->SetCommKey(id, key);
    row.commKey = key;
    commKeySet_ = !key.empty();
    commKeyEntry_.clear();
}

bool TerminalManager::Save() {
    if (!isEditing_ || !ValidateFields()) return false;
    // The statement runs first: a row it could not store is not shown.
    try {
        if (editMode_ != "ADD") {
            const int sel = list_.CurrentRow();
            if (sel < 0) return false;
            const TerminalRow& row = list_.Row(static_cast<size_t>(sel));
            const auto id = ReadWholeNumber(row.Text(kColId));
            if (!id) throw ProcessingError(ProcessingError::kFileError, "the row has no ID");
            table_->Update(*id, Stored(fields_));
            TerminalRow filled = FillRowFromFields(row);
            StoreCommKey(*id, filled);
            list_.ReplaceRow(static_cast<size_t>(sel), filled);
        } else {
            const int64_t id = table_->Insert(Stored(fields_));
            TerminalRow row;
            row.icon = kIconDisconnect;
            row.cells[kColId] = std::to_string(id);
            TerminalRow filled = FillRowFromFields(row);
            StoreCommKey(id, filled);
            list_.AppendRow(filled);
            list_.SetCurrentRow(static_cast<int>(list_.Size()) - 1);
        }
    } catch (const ProcessingError& e) {
        TheOperator().Message(
            Box("השעון לא נשמר: " + std::string(e.what()), kSaveFailedTitle, MessageIcon::Critical));
        return false;
    }
    SetBrowseMode(true);
    isEditing_ = false;
    return true;
}

void TerminalManager::Cancel() {
    isEditing_ = false;
    commKeyEntry_.clear();
    SetBrowseMode(true);
    if (list_.CurrentRow() >= 0) LoadRow(list_.CurrentRow());
}

void TerminalManager::Delete() {
    const int sel = list_.CurrentRow();
    if (sel < 0) {
        TheOperator().Message(Box("לא נבחר שעון למחיקה", "מחק", MessageIcon::Warning));
        return;
    }
    const TerminalRow& row = list_.Row(static_cast<size_t>(sel));
    const std::string name = row.Text(kColName);
    const auto id = ReadWholeNumber(row.Text(kColId));
    if (!TheOperator().AskYesNo(Box("האם אתה בטוח שברצונך למחוק את השעון '" + name + "' ?", "אישור מחיקה",
                                    MessageIcon::Question)))
        return;
    try {
        if (!id) throw ProcessingError(ProcessingError::kFileError, "the row has no ID");
        table_->Delete(*id);
    } catch (const ProcessingError& e) {
        TheOperator().Message(Box("השעון לא נמחק: " + std::string(e.what()), kDeleteFailedTitle,
                                  MessageIcon::Critical));
        return;
    }
    const bool wasLast = static_cast<size_t>(sel) + 1 == list_.Size();
    list_.RemoveRow(static_cast<size_t>(sel));
    if (list_.Empty()) {
        ResetFields();
        return;
    }
    ClickRow(wasLast ? static_cast<int>(list_.Size()) - 1 : sel);
}

bool TerminalManager::MayClose() {
    if (!isEditing_) return true;
    TheOperator().Message(Box("אנא שמור או בטל את הפעולה לפני סגירת החלון ", "לא ניתן לסגור את החלון",
                              MessageIcon::Information));
    return false;
}

CommandResult TerminalManager::RunCommand(int id) { return RunCommand(id, *this); }

CommandResult TerminalManager::RunCommand(int id, TerminalCommandHost& host) {
    // The menu belongs to browse mode: the list is disabled while editing.
    if (isEditing_) return CommandResult::Cancelled;
    return RunTerminalCommand(id, host);
}

bool TerminalManager::StoreIp(const std::string& ipText) {
    Update();
    if (!isEditing_) return false;
    fields_.ip = ipText;
    if (Save()) return true;
    Cancel();
    return false;
}

bool TerminalManager::StoreMachineNumber(const std::string& number) {
    Update();
    if (!isEditing_) return false;
    fields_.machine = number;
    if (Save()) return true;
    Cancel();
    return false;
}

void TerminalManager::OpenProjects() {
    if (projectsOpener_) projectsOpener_();
}

}  // namespace varnel
