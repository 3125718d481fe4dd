#include "vpn/Common/IPC/ProcessApi.h"

#include <libproc.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>

#include <zp/ErrorText.h>
#include <zp/Files.h>
#include <zp/ProcessHandle.h>
#include <zp/Roots.h>
#include <zp/SystemCalls.h>

#include "vpn/Common/IPC/Event.h"
#include "vpn/Common/IPC/PollSet.h"
#include "vpn/Common/IPC/ProgramRunner.h"
#include "vpn/Common/IPC/Reap.h"
#include "vpn/Common/Logging/Log.h"
#include "vpn/Common/Utility/OsVersion.h"
#include "vpn/Common/Utility/ProcessList.h"
#include "vpn/Common/Utility/SafeStrings.h"
#include "vpn/Common/Utility/Win/HModuleMgr.h"

namespace {

using Milliseconds = std::chrono::milliseconds;

// How often a wait looks at a child when nothing wakes it as it ends, and at a time limit while it is
// suspended.
constexpr uint32_t kLookAgainMs = 20;
// How long a child has to end after SIGKILL. It has no say in it, so this is only for a kernel that is
// held up.
constexpr uint32_t kKillTakesMs = 1000;
constexpr uint32_t kNoExitCode = 1;

// Once a child has ended, `ending` tells how; until then its si_pid is 0. -1 and errno after a failure.
int LookAt(idtype_t idType, id_t id, int options, siginfo_t& ending) {
    ending = {};
    return zp::RetryOnInterrupt([&] { return waitid(idType, id, &ending, WEXITED | options); });
}

bool EndsWithin(const zp::ProcessHandle& child, uint32_t milliseconds) {
    zp::PollSet end;
    end.Add(child.Descriptor(), zp::PollSet::Readable);
    return end.Wait(milliseconds) > 0;
}

// For a child that has ended. Its tracer, which may be its own user, sees the end first, and the parent
// only once the tracer has waited for it or let it go: until then a plain waitpid would block.
bool ReapedWithin(const zp::ProcessHandle& child, uint32_t milliseconds) {
    const auto deadline = std::chrono::steady_clock::now() + Milliseconds(milliseconds);
    for (;;) {
        siginfo_t ending{};
        if (LookAt(P_PIDFD, child.Descriptor(), WNOHANG, ending) != 0 || ending.si_pid != 0)
            return true;  // or somebody else has reaped it
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(Milliseconds(kLookAgainMs));
    }
}

}  // namespace

CProcessApi::~CProcessApi() = default;

long CProcessApi::SetVerifyFileSignature(IVerifyFileSignature* verifier) {
    if (!verifier)
        return PROCESS_API_ERROR_BAD_PARAMETER;
    m_verifier = verifier;
    return 0;
}

long CProcessApi::Launch(ProcessAttributes& attributes, const char* first, ...) {
    std::vector<const char*> arguments;
    va_list more;
    va_start(more, first);
    for (const char* argument = first; argument; argument = va_arg(more, const char*))
        arguments.push_back(argument);
    va_end(more);
    return Launch(attributes, arguments);
}

long CProcessApi::Launch(ProcessAttributes& attributes, const std::vector<const char*>& arguments) {
    zp::ProcessHandle child;
    return start(attributes, arguments, child);
}

long CProcessApi::Launch(ProcessAttributes& attributes, const std::vector<const char*>& arguments,
                         zp::ProcessHandle& child) {
    PROPAGATE_FAILURE(start(attributes, arguments, child));
    if (!child && !attributes.detached)
        return FAIL_WITH(PROCESS_API_ERROR_UNKNOWN, "Process %d ended and was reaped before it had a handle",
                         attributes.processId);
    return 0;
}

