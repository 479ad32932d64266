#pragma once
// An append-only file with its own write buffer, so that formatting a million
// lines costs one system call per buffer, not per line.
#include <string>
#include <string_view>
#include <vector>

namespace varnel {

class BufferedFile {
public:
    BufferedFile() = default;
    ~BufferedFile();  // flushes (errors ignored) and closes
    BufferedFile(const BufferedFile&) = delete;
    BufferedFile& operator=(const BufferedFile&) = delete;

    // Opens `path` for appending, creating it when missing. False on failure.
    bool OpenAppend(const std::string& path);
    // Opens `path` truncated (created when missing). False on failure.
    bool OpenTruncate(const std::string& path);
    bool IsOpen() const { return fd_ >= 0; }
    const std::string& Path() const { return path_; }

    // Buffers `bytes`; throws ProcessingError when a flush fails.
    void Write(std::string_view bytes);
    // Room for `n` bytes (at most 4096) at the end of the buffer, flushing
    // first when it is full: a formatter writes a line straight into it and
    // then Commit()s the bytes it used. Throws ProcessingError as Flush does.
    char* Reserve(size_t n);
    void Commit(size_t n) { len_ += n; }
    // Writes out the buffer; throws ProcessingError on failure.
    void Flush();
    // Flush, then fsync: the bytes are durably on disk. Throws on failure.
    void Sync();
    // Flush and close; throws ProcessingError when the final flush fails.
    void Close();
    // Close without writing out the buffer: lines about to be taken back.
    void Abandon();

private:
    bool Open(const std::string& path, int flags);
    int fd_ = -1;
    std::string path_;
    std::vector<char> buf_;  // fixed size; the first len_ bytes are waiting
    size_t len_ = 0;
};

}  // namespace varnel
