#pragma once

#include <cstdint>
#include <string>

#include <zp/Export.h>

// Lets a process that runs as root act as another user. A switch affects every thread, so callers must
// take turns. One that fails may leave the groups changed; Stop puts that right.
class ZP_EXPORT CUnixImpersonate {
public:
    explicit CUnixImpersonate(const char* user);
    CUnixImpersonate(const CUnixImpersonate&) = delete;
    CUnixImpersonate& operator=(const CUnixImpersonate&) = delete;
    // Stops what Start began.
    ~CUnixImpersonate();

    // Switch the effective ids and the groups to the user's, and to root's.
    long Start();
    long Stop();

    // There is no way back from this one. It looks the account up and logs, so it is not for the forked
    // child of a process with threads.
    long PermanentlyBecomeUser();

    // The name of a process's real user.
    static long GetUsernameOwningProcess(uint32_t pid, std::string& user);

    // Whether the group "admin" or "wheel" lists the user. Having one as the primary group is not enough.
    static bool UserHasAdminRights(const std::string& user);

private:
    std::string m_user;
    bool m_impersonating = false;
};
