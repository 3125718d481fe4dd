/*
 * Passes the functions of zp::sys through Record before they reach the kernel. A FailingCalls
 * switches one Plan on and off for the whole process; while it is on, Record notes every call and
 * returns a fault for the one at the chosen position. Stops turns that fault into errno and -1,
 * Shortened into a smaller transfer. FaultsFor makes a recording into cases to replay, and
 * KilledAt replays an attempt in a forked child. Since the plan is shared, only one FailingCalls
 * should live at a time: a second would clear the calls of the first, and its end would stop the
 * recording for both.
 */
#include "tests/support/FailingCalls.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <optional>

#include <zp/SystemCalls.h>

namespace zp::test {
namespace {

// Indexed by the value of SystemCall, so the order must stay that of the enum: Fsync is 3 and
// gives "fsync".
constexpr const char* kNames[] = {"openat",    "read",     "write",    "fsync",   "fchown", "fchmod",
                                  "ftruncate", "renameat", "unlinkat", "mkdirat", "close",  "getrandom"};

// Indexed by the value of Fault in the same way.
constexpr const char* kFaultNames[] = {"EIO", "ENOSPC", "EINTR", "a short transfer", "SIGKILL"};

struct Plan {
    std::mutex mutex;
    std::atomic<bool> isRecording{false};
    // Empty while calls are only recorded; an empty optional equals no index, so no call meets a
    // fault.
    std::optional<size_t> position;
    Fault fault{};
    std::vector<MadeCall> calls;
};

Plan& ThePlan() {
    static Plan plan;
    return plan;
}

// The fault that this call meets, if any.
std::optional<Fault> Record(SystemCall call, const char* path = nullptr) {
    Plan& plan = ThePlan();
    if (!plan.isRecording.load(std::memory_order_acquire))
        return std::nullopt;
    // Locking and growing the vector may change errno, which a successful call should leave as the
    // caller had it.
    const int error = errno;
    const std::lock_guard<std::mutex> lock(plan.mutex);
    plan.calls.push_back({call, path ? path : ""});
    errno = error;
    // The new call has the last index: position 2 is met by the third call. Later calls have
    // higher indexes, so a retry of the failed call reaches the kernel.
    if (plan.position != plan.calls.size() - 1)
        return std::nullopt;
    if (plan.fault == Fault::Killed)
        raise(SIGKILL);
    return plan.fault;
}

// True, with errno set, where the fault stops the call.
bool Stops(std::optional<Fault> fault) {
    // A short transfer is still a real call, only with a smaller size.
    if (!fault || *fault == Fault::Short)
        return false;
    errno = *fault == Fault::InputOutput ? EIO : *fault == Fault::NoSpace ? ENOSPC : EINTR;
    return true;
}

// Half of 7 is 3, and 1 stays 1, so a shortened read is not mistaken for the end of the file.
size_t Shortened(std::optional<Fault> fault, size_t size) {
    return fault == Fault::Short ? std::max<size_t>(size / 2, 1) : size;
}

// Must name the calls whose wrappers use Shortened; for the others a Short case would test
// nothing.
bool IsTransfer(SystemCall call) {
    return call == SystemCall::Read || call == SystemCall::Write || call == SystemCall::GetRandom;
}

}  // namespace

FailingCalls::FailingCalls() {
    Plan& plan = ThePlan();
    const std::lock_guard<std::mutex> lock(plan.mutex);
    plan.calls.clear();
    plan.position.reset();
    plan.isRecording = true;
}

// The delegated constructor resets the position, so it can be set only afterwards.
FailingCalls::FailingCalls(size_t position, Fault fault) : FailingCalls() {
    Plan& plan = ThePlan();
    const std::lock_guard<std::mutex> lock(plan.mutex);
    plan.position = position;
    plan.fault = fault;
}

FailingCalls::~FailingCalls() {
    Plan& plan = ThePlan();
    const std::lock_guard<std::mutex> lock(plan.mutex);
    plan.isRecording = false;
    plan.position.reset();
}

std::vector<MadeCall> FailingCalls::Calls() const {
    Plan& plan = ThePlan();
    const std::lock_guard<std::mutex> lock(plan.mutex);
    return plan.calls;
}

std::string Describe(const FaultCase& fault) {
    std::string text = std::string(kFaultNames[static_cast<int>(fault.fault)]) + " at call " +
                       std::to_string(fault.position) + ", " + kNames[static_cast<int>(fault.call.call)];
    return fault.call.path.empty() ? text : text + " " + fault.call.path;
}

// An empty `pathEnd` matches every path. The size is compared first because the subtraction would
// wrap round for a shorter path.
size_t FindCall(const std::vector<MadeCall>& calls, SystemCall call, std::string_view pathEnd, size_t from) {
    for (size_t position = from; position < calls.size(); ++position) {
        const std::string& path = calls[position].path;
        if (calls[position].call == call && path.size() >= pathEnd.size() &&
            path.compare(path.size() - pathEnd.size(), pathEnd.size(), pathEnd) == 0)
            return position;
    }
    return calls.size();
}

// An openat gives three cases and a read four, so a recording of both gives seven.
std::vector<FaultCase> FaultsFor(const std::vector<MadeCall>& calls) {
    std::vector<FaultCase> cases;
    for (size_t position = 0; position < calls.size(); ++position) {
        for (const Fault fault : {Fault::InputOutput, Fault::NoSpace, Fault::Interrupted, Fault::Short}) {
            if (fault != Fault::Short || IsTransfer(calls[position].call))
                cases.push_back({position, calls[position], fault});
        }
    }
    return cases;
}

bool KilledAt(size_t position, void (*attempt)(void*), void* context) {
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        {
            const FailingCalls failing(position, Fault::Killed);
            attempt(context);
        }
        // Skips exit handlers and the flushing of stdio, so output that the parent had buffered is
        // not written twice.
        _exit(0);
    }
    int status = 0;
    // Without the retry, a signal would leave `status` at 0, and a killed child would count as
    // finished.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

}  // namespace zp::test

