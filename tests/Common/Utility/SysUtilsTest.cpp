/*
 * Runs the system helpers against the live system: waiting on a descriptor, clocks, time
 * formatting, file tests, signal handlers and the process list. The Select fixture opens a pipe
 * before each of its tests, and a test may close an end to provoke the result it wants. Where a
 * failure should be told, a LogCapture is created ahead of the call and searched afterwards, next
 * to the check of the returned code.
 */
#include <gmock/gmock.h>

#include <zp/Pipe.h>

#include "tests/support/Interrupter.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestRoot.h"
#include "tests/support/Timing.h"
#include "vpn/Common/Utility/ProcessList.h"
#include "vpn/Common/Utility/sysutils.h"

namespace zp::test {
namespace {

using testing::MatchesRegex;

class Select : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(OpenPipe(m_readEnd, m_writeEnd), 0); }

    static int WaitFor(int descriptor, const timeval* timeout) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(descriptor, &readable);
        // Like select(), this takes one more than the highest descriptor in the set. The set is
        // built anew for each call, since select() overwrites it with its result.
        return trk_select(descriptor + 1, &readable, nullptr, nullptr, timeout);
    }

    UniqueFd m_readEnd;
    UniqueFd m_writeEnd;
};

TEST_F(Select, SignalsNeitherEndNorProlongIt) {
    const Interrupter interrupter;
    timeval timeout{0, 100000};
    // Nothing is written to the pipe, so only the time-out can end the wait: 100000 microseconds
    // are 100 ms. select() may write the time left into its argument, so the timeval is checked to
    // be unchanged, which lets a caller use it again.
    EXPECT_GE(MillisecondsTakenBy([&] { EXPECT_EQ(WaitFor(m_readEnd.get(), &timeout), 0); }), 100);
    EXPECT_EQ(timeout.tv_usec, 100000);
}

TEST_F(Select, WithoutATimeOutItWaitsUntilSomethingIsReady) {
    const Interrupter interrupter;
    std::thread closer([this] {
        milliseconds_sleep(50);
        // Closing the write end puts the read end at end of file, which select() reports as
        // readable, so one descriptor is ready although no byte arrived.
        m_writeEnd.reset();
    });
    EXPECT_EQ(WaitFor(m_readEnd.get(), nullptr), 1);
    closer.join();
}