long CProcessApi::start(ProcessAttributes& attributes, const std::vector<const char*>& arguments,
                        zp::ProcessHandle& child) {
    attributes.processId = 0;
    child = {};
    const auto argumentsEnd = std::find(arguments.begin(), arguments.end(), nullptr);
    if (argumentsEnd == arguments.begin())
        return PROCESS_API_ERROR_BAD_PARAMETER;
    if (attributes.switchUser && !attributes.userName)
        return FAIL_WITH(PROCESS_API_ERROR_BAD_PARAMETER, "No user to run %s as", arguments.front());
    IVerifyFileSignature* verifier = attributes.verifySignature ? m_verifier.load() : nullptr;
    if (attributes.verifySignature && !verifier)
        return PROCESS_API_ERROR_BAD_HANDLE;

    zp::ProgramRunner runner(attributes, std::vector<std::string>(arguments.begin(), argumentsEnd));
    PROPAGATE_FAILURE(runner.Run(verifier, child));
    attributes.processId = runner.ChildId();
    return 0;
}

long CProcessApi::WaitForProcess(int pid, uint32_t& exitCode, CCEvent* cancel, bool /*unused*/,
                                 uint32_t milliseconds) {
    if (pid < 1)
        return PROCESS_API_ERROR_BAD_PARAMETER;
    const bool blocking = !cancel && milliseconds == kWaitForever;
    // Only to wake the wait as the child ends: without it the wait still sees the end, only later.
    const zp::ProcessHandle child = blocking ? zp::ProcessHandle() : zp::ProcessHandle::Open(pid);
    return waitFor(child, P_PID, pid, blocking ? 0 : WNOHANG, exitCode, cancel, milliseconds);
}

long CProcessApi::WaitForProcess(const zp::ProcessHandle& child, uint32_t& exitCode, CCEvent* cancel,
                                 uint32_t milliseconds) {
    if (!child)
        return PROCESS_API_ERROR_BAD_PARAMETER;
    const int options = WNOWAIT | (!cancel && milliseconds == kWaitForever ? 0 : WNOHANG);
    return waitFor(child, P_PIDFD, child.Descriptor(), options, exitCode, cancel, milliseconds);
}

// `child` may be empty, and then only wakes nothing.
long CProcessApi::waitFor(const zp::ProcessHandle& child, idtype_t idType, id_t id, int options,
                          uint32_t& exitCode, CCEvent* cancel, uint32_t milliseconds) {
    exitCode = kNoExitCode;
    bool wakesOnEnd = static_cast<bool>(child);
    const Clock::time_point start = Clock::now();
    while (!timeIsUp(start, milliseconds)) {
        // An end that the descriptor shows but the look below cannot see yet is a tracer's to take first.
        const bool endShown = wakesOnEnd && child.HasEnded();
        siginfo_t ending{};
        if (LookAt(idType, id, options, ending) != 0)
            return FAIL_WITH(PROCESS_API_ERROR_UNKNOWN, "waitpid failed: %s", zp::ErrorText(errno).c_str());
        if (ending.si_pid != 0) {
            if (ending.si_code != CLD_EXITED)
                break;
            exitCode = static_cast<uint32_t>(ending.si_status);
            return 0;
        }
        // The descriptor would wake the wait at once from now on, so it looks again now and then instead.
        if (endShown)
            wakesOnEnd = false;
        PROPAGATE_FAILURE(
            pause(wakesOnEnd ? child.Descriptor() : -1, cancel, nextLook(start, milliseconds, wakesOnEnd)));
    }
    return PROCESS_API_ERROR_WAIT_TIMEOUT;
}

void CProcessApi::ResetWaitTimer(bool suspended) {
    const zp::ScopedLock lock(m_timerLock);
    m_timerSuspended = suspended;
    m_timerRestart = Clock::now();
}

long CProcessApi::Terminate(int pid) {
    if (pid < 1)
        return PROCESS_API_ERROR_BAD_PARAMETER;
    const zp::ProcessHandle child = zp::ProcessHandle::OpenChild(pid);
    if (!child)
        return PROCESS_API_ERROR_UNKNOWN;
    return Terminate(child);
}

