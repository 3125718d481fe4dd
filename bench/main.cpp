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
    double limit;  // of the ratio, or of the growth in KiB
};

// Memory comes first: what the others free would leave room for a leak to hide in. The last one changes
// the allocator's settings.
constexpr Row kRows[] = {
    {"memory", MemoryGrowth, 200, 1024},
    {"round-trip", RoundTrip, 1000, 3},
    {"launch", Launch, 200, 2},
    {"chain", ChainInPemFolder, 1000, 1.5},
    {"keychain", ChainInKeychain, 1000, 2},
    {"catalog", Catalog, 1000, 1.5},
    {"hash", Hash, 21, 1.1},
    {"tlv-growth", TlvGrowth, 200, 13},
};

constexpr int kQuickIterations = 2;
constexpr double kMicrosecondsPerSecond = 1e6;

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
            if (run.counters.count(kGrowthInKiB) != 0)
                printGrowth(row, run);
            else
                printComparison(row, run);
        }
        std::fflush(stdout);
    }

private:
    static void printGrowth(const Row& row, const Run& run) {
        const double growth = run.counters.at(kGrowthInKiB);
        const auto launches = static_cast<long>(run.iterations);
        std::printf(
            "\nresident memory grew by %.0f KiB over %ld operations and %ld launches (under %g KiB: %s)\n",
            growth, launches * kOperationsPerLaunch, launches, row.limit,
            growth < row.limit ? "met" : "MISSED");
    }

    static void printComparison(const Row& row, const Run& run) {
        const double library = run.counters.at(kLibraryTime) * kMicrosecondsPerSecond;
        const double baseline = run.counters.at(kBaselineTime) * kMicrosecondsPerSecond;
        const double ratio = library / baseline;
        std::printf("\n%s: library %.3f us, baseline %.3f us, medians of %ld turns (at most %g times: %s)\n",
                    row.name, library, baseline, static_cast<long>(run.iterations), row.limit,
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
}  // namespace zp::bench

int main(int argc, char** argv) try {
    benchmark::Initialize(&argc, argv);
    const bool quick = argc == 2 && std::string_view(argv[1]) == "--quick";
    if (!quick && benchmark::ReportUnrecognizedArguments(argc, argv))
        return 2;

    for (const zp::bench::Row& row : zp::bench::kRows)
        zp::bench::Register(row, quick);
    zp::bench::Reporter reporter;
    return benchmark::RunSpecifiedBenchmarks(&reporter) > 0 ? 0 : 2;
} catch (const std::exception& exception) {
    std::fprintf(stderr, "A job failed: %s\n", exception.what());
    return 1;
}
