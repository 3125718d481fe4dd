// usage: benchmarks [--quick] [Google Benchmark's options, such as --benchmark_filter=chain]
// The exit code says whether every job succeeded, not whether it was fast enough.

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

#include "bench/Benchmarks.h"
#include "bench/Comparison.h"
#include "tests/support/TestRoot.h"

namespace zp::bench {
namespace {

struct Row {
    const char* name;
    void (*measure)(benchmark::State&);
    int iterations;
    double limit;  // of the ratio; the memory row has those below
};

constexpr int kLastOperation = 10000;

constexpr Row kRows[] = {
    {"memory", MemoryGrowth, (kLastOperation - kWarmUpOperations) / kOperationsPerLaunch, 0},
    {"round-trip", RoundTrip, 1400, 1.6},
    {"launch", Launch, 420, 1.12},
    {"chain", ChainInPemFolder, 2100, 1.08},
    {"keychain", ChainInKeychain, 2100, 1.08},
    {"catalog", Catalog, 2100, 0.75},
    {"catalog-miss", CatalogMiss, 2100, 1.5},
    {"log-line", LogLine, 2100, 1.5},
    {"hash", Hash, 35, 1.02},
    {"tlv-growth", TlvGrowth, 140, 10.5},
};

// What the memory row counts.
struct Growth {
    const char* counter;
    const char* what;
    int decimals;
    double limit;
};

constexpr Growth kGrowths[] = {
    {kHeapGrowthKiB, "heap in use, in KiB", 1, 0},
    {kDescriptorGrowth, "open descriptors", 0, 0},
    {kThreadGrowth, "threads", 0, 0},
};

constexpr int kQuickIterations = 2;
constexpr double kMicrosecondsPerSecond = 1e6;

bool s_quick = false;

const Row& RowNamed(const std::string& name) {
    return *std::find_if(std::begin(kRows), std::end(kRows),
                         [&](const Row& row) { return row.name == name; });
}

class Reporter : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context& context) override {
        const std::vector<double>& load = context.cpu_info.load_avg;
        std::printf("%d processors, load average %.1f\n", context.cpu_info.num_cpus,
                    load.empty() ? 0 : load[0]);
        return true;
    }

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const Row& row = RowNamed(run.run_name.function_name);
            if (run.counters.count(kHeapGrowthKiB) != 0)
                printGrowth(run);
            else
                printComparison(row, run);
        }
        std::fflush(stdout);
    }

private:
    static void printGrowth(const Run& run) {
        const long last = kWarmUpOperations + static_cast<long>(run.iterations) * kOperationsPerLaunch;
        std::printf("\nmemory: growth from operation %d to %ld through one plug-in, with a launch every %d\n",
                    kWarmUpOperations, last, kOperationsPerLaunch);
        for (const Growth& growth : kGrowths) {
            const double value = run.counters.at(growth.counter).value;
            std::printf("%s: %.*f (at most %g: %s)\n", growth.what, growth.decimals, value, growth.limit,
                        value <= growth.limit ? "met" : "MISSED");
        }
        for (const Growth& growth : kGrowths)
            std::printf("growth %s %.*f\n", growth.counter, growth.decimals,
                        run.counters.at(growth.counter).value);
    }

    static void printComparison(const Row& row, const Run& run) {
        const double library = run.counters.at(kLibraryTime) * kMicrosecondsPerSecond;
        const double baseline = run.counters.at(kBaselineTime) * kMicrosecondsPerSecond;
        const double ratio = run.counters.at(kRatio);
        std::printf("\n%s: library %.3f us, baseline %.3f us, medians of %ld turns\n", row.name, library,
                    baseline, static_cast<long>(run.iterations));
        std::printf("%s: ratio %.2f, the median of %d repetitions from %.2f to %.2f (at most %g times: %s)\n",
                    row.name, ratio, std::min<int>(kRepetitions, static_cast<int>(run.iterations)),
                    run.counters.at(kLowestRatio).value, run.counters.at(kHighestRatio).value, row.limit,
                    ratio <= row.limit ? "met" : "MISSED");
        std::printf("ratio %s %.2f\n", row.name, ratio);
    }
};

void Register(const Row& row, bool quick) {
    const auto measure = [&row](benchmark::State& state) {
        test::ClearRoot();
        row.measure(state);
    };
    benchmark::RegisterBenchmark(row.name, measure)->Iterations(quick ? kQuickIterations : row.iterations);
}

}  // namespace

bool QuickRun() {
    return s_quick;
}

}  // namespace zp::bench

int main(int argc, char** argv) try {
    benchmark::Initialize(&argc, argv);
    zp::bench::s_quick = argc == 2 && std::string_view(argv[1]) == "--quick";
    if (!zp::bench::s_quick && benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;

    for (const zp::bench::Row& row : zp::bench::kRows)
        zp::bench::Register(row, zp::bench::s_quick);
    zp::bench::Reporter reporter;
    return benchmark::RunSpecifiedBenchmarks(&reporter) > 0 ? 0 : 2;
} catch (const std::exception& exception) {
    std::fprintf(stderr, "A job failed: %s\n", exception.what());
    return 1;
}
