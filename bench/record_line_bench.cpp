// WriteRecordLine throughput per format, beside the floor: the same lines,
// preformatted, written through the same buffered file. The ratio of the two
// is what formatting costs. Lines go to /dev/null so the disk does not blur it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/config.h"
#include "people/project_list.h"
#include "records/buffered_file.h"
#include "records/record_line.h"

using namespace varnel;

namespace {

// Each name is registered as a Format/ and Floor/ pair. It is set as Cfg().FileFormat, and the
// same list orders the rows of the final ratio table.
const char* const kFormats[] = {"SORIN", "SORIN2", "PELMAR", "KORVAN", "BELTA", "GIVRO", "NEXAL6", "NEXAL10",
                                "DRAVONA", "DUVEN", "KALDOR", "ROMIT", "NEXAL+ROMIT", "FENRA", "OLMANEW"};

struct Sample {
    std::string terminal, enrollment, year, month, day, hour, minute, second, workCode;
    int32_t state;
};

// A spread of records like a day's download: varied employees, times and states.
const std::vector<Sample>& Samples() {
    // Built once on first use. The loops index it with & 63, so it must hold exactly 64 samples.
    // For example, i = 3 gives terminal "001", enrollment "23857" (100 + 23757), month 4, day 4,
    // 03:21:39, work code "0" and state 3.
    static const std::vector<Sample> samples = [] {
        std::vector<Sample> v;
        for (int i = 0; i < 64; ++i) {
            v.push_back({i % 2 ? "001" : "017", std::to_string(100 + i * 7919 % 100000), "2026",
                         std::to_string(1 + i % 12), std::to_string(1 + i % 28), std::to_string(i % 24),
                         std::to_string(i * 7 % 60), std::to_string(i * 13 % 60), std::to_string(i % 3), i % 5});
        }
        return v;
    }();
    return samples;
}

void Format(const Sample& s, const RecordFiles& files) {
    WriteRecordLine(s.terminal, s.enrollment, s.state, s.year, s.month, s.day, s.hour, s.minute, s.second,
                    s.workCode, files);
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The exact bytes each sample gives in `format`, per file.
struct Preformatted {
    std::vector<std::string> records, secondary;
};

// Records what each sample produces in the given format by writing it alone into freshly truncated
// per-process temp files and reading them back. The inner scope ends both BufferedFile objects
// before the read. Cfg() is global, so this call also leaves the format set for the benchmark that
// called it.
Preformatted Preformat(const char* format) {
    Cfg().FileFormat = format;
    const std::string base = "/tmp/varnel-bench-" + std::to_string(::getpid());
    Preformatted p;
    for (const auto& s : Samples()) {
        {
            BufferedFile r, x;
            r.OpenTruncate(base + ".rec");
            x.OpenTruncate(base + ".sec");
            Format(s, RecordFiles{&r, &x});
        }
        p.records.push_back(Slurp(base + ".rec"));
        p.secondary.push_back(Slurp(base + ".sec"));
    }
    std::remove((base + ".rec").c_str());
    std::remove((base + ".sec").c_str());
    return p;
}

// Sets the format before timing, because Cfg() is shared and the previous benchmark may have left
// a different format in place. Both outputs go to /dev/null, so only formatting and buffering are
// measured.
void BM_Format(benchmark::State& state, const char* format) {
    Cfg().FileFormat = format;
    BufferedFile records, secondary;
    records.OpenAppend("/dev/null");
    secondary.OpenAppend("/dev/null");
    const RecordFiles files{&records, &secondary};
    const auto& samples = Samples();
    size_t i = 0;
    for (auto _ : state) {
        Format(samples[i], files);
        i = (i + 1) & 63;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Floor(benchmark::State& state, const char* format) {
    // Preformatting runs before the timing loop. The loop then does the same writes BM_Format's
    // lines would cause, skipping a secondary file that the format leaves empty.
    const Preformatted lines = Preformat(format);
    BufferedFile records, secondary;
    records.OpenAppend("/dev/null");
    secondary.OpenAppend("/dev/null");
    size_t i = 0;
    for (auto _ : state) {
        records.Write(lines.records[i]);
        if (!lines.secondary[i].empty()) secondary.Write(lines.secondary[i]);
        i = (i + 1) & 63;
    }
    state.SetItemsProcessed(state.iterations());
}

// Prints the usual table, then lines per second and the ratio per format.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Keeps items_per_second for each plain iteration run. Aggregate and failed runs are skipped,
    // so with repetitions the last plain run's rate is kept.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            auto it = r.counters.find("items_per_second");
            if (it != r.counters.end()) rates_[r.benchmark_name()] = it->second.value;
        }
    }
    // The ratio is floor / format. For example, 20,000,000 floor lines/s against 5,000,000
    // formatted lines/s prints 4.00, meaning formatting makes writing four times slower.
    // operator[] yields 0 for a benchmark that did not run (for instance, when filtered out), and
    // that row is skipped.
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-12s %18s %18s %8s\n", "format", "format lines/s", "floor lines/s", "ratio");
        for (const char* f : kFormats) {
            const double fmt = rates_["Format/" + std::string(f)];
            const double floor = rates_["Floor/" + std::string(f)];
            if (fmt <= 0 || floor <= 0) continue;
            std::printf("%-12s %18.0f %18.0f %8.2f\n", f, fmt, floor, floor / fmt);
        }
    }

private:
    std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
    Projects().fill("0");
    for (const char* f : kFormats) {
        benchmark::RegisterBenchmark(("Format/" + std::string(f)).c_str(), BM_Format, f);
        benchmark::RegisterBenchmark(("Floor/" + std::string(f)).c_str(), BM_Floor, f);
    }
    // Benchmarks are registered before Initialize so that filter flags apply to them. An unknown
    // argument ends the program with status 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