using zp::test::Record;
using zp::test::Shortened;
using zp::test::Stops;
using zp::test::SystemCall;

int zp::sys::OpenAt(int folder, const char* path, int flags, mode_t mode) {
    return Stops(Record(SystemCall::OpenAt, path)) ? -1 : ::openat(folder, path, flags, mode);
}

ssize_t zp::sys::Read(int descriptor, void* buffer, size_t size) {
    const auto fault = Record(SystemCall::Read);
    return Stops(fault) ? -1 : ::read(descriptor, buffer, Shortened(fault, size));
}

ssize_t zp::sys::Write(int descriptor, const void* buffer, size_t size) {
    const auto fault = Record(SystemCall::Write);
    return Stops(fault) ? -1 : ::write(descriptor, buffer, Shortened(fault, size));
}

int zp::sys::Fsync(int descriptor) {
    return Stops(Record(SystemCall::Fsync)) ? -1 : ::fsync(descriptor);
}

int zp::sys::Fchown(int descriptor, uid_t owner, gid_t group) {
    return Stops(Record(SystemCall::Fchown)) ? -1 : ::fchown(descriptor, owner, group);
}

int zp::sys::Fchmod(int descriptor, mode_t mode) {
    return Stops(Record(SystemCall::Fchmod)) ? -1 : ::fchmod(descriptor, mode);
}

int zp::sys::Ftruncate(int descriptor, off_t length) {
    return Stops(Record(SystemCall::Ftruncate)) ? -1 : ::ftruncate(descriptor, length);
}

// Records the new name, so FindCall finds a rename by where the file ends up.
int zp::sys::RenameAt(int fromFolder, const char* from, int toFolder, const char* to) {
    return Stops(Record(SystemCall::RenameAt, to)) ? -1 : ::renameat(fromFolder, from, toFolder, to);
}

int zp::sys::UnlinkAt(int folder, const char* path, int flags) {
    return Stops(Record(SystemCall::UnlinkAt, path)) ? -1 : ::unlinkat(folder, path, flags);
}

int zp::sys::MkdirAt(int folder, const char* path, mode_t mode) {
    return Stops(Record(SystemCall::MkdirAt, path)) ? -1 : ::mkdirat(folder, path, mode);
}

int zp::sys::Close(int descriptor) {
    if (!Stops(Record(SystemCall::Close)))
        return ::close(descriptor);
    // The real close may set errno itself, which would hide the fault's.
    const int error = errno;
    ::close(descriptor);
    errno = error;
    return -1;
}

ssize_t zp::sys::GetRandom(void* buffer, size_t size, unsigned int flags) {
    const auto fault = Record(SystemCall::GetRandom);
    return Stops(fault) ? -1 : ::getrandom(buffer, Shortened(fault, size), flags);
}
