#pragma once

#include <cstdint>
#include <string>

#include <zp/Export.h>

#include "vpn/include/VpnTypes.h"

class CManualLock;

// A subfolder of the user's data. Any other value selects none.
enum class PreferenceSubpath : int32_t { None = 0, Vpn = 1, Posture = 2, Ui = 3 };

// The product's folders: a process-wide singleton, held through CInstanceSmartPtr or released by hand.
// Any thread may use it. A path ends in a slash unless its comment says otherwise.
class ZP_EXPORT CStoragePath {
public:
    // Cannot fail. An object made this way is not the instance.
    explicit CStoragePath(long& result);
    CStoragePath(const CStoragePath&) = delete;
    CStoragePath& operator=(const CStoragePath&) = delete;

    // Creates the instance, or acquires it if there is one. The caller releases it.
    static long CreateSingletonInstance(CStoragePath*& instance);
    // Null if nobody has created the instance.
    static CStoragePath* acquireInstance();
    void releaseInstance();
    static uint32_t GetAcquisitionCount();

    std::string GetMainPath(long /*unused*/ = 0, bool /*unused*/ = false) const;
    std::string GetBinariesPath(long /*unused*/ = 0) const;
    std::string GetVpnGlobalDataPath() const;

    // These three have no final slash.
    std::string GetLibrariesPath(long /*unused*/ = 0) const;
    std::string GetVpnProfilesPath(VPN_TUNNEL_SCOPE scope) const;
    std::string GetPhoneHomeDataPath() const;

    // The home folder of `user`, or of the process's real user for an empty name; "./" if there is no
    // such account.
    std::string GetUserProgramDataPath(const std::string& user) const;
    std::string GetUserDataPath(PreferenceSubpath subpath, const std::string& user, bool noSubfolder) const;
    std::string GetPreferencePath(bool perUser, PreferenceSubpath subpath, const std::string& user,
                                  bool noSubfolder) const;

    std::string GetUIResourcesPath() const;
    // Empty when HOME is not set or the real user has no account. Prints the home folder to standard
    // output.
    std::string GetUILogPath() const;

    // `path` is set even when it is longer than `maxLength`.
    long GetOSTempPath(std::string& path, uint64_t maxLength) const;

private:
    static CManualLock& getLock();

    const std::string m_mainPath;
};
