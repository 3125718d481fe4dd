// The operations of CProcessApi that go by the system's process table, and so reach any process.
#define ZP_LOG_SOURCE "vpn/Common/IPC/ProcessApi.cpp"

#include <libproc.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#include <zp/ErrorText.h>
#include <zp/Roots.h>

#include "vpn/Common/IPC/ProcessApi.h"
#include "vpn/Common/IPC/Reap.h"
#include "vpn/Common/Logging/Log.h"
#include "vpn/Common/Utility/OsVersion.h"
#include "vpn/Common/Utility/ProcessList.h"
#include "vpn/Common/Utility/SafeStrings.h"
#include "vpn/Common/Utility/Win/HModuleMgr.h"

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