long CProcessApi::Terminate(const zp::ProcessHandle& child) {
    if (!child)
        return PROCESS_API_ERROR_BAD_PARAMETER;
    const pid_t pid = child.Id();
    if (!child.HasEnded()) {
        if (!child.SignalGroup(SIGTERM))
            return PROCESS_API_ERROR_UNKNOWN;
        if (!EndsWithin(child, kTerminateGraceMs)) {
            LOG_WARN("Process %d has not ended within %u ms of SIGTERM: sending SIGKILL", pid,
                     kTerminateGraceMs);
            if (!child.SignalGroup(SIGKILL) || !EndsWithin(child, kKillTakesMs))
                return FAIL_WITH(PROCESS_API_ERROR_TERMINATE_FAILED, "Process %d does not end", pid);
        }
    }
    // Its group ends with it, before the reap lets its id, which is also the group's, go to another.
    child.SignalGroup(SIGKILL);
    if (!ReapedWithin(child, kKillTakesMs))
        return FAIL_WITH(PROCESS_API_ERROR_TERMINATE_FAILED,
                         "Process %d has ended, but its tracer keeps it from being reaped", pid);
    return 0;
}

long CProcessApi::IsRunning(int pid) {
    if (pid < 1)
        return PROCESS_API_ERROR_BAD_PARAMETER;
    const pid_t reaped = zp::Reap(pid, WNOHANG);
    if (reaped < 0)
        return PROCESS_API_ERROR_UNKNOWN;
    return reaped == 0 ? 0 : PROCESS_API_ERROR_NOTRUNNING;
}

int CProcessApi::GetCurrentProcessId() {
    return getpid();
}

long CProcessApi::SetThreadPriority(int& priority) {
    errno = 0;  // -1 is a priority too.
    const int previous = getpriority(PRIO_PROCESS, 0);
    if (previous == -1 && errno != 0) {
        WARN_FAILURE("getpriority", errno);
        return PROCESS_API_ERROR_GET_THREAD_PRIORITY_FAILED;
    }
    if (setpriority(PRIO_PROCESS, 0, priority) != 0) {
        WARN_FAILURE("setpriority", errno);
        return PROCESS_API_ERROR_SET_THREAD_PRIORITY_FAILED;
    }
    priority = previous;
    return 0;
}

// Each wait has a start of its own, so that one that begins later does not prolong it.
bool CProcessApi::timeIsUp(Clock::time_point waitStart, uint32_t milliseconds) {
    const zp::ScopedLock lock(m_timerLock);
    if (m_timerSuspended || milliseconds == kWaitForever)
        return false;
    return Clock::now() - std::max(waitStart, m_timerRestart) >= Milliseconds(milliseconds);
}

// How long a wait may sleep before it must look again. A restart only moves the end of the limit later,
// which the next look sees; a suspension may end at any time.
uint32_t CProcessApi::nextLook(Clock::time_point waitStart, uint32_t milliseconds, bool wakesOnEnd) {
    const zp::ScopedLock lock(m_timerLock);
    uint32_t left = kWaitForever;
    if (m_timerSuspended) {
        left = kLookAgainMs;
    } else if (milliseconds != kWaitForever) {
        const auto passed = Clock::now() - std::max(waitStart, m_timerRestart);
        const auto rest = std::chrono::ceil<Milliseconds>(Milliseconds(milliseconds) - passed).count();
        left = static_cast<uint32_t>(std::clamp<int64_t>(rest, 0, milliseconds));
    }
    return wakesOnEnd ? left : std::min(left, kLookAgainMs);
}

