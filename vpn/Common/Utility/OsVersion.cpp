/*
 * Tells the macOS version and derives everything else about the system from it. GetOsVersion asks
 * Gestalt for three numbers, and the texts, the Version object and the comparisons start from its
 * answer. The predicates come from OsPredicates.def, which is expanded here into bodies through
 * three macros. Separate from all this, MakeSureDirectoryPathExists builds a folder path from the
 * root down.
 */
#include "vpn/Common/Utility/OsVersion.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <tuple>

#include <CoreServices/CoreServices.h>
#include <zp/SystemCalls.h>
#include <zp/UniqueFd.h>

#include "vpn/Common/Utility/SafeStrings.h"
#include "vpn/Common/Utility/StringUtils.h"

namespace {

// The process's umask still takes bits away from this mode.
constexpr mode_t kNewFolderMode = 0777;

SInt32 AskSystem(OSType selector) {
    // Gestalt's error code is not looked at, so this 0 is the answer when it fails.
    SInt32 response = 0;
    Gestalt(selector, &response);
    return response;
}

bool IsMacAtLeast(uint32_t major, uint32_t minor) {
    const OsVersionInfo os = GetOsVersion();
    // Tuples compare the major number first: 11.0 is at least 10.15, while 10.9 is not.
    return os.platformType == OS_PLATFORM_MAC && std::tie(os.major, os.minor) >= std::tie(major, minor);
}

bool IsZero(const Version& version) {
    return version.compare(Version()) == 0;
}

bool IsFolder(const std::string& path) {
    // stat follows symbolic links, so a link to a folder counts as a folder.
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Another process may make the folder at the same time.
bool FindOrMakeFolder(const std::string& path) {
    if (IsFolder(path))
        return true;
    const int made =
        zp::RetryOnInterrupt([&] { return zp::sys::MkdirAt(AT_FDCWD, path.c_str(), kNewFolderMode); });
    // EEXIST alone is not enough, since a plain file may hold the name.
    return made == 0 || (errno == EEXIST && IsFolder(path));
}

}  // namespace

OsVersionInfo GetOsVersion() {
    const SInt32 major = AskSystem(gestaltSystemVersionMajor);
    const SInt32 minor = AskSystem(gestaltSystemVersionMinor);
    const SInt32 patch = AskSystem(gestaltSystemVersionBugFix);

    OsVersionInfo os{};
    os.platformType = OS_PLATFORM_MAC;
    os.major = major;
    os.minor = minor;
    os.patch = patch;
    safe_strlcpyA(os.platformName, "Mac OS X", sizeof os.platformName);
    safe_snprintfA(os.versionText, sizeof os.versionText, "%d.%d.%d", major, minor, patch);
    return os;
}

Version GetOsVersionID() {
    return {GetOsVersion().versionText, ".,"};
}

size_t GetOs_PlatformTypeString(char* buffer, uint32_t size) {
    return safe_strlcpyA(buffer, GetOsVersion().platformName, size);
}

size_t GetOs_PlatformVersionString(char* buffer, uint32_t size) {
    return safe_strlcpyA(buffer, GetOsVersion().versionText, size);
}

std::string GetFriendlyOSInfo(bool useRunningVersion, const Version& version) {
    // A nonzero `version` is shown even if `useRunningVersion` is set. Should the running version
    // read as 0.0.0 as well, the text is just "macOS".
    const Version shown = useRunningVersion && IsZero(version) ? GetOsVersionID() : version;
    return IsZero(shown) ? "macOS" : "macOS " + shown.ToString(0, ".");
}

bool CheckOsVersion(unsigned char /*unused*/, unsigned char /*unused*/) {
    return false;
}

// clang-format off
#define OS_IS(Name, condition) bool Name() { const OsVersionInfo os = GetOsVersion(); return condition; }
#define MAC_AT_LEAST(Name, major, minor) bool Name() { return IsMacAtLeast(major, minor); }
#define NEVER(Name) bool Name() { return false; }
#include "vpn/Common/Utility/OsPredicates.def"
// clang-format on

bool MakeSureDirectoryPathExists(const char* path) {
    if (!path || path[0] != '/')
        return false;
    std::string prefix;
    // "/a//b/" splits into "", "a", "", "b", "". The empty pieces are skipped, so "/a" and then
    // "/a/b" are made. Parents have to come first, as mkdir creates one level only. For "/"
    // nothing is made and the result is true.
    for (const std::string& component : CStringUtils::tokenize(path, '/')) {
        if (component.empty())
            continue;
        prefix += "/" + component;
        if (!FindOrMakeFolder(prefix))
            return false;
    }
    return true;
}
