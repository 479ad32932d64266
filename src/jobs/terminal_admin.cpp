#include "jobs/terminal_admin.h"

#include "app/activity_log.h"
#include "app/errors.h"
#include "sdk/session.h"

namespace varnel {

void SelectTerminalRecord(const TerminalRecord& r) {
    // The stored texts, not the list's view of them: a command needs the
    // address whatever the row's type shows.
    TerminalRow row;
    row.cells = {r.fields.name, r.fields.machine, r.fields.connectionType, r.fields.ip, r.fields.com,
                 r.fields.baud, r.fields.active,  r.fields.suprema,        r.records,   std::to_string(r.id)};
    SelectTerminalRow(row);
}

bool RowCommandHost::Store(void (*change)(TerminalFields&, const std::string&), const std::string& value) {
    try {
        auto r = table_.ById(id_);
        if (!r) throw ProcessingError(ProcessingError::kFileError, "the terminal's row is gone");
        change(r->fields, value);
        table_.Update(id_, r->fields);
        return true;
    } catch (const ProcessingError& e) {
        ShowStatus(std::string("השינוי לא נשמר בטבלת השעונים: ") + e.what());
        return false;
    }
}

bool RowCommandHost::StoreIp(const std::string& ipText) {
    return Store([](TerminalFields& f, const std::string& v) { f.ip = v; }, ipText);
}

bool RowCommandHost::StoreMachineNumber(const std::string& number) {
    return Store([](TerminalFields& f, const std::string& v) { f.machine = v; }, number);
}

}  // namespace varnel