// Sleeps until the child ends, as `endDescriptor` shows if it is valid, `cancel` is set or the time is
// up. 0 means that the wait goes on.
long CProcessApi::pause(int endDescriptor, CCEvent* cancel, uint32_t milliseconds) {
    zp::PollSet wakers;
    if (endDescriptor >= 0)
        wakers.Add(endDescriptor, zp::PollSet::Readable);
    if (cancel)
        cancel->addTo(wakers);
    if (wakers.Wait(milliseconds) < 0)
        return PROCESS_API_ERROR_UNKNOWN;
    if (!cancel || !cancel->claimFrom(wakers))
        return 0;
    return cancel->processSignaledEvent(false) == 0 ? PROCESS_API_ERROR_WAIT_INTERRUPTED
                                                    : PROCESS_API_ERROR_UNKNOWN;
}

// The operations of CProcessApi that go by the system's process table, and so reach any process.

namespace {

using std::chrono::microseconds;

constexpr char kQuarantineLibrary[] = "/usr/lib/system/libquarantine.dylib";
constexpr char kResponsibleFunction[] = "responsibility_get_pid_responsible_for_pid";
constexpr char kCryptexFolder[] = "/System/Volumes/Preboot/Cryptexes/OS";
constexpr char kWebKitNetworking[] =
    "/System/Library/Frameworks/WebKit.framework/Versions/A/XPCServices/com.apple.WebKit.Networking.xpc"
    "/Contents/MacOS/com.apple.WebKit.Networking";

bool ReadRecord(int pid, kinfo_proc& record) {
    int name[] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, pid};
    size_t length = sizeof record;
    return sysctl(name, std::size(name), &record, &length, nullptr, 0) == 0 && length > 0;
}

long ReadTable(std::vector<kinfo_proc>& processes) {
    const int error = zp::ListProcesses(processes);
    if (error == 0)
        return 0;
    LOG_FAILURE("GetBSDProcessList", error);
    return PROCESS_API_ERROR_ENUM_FAILED;
}

bool HasPath(const kinfo_proc& process, std::string_view path) {
    char actual[PROC_PIDPATHINFO_MAXSIZE];
    return process.kp_proc.p_pid > 0 && proc_pidpath(process.kp_proc.p_pid, actual, sizeof actual) > 0 &&
           path == actual;
}

// The name costs no system call, and rules most processes out.
bool HasNameAndPath(const kinfo_proc& process, std::string_view path) {
    return path.find(process.kp_proc.p_comm) != std::string_view::npos && HasPath(process, path);
}

uint64_t AgeInMilliseconds(const kinfo_proc& process, microseconds now) {
    const timeval& start = process.kp_proc.p_starttime;
    const microseconds age = now - std::chrono::seconds(start.tv_sec) - microseconds(start.tv_usec);
    return age.count() > 0 ? std::chrono::duration_cast<std::chrono::milliseconds>(age).count() : 0;
}

// Reaps the process too, if it is a child.
bool Kill(pid_t pid) {
    if (kill(pid, SIGKILL) != 0)
        return false;
    zp::Reap(pid);
    return true;
}

// The process table, and the private system function that tells on whose behalf a process runs.
class WebKitFinder {
public:
    long Open() {
        void* address = nullptr;
        RETURN_IF_FAILED("CHModuleMgr::STLoadLibrary",
                         m_library.STLoadLibrary((zp::SystemRoot() + kQuarantineLibrary).c_str(), false));
        RETURN_IF_FAILED("CHModuleMgr::STGetProcAddress",
                         m_library.STGetProcAddress(address, kResponsibleFunction, false));
        m_responsibleFor = reinterpret_cast<pid_t (*)(pid_t)>(address);
        return ReadTable(m_processes);
    }

    const std::vector<kinfo_proc>& Processes() const { return m_processes; }

