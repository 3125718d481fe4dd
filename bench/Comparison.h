// Times a job of the library beside its baseline.
#pragma once

#include <chrono>
#include <functional>
#include <stdexcept>

#include <benchmark/benchmark.h>

namespace zp::bench {

// The counters that Compare leaves. The times are the medians of one run over the whole row, in seconds;
// the ratio is the median of the repetitions' ratios, and the other two are the lowest and the highest.
inline constexpr char kLibraryTime[] = "library";
inline constexpr char kBaselineTime[] = "baseline";
inline constexpr char kRatio[] = "ratio";
inline constexpr char kLowestRatio[] = "lowest-ratio";
inline constexpr char kHighestRatio[] = "highest-ratio";

// A row's turns fall into so many repetitions, each of which gives a ratio of its own.
inline constexpr int kRepetitions = 7;

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// Does its work once and says how long that took, so that it can tidy up off the clock.
using Job = std::function<Seconds()>;

template <typename Work>
Seconds TimeOf(const Work& work) {
    const Clock::time_point start = Clock::now();
    work();
    return Clock::now() - start;
}

template <typename Work>
Job Timed(Work work) {
    return [work] { return TimeOf(work); };
}

// The two jobs take turns, `runsPerTurn` runs each for every iteration, and which of them goes first
// changes from one iteration to the next. So whatever else the machine does, and whatever one job leaves
// behind for the next, such as an idle processor, hits both alike. The iterations are split into
// kRepetitions consecutive repetitions, and the ratio of the medians is taken in each: a burst of load
// then spoils one repetition, not the row.
void Compare(benchmark::State& state, const Job& library, const Job& baseline, int runsPerTurn = 1);

// A job that fails early would look fast, so each one checks its outcome. A failure ends the benchmark.
inline void Check(bool succeeded, const char* step) {
    if (!succeeded)
        throw std::runtime_error(step);
}

}  // namespace zp::bench
