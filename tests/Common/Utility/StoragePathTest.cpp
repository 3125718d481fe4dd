#include <unistd.h>

#include <thread>

#include <gmock/gmock.h>

#include <zp/Accounts.h>

#include "tests/support/LogCapture.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/TestRoot.h"
#include "vpn/Common/Utility/StoragePath.h"
#include "vpn/include/InstanceSmartPtr.h"

namespace zp::test {
namespace {

using Holder = CInstanceSmartPtr<CStoragePath>;

CStoragePath* Create() {
    CStoragePath* instance = nullptr;
    EXPECT_EQ(CStoragePath::CreateSingletonInstance(instance), 0);
    return instance;
}

TEST(Singleton, LivesFromTheFirstCreationToTheLastRelease) {
    EXPECT_FALSE(Holder(CStoragePath::acquireInstance()));
    EXPECT_EQ(CStoragePath::GetAcquisitionCount(), 0U);

    CStoragePath* first = Create();
    {
        const Holder second(Create());
        const Holder third(CStoragePath::acquireInstance());
        EXPECT_EQ(second.get(), first);
        EXPECT_EQ(third.get(), first);
        EXPECT_EQ(CStoragePath::GetAcquisitionCount(), 3U);
    }
    EXPECT_EQ(CStoragePath::GetAcquisitionCount(), 1U);

    first->releaseInstance();
    EXPECT_EQ(CStoragePath::acquireInstance(), nullptr);
    EXPECT_EQ(CStoragePath::GetAcquisitionCount(), 0U);
}

TEST(Singleton, ReleasingAnotherObjectLeavesTheInstanceAlone) {
    const Holder instance(Create());
    long result = -1;
    (new CStoragePath(result))->releaseInstance();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(CStoragePath::GetAcquisitionCount(), 1U);
    EXPECT_EQ(Holder(CStoragePath::acquireInstance()).get(), instance.get());
}

TEST(Singleton, ThreadsThatCreateAndReleaseShareOneInstance) {
    std::thread threads[4];
    for (std::thread& thread : threads) {
        thread = std::thread([] {
            for (int round = 0; round < 2000; ++round) {
                const Holder created(Create());
                ASSERT_EQ(Holder(CStoragePath::acquireInstance()).get(), created.get());
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(CStoragePath::GetAcquisitionCount(), 0U);
}

class StoragePathTest : public testing::Test {
protected:
    LogCapture m_log;
    const Holder m_paths{Create()};
    const std::string m_main = Root() + "/opt/pellandra/orvanta/";
    const std::string m_home = FindAccount(getuid()).value().home;
};

TEST_F(StoragePathTest, ProductFolders) {
    EXPECT_EQ(m_paths->GetMainPath(7, true), m_main);
    EXPECT_EQ(m_paths->GetBinariesPath(0), m_main + "bin/");
    EXPECT_EQ(m_paths->GetLibrariesPath(0), m_main + "/lib");
    EXPECT_EQ(m_paths->GetVpnProfilesPath(VPN_TUNNEL_SCOPE{1}), m_main + "vpn/profile/mgmttun");
    EXPECT_EQ(m_paths->GetVpnProfilesPath(VPN_TUNNEL_SCOPE{2}), m_main + "vpn/profile");
    EXPECT_EQ(m_paths->GetPhoneHomeDataPath(), m_main + "CustomerExperienceFeedback/moduledata");
    EXPECT_EQ(m_paths->GetPreferencePath(false, PreferenceSubpath::Ui, "", false), m_main + "vpn/");

    EXPECT_EQ(m_paths->GetUIResourcesPath(),
              Root() + "/Applications/Pellandra/Pellandra Orvanta.app/Contents/Resources/");
    EXPECT_TRUE(m_log.Has('W', "CFBundleGetBundleWithIdentifier returned NULL"));
}

TEST_F(StoragePathTest, UserFolders) {
    const char* subfolders[] = {"/", "/.vpn/", "/.rqwposture/", "/.ui/", "/"};
    for (int selector = 0; selector < 5; ++selector) {
        const PreferenceSubpath subpath{selector};
        EXPECT_EQ(m_paths->GetPreferencePath(true, subpath, "", false), m_home + subfolders[selector]);
        EXPECT_EQ(m_paths->GetPreferencePath(true, subpath, "", true), m_home + "/");
    }
    EXPECT_EQ(m_paths->GetUserProgramDataPath("nobody"), FindAccount("nobody").value().home + "/");
    EXPECT_EQ(m_paths->GetUserDataPath(PreferenceSubpath::Vpn, "no such user", false), "./.vpn/");
    EXPECT_TRUE(m_log.Has('W', "Error retrieving user pswd struct."));
}

TEST_F(StoragePathTest, TheLogFolderNeedsHomeSetButDoesNotTrustIt) {
    const ScopedVariable elsewhere("HOME", "/elsewhere");
    testing::internal::CaptureStdout();
    const std::string path = m_paths->GetUILogPath();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Home directory is " + m_home + "\n");
    EXPECT_EQ(path, m_home + "/.pellandra/vpn/log/");

    const ScopedVariable unset("HOME", nullptr);
    EXPECT_EQ(m_paths->GetUILogPath(), "");
    EXPECT_TRUE(m_log.Has('W', "Error retrieving user home."));
}

TEST_F(StoragePathTest, TheTemporaryFolderIsSetEvenWhenTooLong) {
    std::string path;
    EXPECT_EQ(m_paths->GetOSTempPath(path, 4), 0xFE9E000C);
    EXPECT_EQ(path, "/tmp/");
    EXPECT_EQ(m_paths->GetOSTempPath(path, 5), 0);
}

}  // namespace
}  // namespace zp::test
