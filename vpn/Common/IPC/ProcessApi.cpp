#include "vpn/Common/IPC/ProcessApi.h"

#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>

#include <zp/ErrorText.h>
#include <zp/Files.h>

#include "vpn/Common/IPC/Event.h"
#include "vpn/Common/IPC/LaunchPlan.h"
#include "vpn/Common/IPC/Reap.h"
#include "vpn/Common/Logging/Log.h"
#include "vpn/Common/Utility/sysutils.h"

namespace {

constexpr uint32_t kPollMilliseconds = 20;
constexpr uint32_t kNoExitCode = 1;

std::vector<const char*> SignersOf(const CProcessApi::ProcessAttributes& attributes) {
    std::vector<const char*> signers;
    for (const char* signer : {attributes.firstSigner, attributes.secondSigner}) {
        if (signer)
            signers.push_back(signer);
    }
    return signers;
}

// True for a child that runs, and for one that has ended but still holds its id.
bool IsUnreapedChild(pid_t pid) {
    siginfo_t ignored{};
    return waitid(P_PID, pid, &ignored, WEXITED | WNOHANG | WNOWAIT) == 0;
}

// Reaps the child whose only job was to start the detached one.
long FinishDetaching(pid_t intermediate) {
    int status = 0;
    if (zp::Reap(intermediate, 0, &status) != intermediate)
        LOG_FAILURE("waitpid",
                    errno);  // The host may reap children itself, so this says nothing of the start.
    else if (status != 0)
        return LOG_FAILURE("fork", PROCESS_API_ERROR_UNKNOWN, "The detached process was not started");
    return 0;
}

// The time between two looks at a child. 0 means that the wait goes on.
long Pause(CCEvent* cancel) {
    if (!cancel) {
        milliseconds_sleep(kPollMilliseconds);
        return 0;
    }
    const long result = cancel->WaitEvent(kPollMilliseconds, false, false);
    if (result == EVENT_ERROR_WAIT_TIMEOUT)
        return 0;
    return result == 0 ? PROCESS_API_ERROR_WAIT_INTERRUPTED : PROCESS_API_ERROR_UNKNOWN;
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
    attributes.processId = 0;
    const auto argumentsEnd = std::find(arguments.begin(), arguments.end(), nullptr);
    if (argumentsEnd == arguments.begin())
        return PROCESS_API_ERROR_BAD_PARAMETER;
    if (attributes.switchUser && !attributes.userName)
        return FAIL_WITH(PROCESS_API_ERROR_BAD_PARAMETER, "No user to run %s as", arguments.front());

    zp::LaunchPlan plan(attributes, std::vector<std::string>(arguments.begin(), argumentsEnd));
    if (attributes.verifySignature) {
        IVerifyFileSignature* verifier = m_verifier;
        if (!verifier)
            return PROCESS_API_ERROR_BAD_HANDLE;
        std::string file;
        PROPAGATE_FAILURE(plan.PinFile(attributes.fileIndex, file));
        // The verifier goes by the name, and must read the file that will be used.
        const zp::ScopedFileBinding binding(file, plan.PinnedFile());
        RETURN_IF_FAILED("VerifyFileSignature IsValid",
                         verifier->IsValid(file.c_str(), SignersOf(attributes), attributes.killDate,
                                           attributes.signingIdentifier, attributes.minimumVersion));
    }

    const pid_t child = plan.Start();
    if (child < 0) {
        LOG_FAILURE("fork", errno);
        return PROCESS_API_ERROR_UNKNOWN;
    }
    if (attributes.detached)
        return FinishDetaching(child);
    attributes.processId = child;
    return 0;
}

long CProcessApi::WaitForProcess(int pid, uint32_t& exitCode, CCEvent* cancel, bool unused,
                                 uint32_t milliseconds) {
    bool gone = false;
    return WaitForProcess(pid, exitCode, cancel, unused, milliseconds, gone);
}

long CProcessApi::WaitForProcess(int pid, uint32_t& exitCode, CCEvent* cancel, bool /*unused*/,
                                 uint32_t milliseconds, bool& gone) {
    gone = false;
    if (pid < 1)
        return PROCESS_API_ERROR_BAD_PARAMETER;
    exitCode = kNoExitCode;

    const int options = !cancel && milliseconds == kWaitForever ? 0 : WNOHANG;
    const Clock::time_point start = Clock::now();
    while (!timeIsUp(start, milliseconds)) {
        int status = 0;
        const pid_t reaped = zp::Reap(pid, options, &status);
        if (reaped < 0) {
            gone = errno == ECHILD;
            return FAIL_WITH(PROCESS_API_ERROR_UNKNOWN, "waitpid failed: %s", zp::ErrorText(errno).c_str());
        }
        if (reaped > 0) {
            gone = true;
            if (!WIFEXITED(status))
                break;
            exitCode = WEXITSTATUS(status);
            return 0;
        }
        PROPAGATE_FAILURE(Pause(cancel));
    }
    return PROCESS_API_ERROR_WAIT_TIMEOUT;
}

void CProcessApi::ResetWaitTimer(bool suspended) {
    const std::lock_guard lock(m_timerMutex);
    m_timerSuspended = suspended;
    m_timerRestart = Clock::now();
}

long CProcessApi::Terminate(int pid) {
    if (pid < 1)
        return PROCESS_API_ERROR_BAD_PARAMETER;
    if (!IsUnreapedChild(pid) || kill(pid, SIGTERM) != 0)
        return PROCESS_API_ERROR_UNKNOWN;
    zp::Reap(pid);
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
    const std::lock_guard lock(m_timerMutex);
    if (m_timerSuspended || milliseconds == kWaitForever)
        return false;
    return Clock::now() - std::max(waitStart, m_timerRestart) >= std::chrono::milliseconds(milliseconds);
}
