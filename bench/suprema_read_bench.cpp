// Reading a Suprema terminal's whole log through the run-time loaded BS_
// library (our stand-in) from varnel-sim --suprema on loopback: two full
// batches of 21845 records, as the download run reads them.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "sdk/suprema/bs_sdk.h"

using namespace varnel::suprema;

namespace {

// Returns the running program's folder with a trailing "/", or "" if /proc/self/exe cannot be
// read.
std::string BinFolder() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string exe(buf, n > 0 ? static_cast<size_t>(n) : 0);
    return exe.substr(0, exe.rfind('/') + 1);
}

// A simulator with `records` log records on a loopback address of its own.
class Sim {
public:
    explicit Sim(int records) {
        char tmpl[] = "/tmp/varnel-bench-XXXXXX";
        folder_ = ::mkdtemp(tmpl);
        state_ = folder_ + "/suprema.json";
        std::ofstream out(state_);
        out << "{\"device_id\": 1234567, \"device_type\": 1, \"log\": [";
        for (int i = 0; i < records; ++i) {
            out << (i ? "," : "") << "{\"event\": 39, \"tna\": " << (i % 2) << ", \"time\": " << 1330934829 + i
                << ", \"user\": " << 1000 + i << "}";
        }
        out << "]}";
        out.close();
        const unsigned pid = static_cast<unsigned>(::getpid());
        address_ = "127.2." + std::to_string((pid >> 8) & 0xff) + "." + std::to_string(pid & 0xff) + ":" +
                   std::to_string(20000 + pid % 20000);
        int fds[2];
        if (::pipe(fds) != 0) std::abort();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], 1);
            const std::string sim = BinFolder() + "varnel-sim";
            ::execl(sim.c_str(), sim.c_str(), "--suprema", address_.c_str(), "--state", state_.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        char line[16] = {};
        // Ready only if the first read returns six bytes whose first five are "ready".
        ready_ = ::read(fds[0], line, 6) == 6 && std::string(line, 5) == "ready";
        ::close(fds[0]);
    }
    // Kills and reaps the simulator before removing its state file and then the folder, which
    // rmdir can delete only once it is empty.
    ~Sim() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        std::remove(state_.c_str());
        ::rmdir(folder_.c_str());
    }
    bool Ready() const { return ready_; }
    const std::string& Address() const { return address_; }

private:
    std::string folder_, state_, address_;
    pid_t pid_ = -1;
    bool ready_ = false;
};

// The simulator holds exactly two batches of records. The second batch is read into the buffer at
// offset kBatchLimit, so the 50,001-record buffer must hold both. A failed set-up or read, or a
// total other than two batches, ends the benchmark as an error.
void BM_ReadTwoFullBatches(benchmark::State& state) {
    Sim sim(2 * kBatchLimit);
    if (!sim.Ready()) {
        state.SkipWithError("varnel-sim did not start");
        return;
    }
    std::vector<BsLogRecord> buf(50001);
    int64_t records = 0;
    for (auto _ : state) {
        int32_t handle = 0, id = 0, type = 0, first = 0, second = 0;
        Bs().BS_OpenSocket(sim.Address(), 1470, handle);
        Bs().BS_GetDeviceID(handle, id, type);
        if (Bs().BS_SetDeviceID(handle, id, type) != 0 ||
            Bs().BS_ReadLogEx(handle, 0, 0, first, buf.data()) != 0 ||
            Bs().BS_ReadNextLogEx(handle, 0, 0, second, buf.data() + kBatchLimit) != 0 ||
            first + second != 2 * kBatchLimit) {
            state.SkipWithError("read failed");
            break;
        }
        Bs().BS_CloseSocket(handle);
        records += first + second;
        benchmark::DoNotOptimize(buf.data());
    }
    // Records accumulate over all iterations, and kIsRate divides them by the run's time to give
    // records per second.
    state.counters["records/s"] = benchmark::Counter(static_cast<double>(records), benchmark::Counter::kIsRate);
}
// Real time is used because the work happens in the simulator and on the socket, which the
// benchmark thread's CPU time would miss.
BENCHMARK(BM_ReadTwoFullBatches)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
