/*
 * Builds the product's folder paths from three sources: the installation folder, a user's home in
 * the account database, and the application bundle. The installation folder is fixed at
 * construction, while homes and the bundle are looked up at each call. The one shared instance
 * lives in a SingletonRecord, whose lock and count serve the static methods. Each successful
 * create or acquire must be matched by one releaseInstance.
 */
#include "vpn/Common/Utility/StoragePath.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include <zp/Accounts.h>
#include <zp/ProductSettings.h>
#include <zp/Roots.h>

#include "vpn/Common/Logging/Log.h"
#include "vpn/Common/Utility/InstallFolder.h"
#include "vpn/Common/Utility/SingletonRecord.h"
#include "vpn/include/auto_cfref.h"

namespace {

constexpr CFIndex kBundlePathSize = 1024;

// Being local, the record is constructed at the first call, so code that runs during static
// initialization can use it as well.
zp::SingletonRecord<CStoragePath>& Record() {
    static zp::SingletonRecord<CStoragePath> record;
    return record;
}

// An unlisted value adds nothing, which leaves the path at the home folder itself.
const char* SubfolderOf(PreferenceSubpath subpath) {
    switch (subpath) {
    case PreferenceSubpath::Vpn:
        return ".vpn/";
    case PreferenceSubpath::Posture:
        return ".rqwposture/";
    case PreferenceSubpath::Ui:
        return ".ui/";
    default:
        return "";
    }
}

std::optional<std::string> FindHome(const std::string& user) {
    // getuid gives the real user, not the effective one, which differ in a setuid program.
    const std::optional<zp::Account> account =
        user.empty() ? zp::FindAccount(getuid()) : zp::FindAccount(user);
    if (!account) {
        LOG_WARN("Error retrieving user pswd struct.");
        return std::nullopt;
    }
    return account->home;
}

// Empty when the system knows no such folder.
std::string FindGuiResources() {
    const auto_cfref identifier(
        CFStringCreateWithCString(kCFAllocatorDefault, zp::settings::kGuiBundleId, kCFStringEncodingUTF8));
    // Core Foundation's Get functions pass no ownership, so the bundle must not be released. The
    // identifier and the URL come from Create and Copy functions, and their holders release them.
    CFBundleRef bundle = identifier ? CFBundleGetBundleWithIdentifier(identifier.get()) : nullptr;
    if (!bundle) {
        LOG_WARN("CFBundleGetBundleWithIdentifier returned NULL");
        return {};
    }
    const auto_cfref url(CFBundleCopyResourcesDirectoryURL(bundle));
    if (!url) {
        LOG_WARN("CFBundleCopyResourcesDirectoryURL returned NULL");
        return {};
    }
    char path[kBundlePathSize] = {};
    // `true` resolves a relative URL against its base. A path too long for the buffer makes the
    // call return false.
    if (!CFURLGetFileSystemRepresentation(url.get(), true, reinterpret_cast<UInt8*>(path), kBundlePathSize)) {
        LOG_WARN("CFURLGetFileSystemRepresentation returned false");
        return {};
    }
    // Only logged here: the caller takes an empty path for a folder that was not found.
    if (path[0] == '\0')
        LOG_WARN("CFURLGetFileSystemRepresentation returned empty file path");
    return path;
}

}  // namespace

CStoragePath::CStoragePath(long& result) : m_mainPath(zp::InstallFolder() + "/") {
    result = 0;
}

long CStoragePath::CreateSingletonInstance(CStoragePath*& instance) {
    // Held from the test to Register, so that two threads cannot both find no instance and create
    // one. acquireInstance and Register lock again inside, which works because the lock is
    // recursive.
    const zp::ScopedLock lock(getLock());
    // An existing instance gains a holder here, so this caller owes a release too.
    instance = acquireInstance();
    if (instance)
        return 0;

    long result = 0;
    auto created = std::make_unique<CStoragePath>(result);
    RETURN_IF_FAILED("CStoragePath::CStoragePath", result);
    // Until this point the unique_ptr deletes the object if its constructor reports a failure.
    instance = created.release();
    Record().Register(instance);
    return 0;
}

CStoragePath* CStoragePath::acquireInstance() {
    return Record().Acquire();
}

// The object may be deleted by this call, so nothing may use it afterwards. One that is not the
// instance is deleted at once and must therefore come from new.
void CStoragePath::releaseInstance() {
    Record().Release(this);
}

uint32_t CStoragePath::GetAcquisitionCount() {
    return Record().Count();
}

CManualLock& CStoragePath::getLock() {
    return Record().getLock();
}

std::string CStoragePath::GetMainPath(long /*unused*/, bool /*unused*/) const {
    return m_mainPath;
}

std::string CStoragePath::GetBinariesPath(long /*unused*/) const {
    return m_mainPath + "bin/";
}

std::string CStoragePath::GetVpnGlobalDataPath() const {
    return m_mainPath + "vpn/";
}

std::string CStoragePath::GetLibrariesPath(long /*unused*/) const {
    return m_mainPath + "/lib";
}

// The management tunnel's profiles lie in a subfolder of the folder that every other scope gets.
std::string CStoragePath::GetVpnProfilesPath(VPN_TUNNEL_SCOPE scope) const {
    return GetVpnGlobalDataPath() + (scope == VPN_TUNNEL_SCOPE::Management ? "profile/mgmttun" : "profile");
}

std::string CStoragePath::GetPhoneHomeDataPath() const {
    return m_mainPath + "CustomerExperienceFeedback/moduledata";
}

std::string CStoragePath::GetUserProgramDataPath(const std::string& user) const {
    return FindHome(user).value_or(".") + "/";
}

// With the home folder "/Users/x", Vpn gives "/Users/x/.vpn/", and `noSubfolder` gives
// "/Users/x/".
std::string CStoragePath::GetUserDataPath(PreferenceSubpath subpath, const std::string& user,
                                          bool noSubfolder) const {
    return GetUserProgramDataPath(user) + (noSubfolder ? "" : SubfolderOf(subpath));
}

// Without `perUser` the other arguments have no effect: the global folder is the same for all of
// them.
std::string CStoragePath::GetPreferencePath(bool perUser, PreferenceSubpath subpath, const std::string& user,
                                            bool noSubfolder) const {
    return perUser ? GetUserDataPath(subpath, user, noSubfolder) : GetVpnGlobalDataPath();
}

std::string CStoragePath::GetUIResourcesPath() const {
    const std::string path = FindGuiResources();
    // Without a bundle, the application's usual place under the system root is assumed, and
    // nothing checks that it exists.
    if (path.empty())
        return zp::SystemRoot() + zp::settings::kGuiAppPath + "/Contents/Resources/";
    return path.back() == '/' ? path : path + "/";
}

std::string CStoragePath::GetUILogPath() const {
    // HOME only has to be set. Its value is not used, since the path comes from the account
    // database, so pointing HOME elsewhere does not move the log folder.
    if (!std::getenv("HOME")) {
        LOG_WARN("Error retrieving user home.");
        return {};
    }
    const std::optional<std::string> home = FindHome({});
    if (!home)
        return {};
    std::printf("Home directory is %s\n", home->c_str());
    return *home + "/.pellandra/vpn/log/";
}

long CStoragePath::GetOSTempPath(std::string& path, uint64_t maxLength) const {
    path = "/tmp/";
    // The path has 5 characters without a terminator, so a limit of 5 succeeds and 4 gives the
    // error.
    return path.size() > maxLength ? CSTORAGEPATH_ERROR_TEMPPATH_TOO_BIG : 0;
}