    // 0 if there is none. The system may hold this process responsible for a browser that it started.
    pid_t NetworkingProcessOf(pid_t browser) const {
        for (const kinfo_proc& process : m_processes) {
            if (!HasNameAndPath(process, m_networkingPath))
                continue;
            const pid_t pid = process.kp_proc.p_pid;
            const pid_t responsible = m_responsibleFor(pid);
            if (responsible < 0)
                LOG_WARN(
                    "Couldn't get the process responsible for WebKit process with path %s and PID %d[%d-%s]",
                    m_networkingPath.c_str(), pid, errno, zp::ErrorText(errno).c_str());
            else if (responsible == browser || responsible == getpid())
                return pid;
        }
        return 0;
    }

private:
    const std::string m_networkingPath =
        zp::SystemRoot() + (IsOS_MacOS_13_OrGreater() ? kCryptexFolder : "") + kWebKitNetworking;
    CHModuleMgr m_library;
    pid_t (*m_responsibleFor)(pid_t) = nullptr;
    std::vector<kinfo_proc> m_processes;
};

}  // namespace

bool CProcessApi::GetProcessInfo(kinfo_proc** info, int pid) {
    if (!info)
        return false;
    auto record = std::make_unique<kinfo_proc>();
    *info = ReadRecord(pid, *record) ? record.release() : nullptr;
    return *info != nullptr;
}

long CProcessApi::GetProcessPathName(int pid, char* buffer, int size) {
    if (!buffer || size < 1)
        return PROCESS_API_ERROR_BAD_PARAMETER;
    std::memset(buffer, 0, size);
    kinfo_proc record{};
    if (!ReadRecord(pid, record))
        return PROCESS_API_ERROR_PROCESS_NOT_FOUND;
    safe_strlcpyA(buffer, record.kp_proc.p_comm, size);
    return 0;
}

bool CProcessApi::ProcessIsAlive(int pid) {
    kinfo_proc record{};
    return ReadRecord(pid, record) && record.kp_proc.p_stat >= SIDL && record.kp_proc.p_stat <= SSLEEP;
}

long CProcessApi::TerminateProcessByName(const char* path, uint64_t& killed, uint64_t maxAgeMs,
                                         uint64_t* youngestAgeMs) {
    killed = 0;
    if (youngestAgeMs)
        *youngestAgeMs = 0;
    if (!path)
        return PROCESS_API_ERROR_BAD_PARAMETER;
    std::vector<kinfo_proc> processes;
    PROPAGATE_FAILURE(ReadTable(processes));

    const microseconds now(GetCurrentTimeMicroseconds());
    std::optional<uint64_t> youngest;
    long result = 0;
    for (const kinfo_proc& process : processes) {
        if (!HasPath(process, path))
            continue;
        if (const uint64_t age = AgeInMilliseconds(process, now); age < maxAgeMs) {
            youngest = std::min(age, youngest.value_or(age));
        } else if (Kill(process.kp_proc.p_pid)) {
            ++killed;
        } else {
            LOG_FAILURE("kill", errno);
            result = PROCESS_API_ERROR_TERMINATE_FAILED;
        }
    }
    if (youngestAgeMs)
        *youngestAgeMs = youngest.value_or(0);
    return result;
}

int CProcessApi::GetWebKitProcessForBrowser(int pid) {
    WebKitFinder finder;
    return finder.Open() == 0 ? finder.NetworkingProcessOf(pid) : 0;
}

long CProcessApi::TerminateBrowserWithWebKitProcess(const char* browserPath, uint64_t& killed,
                                                    uint64_t& skipped) {
    killed = 0;
    skipped = 0;
    if (!browserPath)
        return PROCESS_API_ERROR_BAD_PARAMETER;
    WebKitFinder finder;
    PROPAGATE_FAILURE(finder.Open());

    long result = 0;
    for (const kinfo_proc& process : finder.Processes()) {
        if (!HasNameAndPath(process, browserPath))
            continue;
        const pid_t pid = process.kp_proc.p_pid;
        if (finder.NetworkingProcessOf(pid) == 0) {
            ++skipped;
        } else if (Kill(pid)) {
            ++killed;
        } else {
            LOG_FAILURE("kill", errno, "browser process with PID %d", pid);
            result = PROCESS_API_ERROR_TERMINATE_FAILED;
        }
    }
    return result;
}
