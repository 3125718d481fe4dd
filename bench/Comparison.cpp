/*
 * Runs two jobs in turn and sums up the times that they themselves return, not those of the
 * benchmark library's clock. Each turn's times go into one Repetition. After the loop, the pooled
 * times and the repetitions' ratios become the counters.
 */
#include "bench/Comparison.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace zp::bench {
namespace {

// Needs at least one value. An even count gives the mean of the middle two, so 1, 2, 3, 4 give
// 2.5; with an odd count both indexes are the same.
template <typename T>
T Median(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    return (values[(values.size() - 1) / 2] + values[values.size() / 2]) / 2;
}

struct Repetition {
    std::vector<Seconds> library;
    std::vector<Seconds> baseline;

    double Ratio() const { return Median(library) / Median(baseline); }
};

}  // namespace

void Compare(benchmark::State& state, const Job& library, const Job& baseline, int runsPerTurn) {
    // The first run pays for what a process does only once.
    library();
    baseline();

    const auto iterations = static_cast<size_t>(state.max_iterations);
    std::vector<Repetition> repetitions(std::clamp<size_t>(iterations, 1, kRepetitions));
    size_t iteration = 0;
    for (bool libraryFirst = true; state.KeepRunning(); libraryFirst = !libraryFirst, ++iteration) {
        // There are never more repetitions than iterations, so each gets a share and Median has
        // values to work on. With 20 iterations, numbers 0 to 2 fall into the first repetition,
        // since 2 * 7 / 20 is 0, and number 3 opens the second.
        Repetition& repetition =
            repetitions[std::min(iteration * repetitions.size() / iterations, repetitions.size() - 1)];
        const auto runLibrary = [&] {
            std::generate_n(std::back_inserter(repetition.library), runsPerTurn, std::cref(library));
        };
        const auto runBaseline = [&] {
            std::generate_n(std::back_inserter(repetition.baseline), runsPerTurn, std::cref(baseline));
        };
        if (libraryFirst) {
            runLibrary();
            runBaseline();
        } else {
            runBaseline();
            runLibrary();
        }
    }

    std::vector<Seconds> libraryTimes;
    std::vector<Seconds> baselineTimes;
    std::vector<double> ratios;
    for (const Repetition& repetition : repetitions) {
        libraryTimes.insert(libraryTimes.end(), repetition.library.begin(), repetition.library.end());
        baselineTimes.insert(baselineTimes.end(), repetition.baseline.begin(), repetition.baseline.end());
        ratios.push_back(repetition.Ratio());
    }
    state.counters[kLibraryTime] = Median(libraryTimes).count();
    state.counters[kBaselineTime] = Median(baselineTimes).count();
    state.counters[kRatio] = Median(ratios);
    state.counters[kLowestRatio] = *std::min_element(ratios.begin(), ratios.end());
    state.counters[kHighestRatio] = *std::max_element(ratios.begin(), ratios.end());
}

}  // namespace zp::bench
