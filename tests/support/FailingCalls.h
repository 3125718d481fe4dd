// The system calls of <zp/SystemCalls.h>, defined again for the test programs that use this header.
// While a FailingCalls lives they are recorded, and the one at a chosen position can be made to fail
// as a disk, a signal or a sudden end would make it fail. Otherwise they are the plain calls.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace zp::test {

enum class SystemCall {
    OpenAt,
    Read,
    Write,
    Fsync,
    Fchown,
    Fchmod,
    Ftruncate,
    RenameAt,
    UnlinkAt,
    MkdirAt,
    Close,
    GetRandom
};

struct MadeCall {
    SystemCall call;
    std::string path;  // for the calls that name one
};

// What the chosen call does in place of its work.
enum class Fault {
    InputOutput,  // fails with EIO
    NoSpace,      // fails with ENOSPC
    Interrupted,  // fails with EINTR before it has done anything; a close has closed, as on Linux
    Short,        // a read, a write or getrandom moves half the bytes, or one; other calls are unchanged
    Killed,       // the process gets SIGKILL before the call
};

// A failing close has closed the descriptor all the same, as on Linux.
class FailingCalls {
public:
    // Only records.
    FailingCalls();
    // The call at `position`, counted from 0 among those of this process since now, meets `fault`.
    FailingCalls(size_t position, Fault fault);
    FailingCalls(const FailingCalls&) = delete;
    FailingCalls& operator=(const FailingCalls&) = delete;
    ~FailingCalls();

    std::vector<MadeCall> Calls() const;
};

struct FaultCase {
    size_t position;
    MadeCall call;
    Fault fault;
};

std::string Describe(const FaultCase& fault);

// The position of the first call of this kind from `from` on whose path, if it has one, ends in
// `pathEnd`. The size of `calls` if there is none.
size_t FindCall(const std::vector<MadeCall>& calls, SystemCall call, std::string_view pathEnd = {},
                size_t from = 0);

// Every fault but Killed at every one of `calls`, as far as it applies.
std::vector<FaultCase> FaultsFor(const std::vector<MadeCall>& calls);

// The calls that `attempt` makes.
template <typename Attempt>
std::vector<MadeCall> CallsOf(Attempt attempt) {
    const FailingCalls recorder;
    attempt();
    return recorder.Calls();
}

// Runs `attempt` once for each case of FaultsFor its calls, each time after `prepare`, and gives
// `check` the case and what `attempt` returned. Returns the number of cases.
template <typename Prepare, typename Attempt, typename Check>
size_t ForEachFault(Prepare prepare, Attempt attempt, Check check) {
    prepare();
    const std::vector<FaultCase> cases = FaultsFor(CallsOf(attempt));
    for (const FaultCase& fault : cases) {
        SCOPED_TRACE(Describe(fault));
        prepare();
        const auto result = [&] {
            const FailingCalls failing(fault.position, fault.fault);
            return attempt();
        }();
        check(fault, result);
    }
    return cases.size();
}

// Runs `attempt` in a child process that is killed at the call at `position`. False if the child
// finished first, or if it could not be started.
bool KilledAt(size_t position, void (*attempt)(void*), void* context);

// Runs `attempt` once for each of its calls, in a child killed at that call, each time after
// `prepare`, and then `check`. Returns the number of children killed.
template <typename Prepare, typename Attempt, typename Check>
size_t ForEachKill(Prepare prepare, Attempt attempt, Check check) {
    prepare();
    const size_t count = CallsOf(attempt).size();
    for (size_t position = 0; position < count; ++position) {
        SCOPED_TRACE("killed at call " + std::to_string(position));
        prepare();
        EXPECT_TRUE(KilledAt(
            position, [](void* context) { (*static_cast<Attempt*>(context))(); }, &attempt));
        check(position);
    }
    return count;
}

}  // namespace zp::test
