#pragma once
// What the benchmark programs share: where the programs are, loopback
// ports, and a varnel-sim child that is up once it has said "ready".
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace varnel::bench {

// The folder of the running benchmark, ending with "/" (varnel-sim and
// varnel-cli are built beside it).
std::string BinDir();

// "<text><number>" (a plain concatenation trips a false g++ 12 warning).
std::string Cat(const std::string& text, long n);

// A loopback TCP port that was free a moment ago (0 when none was found).
uint16_t FreeLoopbackPort();

// A fresh folder under /tmp, ending with "/", removed with its files.
class TempDir {
public:
    explicit TempDir(const char* prefix);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// varnel-sim started with `args` (its own path is added), up once it printed
// "ready" within 30 s; stopped with SIGTERM by Stop() or the destructor.
class SimChild {
public:
    SimChild() = default;
    ~SimChild() { Stop(); }
    SimChild(const SimChild&) = delete;
    SimChild& operator=(const SimChild&) = delete;

    bool Start(const std::vector<std::string>& args);
    void Stop();
    bool Up() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

}  // namespace varnel::bench
