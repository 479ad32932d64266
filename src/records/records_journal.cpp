/*
 * Keeps a small journal in the application folder so that lines appended to records files can be
 * taken back, or kept, after a crash. Write turns the in-memory state (stage, hex-encoded owner,
 * batch, one mark per file, optional redo) into text closed by an FNV-1a sum line, rewrites the
 * journal from offset zero and syncs it. Begin and AddFile record each file's identity and length
 * at stage "writing"; Keep records where each file now ends at stage "kept". Rollback and TakeBack
 * truncate files back to their recorded lengths. Recover, at the start of a run, checks the
 * journal, acts on its stage and then writes "idle".
 */
#include "records/records_journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "app/errors.h"
#include "records/backup_copy.h"

namespace varnel {

namespace {

constexpr const char* kHeader = "varnel download journal 1";
// A journal is a few lines; anything much larger is not ours.
constexpr size_t kMaxJournal = 1 << 20;

// Each byte becomes two lowercase hex digits, so a path or owner holding spaces or newlines still
// fits one whitespace-separated token (for example "A1" becomes "4131"). An empty string becomes
// "-", so the field is never blank and the reader still finds a token.
std::string Hex(const std::string& s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(s.size() * 2 + 1);
    for (unsigned char c : s) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out.empty() ? "-" : out;
}

// Inverse of Hex: "-" decodes to empty. An odd length, or any character outside 0-9 and a-f
// (uppercase included), fails.
bool Unhex(const std::string& h, std::string& out) {
    out.clear();
    if (h == "-") return true;
    if (h.size() % 2) return false;
    auto v = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    for (size_t i = 0; i < h.size(); i += 2) {
        const int a = v(h[i]), b = v(h[i + 1]);
        if (a < 0 || b < 0) return false;
        out.push_back(static_cast<char>(a << 4 | b));
    }
    return true;
}

// FNV-1a: tells a whole journal from one torn by a crash mid-write.
uint64_t Sum(const std::string& s) {
    // These are the 64-bit FNV-1a offset basis and prime. Changing them makes every existing
    // journal fail its check and be treated as not whole.
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// Declared noreturn, so the code after a Fail call runs only on success.
[[noreturn]] void Fail(const std::string& what, const std::string& path) { FileError(what, path); }

// Uses pwrite at offsets counted from zero, so the descriptor's file position never matters and
// the journal is always rewritten from its start. It retries on EINTR and loops on short writes. A
// write of zero bytes counts as failure rather than looping forever.
bool WriteAllAt(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Replaces `path` with `content` through a synced temporary file.
bool ReplaceDurably(const std::string& path, const std::string& content) {
    // RemoveLeftoverTemporaries also sweeps ".new" names, so a temporary left behind by a crash
    // here is removed at a later start.
    const std::string tmp = path + ".new";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    // The content is fsynced before the rename, so the renamed file never shows up empty. A
    // failing close also counts as failure.
    bool ok = WriteAllAt(fd, content) && ::fsync(fd) == 0;
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(tmp.c_str(), path.c_str()) == 0) {
        try {
            // The folder is synced so that the rename itself survives a crash. If this throws, the
            // file has already been replaced but false is returned.
            SyncFolder(FolderOf(path));
        } catch (const ProcessingError&) {
            return false;
        }
        return true;
    }
    ::unlink(tmp.c_str());
    // Reached only after the temporary has been unlinked, so no half-written ".new" file stays
    // behind.
    return false;
}

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Whether lines of ledger batch `batch` stay, by the ledger's answer; the
// note says which way it went.
bool KeepBatch(const RecordsJournal::BatchQuestion& committed, int64_t batch, const std::string& owner,
               RecordsJournal::Recovery& r) {
    // With no question given, the answer is nullopt and is treated like "cannot tell". Only an
    // explicit false leads to a take-back.
    const std::optional<bool> inLedger = committed ? committed(batch) : std::nullopt;
    // Returning false sends Recover on to its "writing" branch, which truncates the files.
    if (inLedger == false) return false;
    r.found = true;
    r.kept = true;
    r.owner = owner;
    r.batch = batch;
    // The wording of the note depends on whether the ledger answered true or could not tell.
    r.notes.push_back(inLedger ? "Kept the lines of '" + owner + "' written by a run that did not end: batch " +
                                     std::to_string(batch) + " is in the punch ledger"
                               : "Kept the lines of '" + owner + "' written by a run that did not end: the punch "
                                 "ledger cannot tell whether batch " + std::to_string(batch) +
                                     " was recorded (they may be there twice)");
    return true;
}

}  // namespace

// The folder and the file name are joined with no separator, so appFolder must already end with
// one.
RecordsJournal::RecordsJournal(std::string appFolder) : path_(std::move(appFolder) + kFileName) {}

RecordsJournal::~RecordsJournal() {
    if (fd_ >= 0) ::close(fd_);
}

// An "idle" journal carries only the header and stage lines, with no marks, owner or redo.
void RecordsJournal::Write(const std::string& stage) {
    std::ostringstream o;
    o << kHeader << "\n" << "stage " << stage << "\n";
    if (stage != "idle") {
        o << "owner " << Hex(owner_) << "\n";
        if (batch_ != 0) o << "batch " << batch_ << "\n";
        for (const auto& m : marks_)
            o << "file " << Hex(m.path) << " " << (m.existed ? 1 : 0) << " " << m.dev << " " << m.ino << " "
              << m.length << " " << m.end << "\n";
        if (!redoPath_.empty()) o << "redo " << Hex(redoPath_) << " " << Hex(redoContent_) << "\n";
    }
    std::string text = o.str();
    // The sum covers every byte before the "sum " line. Recover recomputes it over the text before
    // the last "sum " it finds.
    text += "sum " + std::to_string(Sum(text)) + "\n";
    if (fd_ < 0) {
        // Whether the file existed is checked before open, so that only a newly created journal
        // gets its directory entry synced.
        const bool existed = ::access(path_.c_str(), F_OK) == 0;
        fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) Fail("open", path_);
        if (!existed) SyncFolder(FolderOf(path_));
    }
    if (!WriteAllAt(fd_, text)) Fail("write", path_);
    // Truncating after the write drops the tail of a longer previous journal. Old bytes left past
    // the new sum line by a crash before this step make the check in Recover fail.
    if (::ftruncate(fd_, static_cast<off_t>(text.size())) != 0) Fail("truncate", path_);
    if (::fdatasync(fd_) != 0) Fail("fsync", path_);
    // After "idle", written_ is false, so Close does not write "idle" a second time.
    written_ = stage != "idle";
    stage_ = stage;
}

// True only if the mark is for this path, its recorded end equals `length`, and the file on disk
// is still the same regular file (same dev and ino) with exactly that size.
bool RecordsJournal::Same(const Mark& m, const std::string& path, long long length) {
    struct stat st {};
    return m.path == path && m.end == length && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           st.st_dev == m.dev && st.st_ino == m.ino && static_cast<long long>(st.st_size) == length;
}

void RecordsJournal::Begin(const std::string& owner, const std::vector<std::string>& paths, int64_t batch) {
    // The durable "kept" of the previous lines takes back whatever follows
    // them: when the files end exactly there, it marks these lines too. Lines
    // of a ledger batch always say their batch.
    bool carried = batch == 0 && stage_ == "kept" && redoPath_.empty() && marks_.size() == paths.size();
    for (size_t i = 0; carried && i < paths.size(); ++i) carried = Same(marks_[i], paths[i], marks_[i].end);
    owner_ = owner;
    batch_ = batch;
    std::vector<Mark> previous = std::move(marks_);
    marks_.clear();
    redoPath_.clear();
    redoContent_.clear();
    if (carried) {
        for (auto& m : previous) {
            // The new lines start where the kept ones ended. Their own end is unknown until the
            // next Keep, so it is reset to -1.
            m.length = m.end;
            m.end = -1;
            marks_.push_back(std::move(m));
        }
        // No journal write happens here and stage_ stays "kept"; the kept journal on disk already
        // takes back anything past each end.
        inHand_ = true;
        return;
    }
    for (const auto& p : paths) {
        Mark m;
        m.path = p;
        struct stat st {};
        // A missing file keeps existed false, length 0 and dev and ino 0. A path that is not a
        // regular file also gets length 0.
        if (::stat(p.c_str(), &st) == 0) {
            m.existed = true;
            m.dev = st.st_dev;
            m.ino = st.st_ino;
            m.length = S_ISREG(st.st_mode) ? static_cast<long long>(st.st_size) : 0;
        }
        marks_.push_back(std::move(m));
    }
    inHand_ = true;
    // This must be on disk before the first line is appended; otherwise a crash could leave lines
    // that no journal knows about.
    Write("writing");
}

// A path that is already marked is ignored. A new one is recorded like in Begin and the journal is
// rewritten at stage "writing".
void RecordsJournal::AddFile(const std::string& path) {
    for (const auto& m : marks_)
        if (m.path == path) return;
    Mark m;
    m.path = path;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        m.existed = true;
        m.dev = st.st_dev;
        m.ino = st.st_ino;
        m.length = S_ISREG(st.st_mode) ? static_cast<long long>(st.st_size) : 0;
    }
    marks_.push_back(std::move(m));
    Write("writing");
}

