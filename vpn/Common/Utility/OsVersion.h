// Which operating system this is. Nothing is cached, and any thread may ask.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <zp/Export.h>

#include "vpn/Common/Utility/Version.h"

enum OsPlatformType : uint32_t {
    OS_PLATFORM_UNKNOWN = 0,
    OS_PLATFORM_FIRST_WINDOWS = 1,
    OS_PLATFORM_WINDOWS_NT = 3,
    OS_PLATFORM_LAST_WINDOWS = 4,
    OS_PLATFORM_MAC = 5,
    OS_PLATFORM_LINUX = 6,
    OS_PLATFORM_SOLARIS = 7,
};

struct OsVersionInfo {
    OsPlatformType platformType;
    uint32_t major;
    uint32_t minor;
    uint32_t patch;
    char platformName[64];
    char versionText[256];
};

// The platform is always macOS, which the platform layer stands for elsewhere. A number that the system
// does not tell is 0.
ZP_EXPORT OsVersionInfo GetOsVersion();
ZP_EXPORT Version GetOsVersionID();

// Both return what safe_strlcpyA does.
ZP_EXPORT size_t GetOs_PlatformTypeString(char* buffer, uint32_t size);
ZP_EXPORT size_t GetOs_PlatformVersionString(char* buffer, uint32_t size);

// "macOS 14.2.1". An empty or zero `version` stands for the running one if `useRunningVersion`, and
// otherwise gives "macOS" alone.
ZP_EXPORT std::string GetFriendlyOSInfo(bool useRunningVersion, const Version& version);

// Always false.
ZP_EXPORT bool CheckOsVersion(unsigned char /*unused*/, unsigned char /*unused*/);

#define OS_IS(Name, condition) ZP_EXPORT bool Name();
#define MAC_AT_LEAST(Name, major, minor) ZP_EXPORT bool Name();
#define NEVER(Name) ZP_EXPORT bool Name();
#include "vpn/Common/Utility/OsPredicates.def"

// Creates the missing folders of an absolute path. Those made before a failure stay.
ZP_EXPORT bool MakeSureDirectoryPathExists(const char* path);
