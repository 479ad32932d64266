// USB import of a generated terminal attendance file against `cp` of the
// same file, timed in the same run. Reports lines per second, the ratio of
// the import's time to cp's, and the peak resident memory, which must not
// grow with the file: run with 100,000 lines first, then 1,000,000.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "app/config.h"
#include "app/operator.h"
#include "records/usb_import.h"

// posix_spawn takes the environment explicitly; passing environ lets cp run with this process's
// environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Stands in for the interactive operator during the import: questions are answered no, input and
// file choices are cancelled, and status lines are dropped. Any message box is printed to stderr,
// since a clean import of this file should raise none.
class QuietOperator : public varnel::Operator {
public:
    void StatusLine(const std::string&) override {}
    void Message(const varnel::MessageBoxSpec& box) override {
        std::fprintf(stderr, "unexpected message: %s\n", box.text.c_str());
    }
    bool AskYesNo(const varnel::MessageBoxSpec&) override { return false; }
    std::optional<std::string> Input(const std::string&, const std::string&, const std::string&) override {
        return std::nullopt;
    }
    std::optional<std::string> ChooseFile(const std::string&) override { return std::nullopt; }
};

// mkdtemp creates the folder and writes its name over the trailing XXXXXX inside the string's own
// buffer, so the returned path is the folder that now exists.
fs::path FreshFolder(const char* tag) {
    std::string tmpl = (fs::temp_directory_path() / (std::string("varnel-bench-") + tag + "-XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    return tmpl;
}

// A terminal's log: one punch a minute across months, CR LF, written through
// a small buffer so the generator's own memory stays flat.
void WriteAttlog(const fs::path& path, long lines) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + path.string());
    for (long i = 0; i < lines; ++i) {
        // Each line is one minute after the last, and months are taken as 28 days, so the year
        // moves every 336 days. For i = 1500: minute 0, hour 25 % 24 = 1, day 1, giving 2010-01-02
        // 01:00:00, user 1501, flag 0.
        long minute = i;
        int mi = static_cast<int>(minute % 60), hh = static_cast<int>(minute / 60 % 24);
        long day = minute / (60 * 24);
        int dd = static_cast<int>(day % 28) + 1, mm = static_cast<int>(day / 28 % 12) + 1;
        int yy = 10 + static_cast<int>(day / (28 * 12));
        std::fprintf(f, "%5ld\t20%02d-%02d-%02d %02d:%02d:%02d\t1\t%d\t1\t0\r\n", 1 + i % 99999, yy, mm, dd, hh,
                     mi, static_cast<int>(i % 60), static_cast<int>(i % 2));
    }
    if (std::fclose(f) != 0) throw std::runtime_error("cannot write " + path.string());
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

double CpuSeconds(const rusage& ru) {
    // The microsecond parts are summed before dividing, so a carry past one second still counts:
    // 1.7 s user plus 0.6 s system gives 1 + 1.3 = 2.3.
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double SelfCpuSeconds() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    return CpuSeconds(ru);
}

// cp, started directly (no shell) and waited for: wall and CPU seconds (its
// user + system time, from wait4).
double TimeCp(const fs::path& from, const fs::path& to, double& cpu) {
    // cp is named by full path because posix_spawn does not search PATH; the argument strings are
    // locals, so their buffers outlive the spawn.
    std::string cp = "/bin/cp", a = from.string(), b = to.string();
    char* argv[] = {cp.data(), a.data(), b.data(), nullptr};
    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (::posix_spawn(&pid, cp.c_str(), nullptr, nullptr, argv, environ) != 0)
        throw std::runtime_error("cannot start cp");
    int status = 0;
    rusage ru{};
    ::wait4(pid, &status, 0, &ru);
    // The rusage filled by wait4 is the waited child's alone, so cpu holds cp's own user and
    // system time.
    cpu = CpuSeconds(ru);
    auto took = Seconds(std::chrono::steady_clock::now() - start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("cp failed");
    return took;
}

// ru_maxrss is the process's high-water mark since it started, not its current size; the counters
// below read it as kilobytes.
long PeakRssKb() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

void BM_UsbImportVersusCp(benchmark::State& state) {
    const long lines = state.range(0);
    const fs::path work = FreshFolder("src");
    const fs::path attlog = work / "1_attlog.dat";
    WriteAttlog(attlog, lines);
    const auto bytes = fs::file_size(attlog);

    QuietOperator quiet;
    varnel::SetOperator(&quiet);
    // The peak never falls, so the growth reported for 1,000,000 lines is only what that case adds
    // above the peak already reached by the generator and the 100,000-line case.
    const long rssBefore = PeakRssKb();
    double importTotal = 0, cpTotal = 0, importCpu = 0, cpCpu = 0;
    long imported = 0;
    for (auto _ : state) {
        // Each pass gets an empty home folder named by VARNEL_HOME and a default configuration
        // whose records file lies inside it, so no pass sees files left by an earlier one.
        const fs::path home = FreshFolder("home");
        ::setenv("VARNEL_HOME", home.c_str(), 1);
        varnel::Cfg() = varnel::Config{};
        varnel::Cfg().FileFormat = "SORIN";
        varnel::Cfg().FileName = (home / "Records.dat").string();

        double cpuOfCp = 0;
        const double cp = TimeCp(attlog, home / "copy.dat", cpuOfCp);
        const double cpuBefore = SelfCpuSeconds();
        auto start = std::chrono::steady_clock::now();
        auto result = varnel::UsbImport(attlog.string());
        const double took = Seconds(std::chrono::steady_clock::now() - start);
        importCpu += SelfCpuSeconds() - cpuBefore;
        cpCpu += cpuOfCp;
        // Only the import's wall time becomes the iteration time; cp's time is kept apart for the
        // ratio counters.
        state.SetIterationTime(took);
        if (result.outcome != varnel::ImportOutcome::Done || result.count != lines) {
            state.SkipWithError("import did not take every line");
            break;
        }
        imported += result.count;
        importTotal += took;
        cpTotal += cp;
        fs::remove_all(home);
    }
    varnel::SetOperator(nullptr);
    ::unsetenv("VARNEL_HOME");
    fs::remove_all(work);

    // Rates divide summed counts by summed import time: 3 passes of 100,000 lines in 1.5 s give
    // 200,000 lines per second. MB_per_s scales the file size by the number of passes in the same
    // way.
    state.counters["lines_per_s"] = benchmark::Counter(static_cast<double>(imported) / importTotal);
    state.counters["MB_per_s"] =
        benchmark::Counter(static_cast<double>(bytes) * static_cast<double>(state.iterations()) / importTotal / 1e6);
    state.counters["cp_s"] = benchmark::Counter(cpTotal / static_cast<double>(state.iterations()));
    // Both totals cover the same passes, so 1.5 s of import against 0.3 s of cp reports 5.
    state.counters["ratio_to_cp"] = benchmark::Counter(importTotal / cpTotal);
    // On a busy machine wall time mostly measures the neighbours; CPU time
    // (user + system, the kernel's copying included) is the steadier figure.
    state.counters["cpu_ratio_to_cp"] = benchmark::Counter(importCpu / cpCpu);
    state.counters["file_MB"] = benchmark::Counter(static_cast<double>(bytes) / 1e6);
    state.counters["peak_rss_MB"] = benchmark::Counter(static_cast<double>(PeakRssKb()) / 1024.0);
    state.counters["rss_growth_MB"] = benchmark::Counter(static_cast<double>(PeakRssKb() - rssBefore) / 1024.0);
}

BENCHMARK(BM_UsbImportVersusCp)->Arg(100000)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
