#include <filesystem>
#include <map>

#include <gmock/gmock.h>

#include <CoreServices/CoreServices.h>

#include "tests/support/TestFiles.h"
#include "tests/support/TestRoot.h"
#include "vpn/Common/Utility/OsVersion.h"

namespace {
std::map<OSType, SInt32> s_answers;
}

// Takes the place of the platform layer's in this program.
OSErr Gestalt(OSType selector, SInt32* response) {
    if (s_answers.count(selector) == 0)
        return gestaltUndefSelectorErr;
    *response = s_answers[selector];
    return noErr;
}

namespace zp::test {
namespace {

void RunOn(SInt32 major, SInt32 minor, SInt32 patch) {
    s_answers = {{gestaltSystemVersionMajor, major},
                 {gestaltSystemVersionMinor, minor},
                 {gestaltSystemVersionBugFix, patch}};
}

TEST(OsVersion, EachPredicateTurnsTrueAtItsOwnRelease) {
    const struct {
        bool (*predicate)();
        std::pair<int, int> first;
    } predicates[] = {
        {IsOS_MacOSX_10_10_OrGreater, {10, 10}}, {IsOS_MacOSX_10_11_OrGreater, {10, 11}},
        {IsOS_MacOSX_10_12_OrGreater, {10, 12}}, {IsOS_MacOSX_10_13_OrGreater, {10, 13}},
        {IsOS_MacOSX_10_15_OrGreater, {10, 15}}, {IsOS_MacOS_11_OrGreater, {11, 0}},
        {IsOS_MacOS_13_OrGreater, {13, 0}},      {IsOS_MacOS_13_2_OrGreater, {13, 2}},
        {IsOS_MacOS_15_OrGreater, {15, 0}},      {IsOS_MacOS_26_OrGreater, {16, 0}},
    };
    for (int major = 9; major <= 26; ++major) {
        for (int minor = 0; minor <= 16; ++minor) {
            RunOn(major, minor, 0);
            for (const auto& [predicate, first] : predicates)
                ASSERT_EQ(predicate(), std::pair(major, minor) >= first) << major << "." << minor;
        }
    }
}

TEST(OsVersion, NoOtherSystemIsClaimed) {
    RunOn(5, 0, 0);
    EXPECT_TRUE(IsOs_MAC());
    for (const auto predicate : {IsOs_UNKNOWN, IsOs_WIN32, IsOs_WINNT_2000, IsOs_WINNT_2000_Only, IsOs_LINUX,
                                 IsOs_SOLARIS, IsOs_WIN_11, IsOsType_Mobile})
        EXPECT_FALSE(predicate());
}

TEST(OsVersion, Texts) {
    RunOn(14, 5, 1);
    char buffer[16];
    EXPECT_EQ(GetOs_PlatformTypeString(buffer, 4), 4U);
    EXPECT_STREQ(buffer, "Mac");
    EXPECT_EQ(GetFriendlyOSInfo(true, Version()), "macOS 14.5.1");
    EXPECT_EQ(GetFriendlyOSInfo(true, Version("13.2", ".")), "macOS 13.2");
    EXPECT_EQ(GetFriendlyOSInfo(false, Version("0.0", ".")), "macOS");

    s_answers.erase(gestaltSystemVersionBugFix);
    EXPECT_EQ(GetOs_PlatformVersionString(buffer, sizeof buffer), 6U);
    EXPECT_STREQ(buffer, "14.5.0");
}

TEST(OsVersion, MakesTheMissingFoldersOfAnAbsolutePath) {
    EXPECT_TRUE(MakeSureDirectoryPathExists(RootPath("/a///b").c_str()));
    EXPECT_TRUE(std::filesystem::is_directory(RootPath("a/b")));
    EXPECT_TRUE(MakeSureDirectoryPathExists(RootPath("a/b/").c_str()));
    EXPECT_TRUE(MakeSureDirectoryPathExists("//"));

    const std::string file = WriteFile(RootPath("file"), "");
    for (const std::string& path : {std::string(), std::string("relative/path"), file, file + "/below"})
        EXPECT_FALSE(MakeSureDirectoryPathExists(path.c_str())) << path;
    EXPECT_FALSE(MakeSureDirectoryPathExists(nullptr));
}

}  // namespace
}  // namespace zp::test
