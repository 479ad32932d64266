#pragma once
// The seam for the tool windows: summer time, the technician's set-up, the
// project codes of the current terminal, the database backup and About.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace varnel::gui::bridge {

// --- summer time (frmDLST and the loop over the list) ---
struct Day {
    int year = 0, month = 0, day = 0;
};
// The dates frmDLST opens on in `year`.
std::pair<Day, Day> DaylightDefaults(int year);
const char* DaylightDefaultTime();
// Empty when the input may be sent, else the message that refuses it.
std::string CheckDaylight(const Day& start, const std::string& startTime, const Day& end, const std::string& endTime);
// MMDD + time.
std::string DaylightMoment(const Day& d, const std::string& time);
// The update loop over the main list with the two moments.
void DaylightUpdate(const std::string& start, const std::string& end);

// --- technician ---
bool TechnicianPasswordOk(const std::string& typed);
const char* TechnicianDefaultIp();
// The technician window's own terminal connection, for the window's life.
class TechnicianLink {
public:
    TechnicianLink();
    ~TechnicianLink();
    TechnicianLink(const TechnicianLink&) = delete;
    TechnicianLink& operator=(const TechnicianLink&) = delete;
    // One press: every step's text goes to `info` as it is sent. False when
    // the terminal could not be reached (nothing was shown).
    bool Update(const std::string& ip, const std::function<void(const std::string&)>& info);
    // Ends the connection (a silent terminal may keep this waiting).
    void Disconnect();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// --- projects on the current terminal ---
std::string CurrentDisplayType();
const char* ProjectsHint();
const char* ProjectsNone();
const char* ProjectsClearing();
// "code,value" lines of the codes 1-99 defined on the terminal.
std::vector<std::string> ListProjects();
struct ProjectOutcome {
    std::string status;
    enum class Fields { Hide, Keep, Reset } fields = Fields::Hide;
    std::string resetText;
};
ProjectOutcome AddProject(const std::string& code, const std::string& value);
ProjectOutcome DeleteProject(const std::string& code);
ProjectOutcome ClearProjects();

// --- database backup and About ---
// The message box text after a backup into `folder`.
std::string BackupInto(const std::string& folder, bool& ok);
std::string ProgramVersion();
std::string SdkVersionLine();
const char* AboutMaker();
const char* AboutProduct();

}  // namespace varnel::gui::bridge
