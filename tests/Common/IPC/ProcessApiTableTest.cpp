#include <libproc.h>
#include <sys/wait.h>

#include <csignal>

#include <gmock/gmock.h>

#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestRoot.h"
#include "tests/support/Timing.h"
#include "vpn/Common/IPC/ProcessApi.h"

namespace zp::test {
namespace {

constexpr char kNetworking[] =
    "System/Library/Frameworks/WebKit.framework/Versions/A/XPCServices/com.apple.WebKit.Networking.xpc"
    "/Contents/MacOS/com.apple.WebKit.Networking";

class ProcessApiTable : public testing::Test {
protected:
    void TearDown() override {
        for (const int pid : m_children)
            CProcessApi::Terminate(pid);
        unsetenv("RESPONSIBLE_PID");
    }

    // Runs a copy of a program that just waits, so that its path is this test's alone.
    int Start(const std::string& relativePath) {
        const std::string path = RootPath(relativePath);
        if (access(path.c_str(), F_OK) != 0)
            WriteFile(path, ReadFile("/bin/sleep"), 0755);
        CProcessApi::ProcessAttributes attributes;
        EXPECT_EQ(CProcessApi().Launch(attributes, path.c_str(), "100", nullptr), 0);
        const int pid = m_children.emplace_back(attributes.processId);
        EXPECT_TRUE(Eventually([&] {
            char running[PROC_PIDPATHINFO_MAXSIZE];
            char name[32];
            return proc_pidpath(pid, running, sizeof running) > 0 && running == path &&
                   CProcessApi::GetProcessPathName(pid, name, sizeof name) == 0 &&
                   path.find(name) != path.npos;
        }));
        return pid;
    }

    LogCapture m_log;
    std::vector<int> m_children;
    uint64_t m_killed = 9;
    uint64_t m_skipped = 9;
};

TEST_F(ProcessApiTable, DescribesAProcess) {
    const int pid = Start("dormouse");
    kinfo_proc* record = nullptr;
    ASSERT_TRUE(CProcessApi::GetProcessInfo(&record, pid));
    EXPECT_STREQ(std::unique_ptr<kinfo_proc>(record)->kp_proc.p_comm, "dormouse");
    EXPECT_FALSE(CProcessApi::GetProcessInfo(&record, INT32_MAX) ||
                 CProcessApi::GetProcessInfo(nullptr, pid));
    EXPECT_EQ(record, nullptr);

    char name[5];
    EXPECT_EQ(CProcessApi::GetProcessPathName(pid, name, sizeof name), 0);
    EXPECT_STREQ(name, "dorm");
    EXPECT_EQ(CProcessApi::GetProcessPathName(pid, name, 0), 0xFE2B0002);
    EXPECT_EQ(CProcessApi::GetProcessPathName(INT32_MAX, name, sizeof name), 0xFE2B0035);
}

TEST_F(ProcessApiTable, AStoppedOrEndedProcessIsNotAlive) {
    const int pid = Start("dormouse");
    EXPECT_TRUE(CProcessApi::ProcessIsAlive(pid));
    for (const auto& [signalNumber, change] : {std::pair(SIGSTOP, WSTOPPED), std::pair(SIGKILL, WEXITED)}) {
        siginfo_t ignored{};
        kill(pid, signalNumber);
        ASSERT_EQ(waitid(P_PID, pid, &ignored, change | WNOWAIT), 0);
        EXPECT_FALSE(CProcessApi::ProcessIsAlive(pid));
    }
    EXPECT_FALSE(CProcessApi::ProcessIsAlive(INT32_MAX));
}

TEST_F(ProcessApiTable, KillsByFullPathAndSparesTheYoung) {
    const std::string path = RootPath("a/app");
    const int namesake = Start("b/app");
    const int target = Start("a/app");
    Start("a/app");

    uint64_t youngest = 0;
    EXPECT_TRUE(Eventually([&] {
        EXPECT_EQ(CProcessApi::TerminateProcessByName(path.c_str(), m_killed, 60000, &youngest), 0);
        return m_killed > 0 || youngest > 20;
    }));
    EXPECT_EQ(m_killed, 0U);

    EXPECT_EQ(CProcessApi::TerminateProcessByName(path.c_str(), m_killed, 10, &youngest), 0);
    EXPECT_EQ(m_killed, 2U);
    EXPECT_EQ(youngest, 0U);
    EXPECT_EQ(CProcessApi::IsRunning(target), 0xFE2B003A);
    EXPECT_EQ(CProcessApi::IsRunning(namesake), 0);

    EXPECT_EQ(CProcessApi::TerminateProcessByName(RootPath("b/app").c_str(), m_killed, 0, nullptr), 0);
    EXPECT_EQ(m_killed, 1U);
    EXPECT_EQ(CProcessApi::TerminateProcessByName(nullptr, m_killed, 0, nullptr), 0xFE2B0002);
}

TEST_F(ProcessApiTable, WithoutTheQuarantineLibraryNoBrowserIsTouched) {
    const int browser = Start("browser");
    EXPECT_EQ(CProcessApi::GetWebKitProcessForBrowser(browser), 0);
    EXPECT_EQ(
        CProcessApi::TerminateBrowserWithWebKitProcess(RootPath("browser").c_str(), m_killed, m_skipped),
        0xFE000007);
    EXPECT_TRUE(m_log.Has('E', "CHModuleMgr::STLoadLibrary"));
    EXPECT_EQ(CProcessApi::IsRunning(browser), 0);
}

TEST_F(ProcessApiTable, KillsOnlyTheBrowserThatHasANetworkingProcess) {
    WriteFile(RootPath("usr/lib/system/libquarantine.dylib"), ReadFile(ZP_FAKE_QUARANTINE));
    const int networking = Start(kNetworking);
    const int served = Start("browser");
    const int idle = Start("browser");
    EXPECT_EQ(CProcessApi::GetWebKitProcessForBrowser(served), 0);
    EXPECT_TRUE(m_log.Has('W', " and PID " + std::to_string(networking) + "[3-No such process]"));

    setenv("RESPONSIBLE_PID", std::to_string(getpid()).c_str(), 1);
    EXPECT_EQ(CProcessApi::GetWebKitProcessForBrowser(idle), networking);
    setenv("RESPONSIBLE_PID", std::to_string(served).c_str(), 1);
    EXPECT_EQ(CProcessApi::GetWebKitProcessForBrowser(served), networking);

    EXPECT_EQ(
        CProcessApi::TerminateBrowserWithWebKitProcess(RootPath("browser").c_str(), m_killed, m_skipped), 0);
    EXPECT_EQ(std::pair(m_killed, m_skipped), std::pair(1UL, 1UL));
    EXPECT_FALSE(CProcessApi::ProcessIsAlive(served));
    EXPECT_TRUE(CProcessApi::ProcessIsAlive(idle));
}

}  // namespace
}  // namespace zp::test
