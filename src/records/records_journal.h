#pragma once
// The records journal: where the files a terminal's (or a USB file's) lines
// go to ended before the first line, kept durably in the application folder
// so that the lines land whole or not at all, even across a crash.
//
//   Begin(paths)   remember each file's length (synced) before any line;
//                  with a ledger batch number, recovery asks the punch
//                  ledger whether that batch committed: yes keeps the lines,
//                  no takes them back
//   AddFile(path)  one more file of the same lines (a USB month's backup)
//   Keep(redo)     the lines are final from here on (the terminal is about
//                  to be cleared, or a USB import is about to say it took
//                  them); `redo` is a file content to (re)write then
//   Finish()       nothing in hand any more (in memory; the next Begin or
//                  Close writes it)
//   Rollback()     take every file back to its length, synced
//   Recover()      at the start of a run: do what the previous run could not
//
// One journal per application folder; the run lock makes its user the only one.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace varnel {

class RecordsJournal {
public:
    explicit RecordsJournal(std::string appFolder);
    ~RecordsJournal();
    RecordsJournal(const RecordsJournal&) = delete;
    RecordsJournal& operator=(const RecordsJournal&) = delete;

    // What a journal left by a run that ended abruptly said, and what became of it.
    struct Recovery {
        bool found = false;        // there was something in hand
        bool unreadable = false;   // a journal we cannot trust: nothing was touched
        bool kept = false;         // its lines were kept (a clear may have been cut)
        int64_t batch = 0;         // the ledger batch of its lines (0: none)
        std::string owner;         // the terminal or file it was about
        long long bytesTakenBack = 0;
        std::vector<std::string> notes;  // one line each for log.txt
    };
    // Reads the journal: lines of a run that died while writing are taken
    // back; lines already kept stay and a pending redo is written. Throws
    // ProcessingError when a file cannot be taken back (the journal stays,
    // so the next start tries again).
    // `committed` answers for lines of a ledger batch: true (keep them), false
    // (take them back) or nullopt (cannot tell: kept, said in the notes).
    using BatchQuestion = std::function<std::optional<bool>(int64_t batch)>;
    Recovery Recover(const BatchQuestion& committed = {});

    // The lines of `owner` are about to be appended to `paths` (missing files
    // count as empty). Throws ProcessingError when the journal cannot be
    // written durably. Costs no write when the files still end where the
    // lines kept last ended: the kept journal already says to take back
    // anything after that.
    void Begin(const std::string& owner, const std::vector<std::string>& paths, int64_t batch = 0);
    void AddFile(const std::string& path);
    // From here a crash keeps the lines. `redoPath` (may be empty) gets
    // `redoContent` at the next start if the caller does not get to it.
    void Keep(const std::string& redoPath = {}, const std::string& redoContent = {});
    void Finish();
    bool InHand() const { return inHand_; }

    // Takes every file of the lines in hand back to where it ended, synced,
    // and finishes. False (with `error`) when a file could not be taken back;
    // the journal then stays for the next start.
    bool Rollback(std::string& error);

    // Writes "nothing in hand" durably (the end of a run). Errors ignored:
    // a stale journal only takes back lines whose punches are still on
    // their terminal.
    void Close();

    // The journal file's name in the application folder.
    static constexpr const char* kFileName = "download.journal";

private:
    struct Mark {
        std::string path;
        uint64_t dev = 0, ino = 0;
        bool existed = false;
        long long length = 0;  // where the lines in hand begin
        long long end = -1;    // kept: where they end; -1 not yet known
    };
    static bool Same(const Mark& m, const std::string& path, long long length);
    void Write(const std::string& stage);
    static bool TakeBack(const Mark& m, std::string& error, long long& bytes);

    std::string path_;
    int fd_ = -1;
    bool inHand_ = false;
    std::string owner_;
    int64_t batch_ = 0;
    std::vector<Mark> marks_;
    std::string redoPath_, redoContent_;
    bool written_ = false;  // the file holds something other than "idle"
    std::string stage_;     // last written
};

// Removes what runs of this program leave behind when they end abruptly:
// backup copies half made ("backup/*.tmpPID") and last-record files half
// replaced ("*_LastRec.dat.new"). Returns how many were removed.
int RemoveLeftoverTemporaries(const std::string& appFolder);

}  // namespace varnel