// Each mark's end becomes the file's current size. A file that is missing or not regular gets end
// -1, and Recover skips it. The identity fields are refreshed from the file as it is now.
void RecordsJournal::Keep(const std::string& redoPath, const std::string& redoContent) {
    redoPath_ = redoPath;
    redoContent_ = redoContent;
    for (auto& m : marks_) {
        struct stat st {};
        m.end = -1;
        if (::stat(m.path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            m.existed = true;
            m.dev = st.st_dev;
            m.ino = st.st_ino;
            m.end = static_cast<long long>(st.st_size);
        }
    }
    Write("kept");
}

// Nothing is written here. Because stage_ is left unchanged, marks after a Keep survive for a
// carried Begin.
void RecordsJournal::Finish() {
    inHand_ = false;
    // A kept journal's marks stay known: the next Begin may build on them.
    if (stage_ != "kept") marks_.clear();
    redoPath_.clear();
    redoContent_.clear();
}

// A missing file counts as success. Otherwise the file is cut to the mark's length only if it is
// regular, is the same file (or none existed when it was marked) and has grown. For example,
// length 1200 and size 1500 give a truncate to 1200 and add 300 to `bytes`. A smaller or replaced
// file is left alone, and that still counts as success.
bool RecordsJournal::TakeBack(const Mark& m, std::string& error, long long& bytes) {
    const int fd = ::open(m.path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return true;  // nothing of ours is there
        error = "open " + m.path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    // Only our own file, and only what was added to it: a file replaced or
    // emptied by someone else since is left as it is.
    if (ok && S_ISREG(st.st_mode) && (!m.existed || (st.st_dev == m.dev && st.st_ino == m.ino)) &&
        st.st_size > m.length) {
        const long long cut = static_cast<long long>(st.st_size) - m.length;
        if (::ftruncate(fd, static_cast<off_t>(m.length)) != 0 || ::fsync(fd) != 0) {
            error = "take back " + m.path + ": " + std::strerror(errno);
            ok = false;
        } else {
            bytes += cut;
        }
    } else if (!ok) {
        error = "stat " + m.path + ": " + std::strerror(errno);
    }
    ::close(fd);
    return ok;
}

// With nothing in hand, there is nothing to take back.
bool RecordsJournal::Rollback(std::string& error) {
    if (!inHand_) return true;
    // Kept lines that turn out not to be final: a crash from here on must
    // take them back too.
    if (stage_ == "kept") {
        redoPath_.clear();
        redoContent_.clear();
        try {
            // Rewritten as "writing" with no redo before any truncation, so a crash partway
            // through takes the lines back instead of keeping them.
            Write("writing");
        } catch (const ProcessingError& e) {
            error = e.what();
            return false;
        }
    }
    long long bytes = 0;
    bool ok = true;
    for (const auto& m : marks_) {
        std::string e;
        // Every file is still tried after a failure. Only the first error is kept, and only if the
        // caller passed an empty `error`.
        if (!TakeBack(m, e, bytes)) {
            ok = false;
            if (error.empty()) error = e;
        }
    }
    // On failure inHand_ stays true, so Close leaves the journal as it is for the next start.
    if (ok) Finish();
    return ok;
}

void RecordsJournal::Close() {
    try {
        // "idle" is written only if the last written stage was something else and nothing is in
        // hand. Errors are swallowed, so closing never throws.
        if (written_ && !inHand_) Write("idle");
    } catch (const ProcessingError&) {
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// If there is no journal file, an empty Recovery is returned and nothing is written.
RecordsJournal::Recovery RecordsJournal::Recover(const BatchQuestion& committed) {
    Recovery r;
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return r;
        Fail("open", path_);
    }
    std::string text;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int e = errno;
            ::close(fd);
            errno = e;
            Fail("read", path_);
        }
        // The size is checked before each append, so reading stops after at most kMaxJournal plus
        // one buffer.
        if (n == 0 || text.size() > kMaxJournal) break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);

    // Parse; the sum line must close a whole journal.
    const size_t sumAt = text.rfind("sum ");
    std::istringstream lines(text);
    std::string line, stage;
    std::vector<Mark> marks;
    std::string owner, redoPath, redoContent;
    long long batch = 0;
    // The journal is whole only if it starts with the header line, ends with a newline, and its
    // last "sum " line matches the sum of everything before it.
    bool good = sumAt != std::string::npos && EndsWith(text, "\n") &&
                text.substr(sumAt) == "sum " + std::to_string(Sum(text.substr(0, sumAt))) + "\n" &&
                text.rfind(std::string(kHeader) + "\n", 0) == 0;
    while (good && std::getline(lines, line)) {
        std::istringstream w(line);
        std::string word;
        w >> word;
        // Words the parser does not know are ignored. A repeated word overwrites the earlier
        // value, except "file", which adds another mark.
        if (word == "stage") {
            w >> stage;
        } else if (word == "owner") {
            std::string h;
            w >> h;
            good = Unhex(h, owner);
        } else if (word == "batch") {
            w >> batch;
            // A batch must be a positive number, because 0 means "no batch".
            good = !w.fail() && batch > 0;
        } else if (word == "file") {
            Mark m;
            std::string h;
            int existed = 0;
            // The fields are read in the order Write emits them.
            w >> h >> existed >> m.dev >> m.ino >> m.length >> m.end;
            m.existed = existed != 0;
            good = !w.fail() && Unhex(h, m.path) && m.length >= 0;
            marks.push_back(std::move(m));
        } else if (word == "redo") {
            std::string hp, hc;
            w >> hp >> hc;
            good = Unhex(hp, redoPath) && Unhex(hc, redoContent);
        }
    }
    // A missing or unknown stage also makes the journal untrusted.
    good = good && (stage == "idle" || stage == "writing" || stage == "kept");
    if (!good) {
        // A journal torn by a crash while it was written: its file was not
        // yet appended to (Begin writes before any line), so nothing to do.
        r.found = true;
        r.unreadable = true;
        r.notes.push_back(path_ + " was not whole; nothing taken back");
    } else if (stage == "writing" && batch != 0 && KeepBatch(committed, batch, owner, r)) {
        // The batch's punches are in the ledger: its lines are final, and
        // nothing follows them (one batch is written at a time).
    } else if (stage == "writing") {
        r.found = true;
        r.owner = owner;
        r.batch = batch;
        for (const auto& m : marks) {
            std::string error;
            long long bytes = 0;
            // Throwing here skips writing "idle" below, so the journal stays and the next start
            // tries again.
            if (!TakeBack(m, error, bytes)) throw ProcessingError(ProcessingError::kFileError, error);
            r.bytesTakenBack += bytes;
            if (bytes > 0)
                r.notes.push_back("Took back " + std::to_string(bytes) + " bytes of " + m.path + " written for '" +
                                  owner + "' by a run that did not end");
        }
    } else if (stage == "kept") {
        r.found = true;
        r.kept = true;
        r.owner = owner;
        r.notes.push_back("Kept the lines of '" + owner +
                          "' written by a run that did not end (its clear may have been cut: they may be there twice)");
        // Whatever followed them was not final.
        for (auto m : marks) {
            // A mark with end -1 had no regular file at Keep time and is skipped. For the others,
            // anything past the kept end came from a later carried Begin. For example, end 1500
            // and size 1800 take back 300 bytes.
            if (m.end < 0) continue;
            m.length = m.end;
            std::string error;
            long long bytes = 0;
            if (!TakeBack(m, error, bytes)) throw ProcessingError(ProcessingError::kFileError, error);
            r.bytesTakenBack += bytes;
            if (bytes > 0)
                r.notes.push_back("Took back " + std::to_string(bytes) + " bytes of " + m.path +
                                  " written after them by a run that did not end");
        }
        if (!redoPath.empty()) {
            // The redo goes through a synced temporary file and a rename, so a crash leaves either
            // the old content or the new.
            if (!ReplaceDurably(redoPath, redoContent))
                throw ProcessingError(ProcessingError::kFileError, "cannot write " + redoPath);
            r.notes.push_back("Wrote " + redoPath + " for '" + owner + "'");
        }
    }
    // Whatever it said is done now.
    Finish();
    written_ = true;
    // "idle" is written even for an untrusted journal, so the next start does not report it again.
    Write("idle");
    return r;
}

// The lambda collects matching names first and unlinks them only after closedir, so the folder is
// not changed while it is being read. A folder that cannot be opened is skipped.
int RemoveLeftoverTemporaries(const std::string& appFolder) {
    int removed = 0;
    auto sweep = [&](const std::string& folder, auto isLeftover) {
        DIR* d = ::opendir(folder.c_str());
        if (!d) return;
        std::vector<std::string> names;
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (isLeftover(name)) names.push_back(name);
        }
        ::closedir(d);
        for (const auto& n : names)
            if (::unlink((folder + n).c_str()) == 0) ++removed;
    };
    // DurableCopy's temporary: "<name>.tmp<pid>".
    sweep(appFolder + "backup/", [](const std::string& name) {
        // Matches a name with ".tmp" followed by at least one digit and nothing but digits:
        // "x.dat.tmp412" matches, "x.tmp" and "x.tmp41a" do not.
        const size_t at = name.rfind(".tmp");
        if (at == std::string::npos || at + 4 == name.size()) return false;
        return name.find_first_not_of("0123456789", at + 4) == std::string::npos;
    });
    sweep(appFolder, [](const std::string& name) {
        // These are the names ReplaceDurably's temporaries take for last-record files and for the
        // journal.
        return EndsWith(name, "_LastRec.dat.new") || name == std::string(RecordsJournal::kFileName) + ".new";
    });
    return removed;
}

}  // namespace varnel
