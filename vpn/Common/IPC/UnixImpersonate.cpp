#include "vpn/Common/IPC/UnixImpersonate.h"

#include <grp.h>
#include <unistd.h>

#include <algorithm>

#include <zp/Accounts.h>
#include <zp/ErrorText.h>

#include "vpn/Common/IPC/Credentials.h"
#include "vpn/Common/Logging/Log.h"
#include "vpn/Common/Utility/ProcessList.h"

// Logs errno as the failure of a system call: (invoked function) or (invoked function, format, ...).
#define SYSTEM_FAILURE(invoked, ...) (LOG_FAILURE(invoked, errno, ##__VA_ARGS__), GLOBAL_ERROR_UNEXPECTED)

namespace {

constexpr uid_t kRoot = 0;
constexpr uid_t kNobodyKnown = 0xFFFFFFFF;
constexpr char kUnknownUser[] = "error: %s; username: %s";

long impersonate(const zp::Account& account, zp::UserSwitch kind) {
    const std::optional<zp::Credentials> credentials = zp::FindCredentials(account);
    const char* failedCall = credentials ? zp::AssumeCredentials(*credentials, kind) : "initgroups";
    return failedCall ? SYSTEM_FAILURE(failedCall) : 0;
}

uid_t RealUserOf(uint32_t pid) {
    std::vector<kinfo_proc> processes;
    if (const int error = zp::ListProcesses(processes))
        LOG_FAILURE("GetBSDProcessList", error);
    for (const kinfo_proc& process : processes) {
        if (static_cast<uint32_t>(process.kp_proc.p_pid) == pid)
            return process.kp_eproc.e_pcred.p_ruid;
    }
    return kNobodyKnown;
}

bool GroupLists(const char* group, const std::string& user) {
    const std::optional<std::vector<std::string>> members = zp::FindGroupMembers(group);
    return members && std::find(members->begin(), members->end(), user) != members->end();
}

}  // namespace

CUnixImpersonate::CUnixImpersonate(const char* user) : m_user(user ? user : "") {}

CUnixImpersonate::~CUnixImpersonate() {
    if (const long result = m_impersonating ? Stop() : 0)
        LOG_FAILURE("CUnixImpersonate::Stop", result);
}

long CUnixImpersonate::Start() {
    const std::optional<zp::Account> account = zp::FindAccount(m_user);
    if (!account)
        return SYSTEM_FAILURE("getpwnam", kUnknownUser, zp::ErrorText(errno).c_str(), m_user.c_str());
    RETURN_IF_FAILED("CUnixImpersonate::impersonate", impersonate(*account, zp::UserSwitch::Temporary));
    m_impersonating = true;
    return 0;
}

long CUnixImpersonate::Stop() {
    const std::optional<zp::Account> root = zp::FindAccount(kRoot);
    if (!root)
        return SYSTEM_FAILURE("getpwuid");
    if (setegid(root->gid) != 0)
        return SYSTEM_FAILURE("setegid");
    if (seteuid(root->uid) != 0)
        return SYSTEM_FAILURE("seteuid");
    if (initgroups(root->name.c_str(), root->gid) != 0)
        return SYSTEM_FAILURE("initgroups");
    m_impersonating = false;
    return 0;
}

long CUnixImpersonate::PermanentlyBecomeUser() {
    const std::optional<zp::Account> account = zp::FindAccount(m_user);
    if (!account)
        return SYSTEM_FAILURE("getpwnam", kUnknownUser, zp::ErrorText(errno).c_str(), m_user.c_str());
    RETURN_IF_FAILED("CUnixImpersonate::impersonate", impersonate(*account, zp::UserSwitch::Permanent));
    m_impersonating = false;
    return 0;
}

long CUnixImpersonate::GetUsernameOwningProcess(uint32_t pid, std::string& user) {
    user.clear();
    const std::optional<zp::Account> account = zp::FindAccount(RealUserOf(pid));
    if (!account)
        return SYSTEM_FAILURE("getpwuid");
    if (account->name.empty())
        return GLOBAL_ERROR_NULL_POINTER;
    user = account->name;
    return 0;
}

bool CUnixImpersonate::UserHasAdminRights(const std::string& user) {
    return GroupLists("admin", user) || GroupLists("wheel", user);
}