TEST_F(Select, AFailureIsLoggedAndLeftInErrno) {
    const LogCapture log;
    // The number is kept because reset() closes the descriptor; waiting on the bare number then
    // gives EBADF, which is 9 in the log.
    const int closed = m_readEnd.get();
    m_readEnd.reset();
    EXPECT_EQ(WaitFor(closed, nullptr), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_TRUE(log.Has('E', "trk_select failed with errno: 9"));
}

TEST(SysUtils, TheClocksAgree) {
    const uint64_t microseconds = GetCurrentTimeMicroseconds();
    EXPECT_LT(GetCurrentTimeMillis() - static_cast<uint32_t>(microseconds / 1000), 10000U);
    EXPECT_NEAR(GetCurrentTimeSeconds(), microseconds / 1e6, 10);
}

TEST(SysUtils, FormatsTheLocalTime) {
    const std::string date = "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-3][0-9] [0-9:]{8} [0-9]{4}";
    EXPECT_THAT(SysUtils::GetFormattedTime(TIME_REPRESENTATION{2}), MatchesRegex(date + "\n"));
    EXPECT_THAT(SysUtils::GetFormattedTime(TIME_REPRESENTATION{3}), MatchesRegex(date + " .+"));
    EXPECT_THAT(SysUtils::GetFormattedTime(TIME_REPRESENTATION{9}), MatchesRegex(date));

    char before[16];
    char after[16];
    ASSERT_EQ(TimeNowToString("_%m%d_%H%M", before, sizeof before), 0);
    // The minute may change during the test, so the suffix is taken between two readings and has
    // to equal one of them.
    const std::string suffix = SysUtils::GetFormattedTime(TIME_REPRESENTATION{1});
    ASSERT_EQ(TimeNowToString("_%m%d_%H%M", after, sizeof after), 0);
    EXPECT_THAT(suffix, testing::AnyOf(before, after));
}

TEST(SysUtils, ATimeThatDoesNotFitIsAFailure) {
    const LogCapture log;
    char buffer[4] = "old";
    EXPECT_EQ(TimeNow(nullptr), 0xFE000002);
    EXPECT_EQ(TimeNowToString("%Y", buffer, 0), 0xFE000002);
    // Four digits and the terminator need five bytes and the buffer has four; the old text is
    // cleared, not kept.
    EXPECT_EQ(TimeNowToString("%Y", buffer, sizeof buffer), 0xFE000009);
    EXPECT_STREQ(buffer, "");
    EXPECT_TRUE(log.Has('E', "Description: %Y"));
}

TEST(SysUtils, FileTestsGoByTheWholeType) {
    const std::string file = WriteFile(RootPath("file"), "text");
    const std::string socket = RootPath("socket");
    // S_IFSOCK (0140000) holds the bits of both S_IFREG (0100000) and S_IFDIR (0040000), so
    // testing a single bit would take a socket for a file and for a folder.
    ASSERT_EQ(mknod(socket.c_str(), S_IFSOCK | 0600, 0), 0);

    EXPECT_TRUE(fileExists(file) && fileIsReadable(file) && directoryExists(Root()));
    EXPECT_FALSE(directoryExists(file) || fileExists(Root()) || fileIsReadable(Root()));
    EXPECT_FALSE(fileExists(socket) || directoryExists(socket) || fileIsReadable(socket));
}

TEST(SysUtils, FileTestsSayWhyUnlessTheFileIsMissing) {
    const LogCapture log;
    const std::string missing = RootPath("missing");
    EXPECT_FALSE(fileExists(missing) || directoryExists(missing) || fileIsReadable(missing));
    EXPECT_EQ(log.Text(), "");

    EXPECT_FALSE(fileIsReadable(WriteFile(RootPath("empty"), "")));
    EXPECT_TRUE(log.Has('W', "/empty) is empty."));
    EXPECT_FALSE(fileIsReadable(WriteFile(RootPath("locked"), "text", 0244)));
    EXPECT_TRUE(log.Has('W', "/locked) is not readable or is not a regular file."));
    EXPECT_FALSE(directoryExists(RootPath("empty/below")));
    EXPECT_TRUE(log.Has('E', "Directory: " + RootPath("empty/below") + "\nError: Not a directory"));
}

TEST(SysUtils, InspectsAndRemovesAFile) {
    const std::string file = WriteFile(RootPath("file"), "text");
    struct stat status {};
    EXPECT_TRUE(SysUtils::getFileInfo(file.c_str(), status) && status.st_size == 4);
    EXPECT_EQ(unlink_file(file.c_str()), 0);
    EXPECT_EQ(unlink_file(file.c_str()), ENOENT);
    EXPECT_EQ(unlink_file(nullptr), EINVAL);
    EXPECT_FALSE(SysUtils::getFileInfo(file.c_str(), status) || SysUtils::getFileInfo(nullptr, status));
}

TEST(SysUtils, InstallsASignalHandler) {
    const LogCapture log;
    static volatile sig_atomic_t caught;
    void (*const handler)(int) = [](int number) { caught = number; };
    void (*previous)(int) = nullptr;
    ASSERT_TRUE(install_sighdlr(SIGUSR2, handler, nullptr));
    raise(SIGUSR2);
    EXPECT_EQ(caught, SIGUSR2);
    EXPECT_TRUE(install_sighdlr(SIGUSR2, SIG_DFL, &previous));
    EXPECT_EQ(previous, handler);

    // SIGKILL cannot be caught. previous still holds the handler from the call above, so the null
    // shows that a failure clears it.
    EXPECT_FALSE(install_sighdlr(SIGKILL, handler, &previous));
    EXPECT_EQ(previous, nullptr);
    EXPECT_TRUE(log.Has('E', "Failed to install signal handler (Invalid argument). Signal# = 9."));
}

TEST(SysUtils, ListsThisProcessOnce) {
    std::vector<kinfo_proc> processes;
    ASSERT_EQ(ListProcesses(processes), 0);
    const auto isThisOne = [](const kinfo_proc& process) { return process.kp_proc.p_pid == getpid(); };
    EXPECT_EQ(std::count_if(processes.begin(), processes.end(), isThisOne), 1);
    EXPECT_EQ(GetBSDProcessList(nullptr, nullptr), EINVAL);
}

}  // namespace
}  // namespace zp::test
