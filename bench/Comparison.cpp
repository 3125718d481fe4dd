#include "bench/Comparison.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace zp::bench {
namespace {

Seconds Median(std::vector<Seconds> times) {
    std::sort(times.begin(), times.end());
    return (times[(times.size() - 1) / 2] + times[times.size() / 2]) / 2;
}

}  // namespace

void Compare(benchmark::State& state, const Job& library, const Job& baseline, int runsPerTurn) {
    // The first run pays for what a process does only once.
    library();
    baseline();

    std::vector<Seconds> libraryTimes;
    std::vector<Seconds> baselineTimes;
    const auto runLibrary = [&] {
        std::generate_n(std::back_inserter(libraryTimes), runsPerTurn, std::cref(library));
    };
    const auto runBaseline = [&] {
        std::generate_n(std::back_inserter(baselineTimes), runsPerTurn, std::cref(baseline));
    };
    for (bool libraryFirst = true; state.KeepRunning(); libraryFirst = !libraryFirst) {
        if (libraryFirst) {
            runLibrary();
            runBaseline();
        } else {
            runBaseline();
            runLibrary();
        }
    }
    state.counters[kLibraryTime] = Median(libraryTimes).count();
    state.counters[kBaselineTime] = Median(baselineTimes).count();
}

}  // namespace zp::bench
