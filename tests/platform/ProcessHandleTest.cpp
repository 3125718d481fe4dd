#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <gmock/gmock.h>

#include <zp/ProcessHandle.h>

#include "tests/support/Sleeper.h"

namespace zp::test {
namespace {

// A sleeper that is not our child: its parent hands it on to the system and ends.
pid_t StartStranger(pid_t id) {
    int ends[2] = {-1, -1};
    if (pipe(ends) != 0)
        return -1;
    const pid_t parent = fork();
    if (parent == 0) {
        const pid_t stranger = StartSleeper(id);
        const int error = stranger < 0 ? errno : 0;
        _exit(write(ends[1], &stranger, sizeof stranger) == sizeof stranger ? error : 1);
    }
    close(ends[1]);
    pid_t stranger = -1;
    if (read(ends[0], &stranger, sizeof stranger) != sizeof stranger)
        stranger = -1;
    close(ends[0]);
    int status = 0;
    waitpid(parent, &status, 0);
    errno = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
    return stranger;
}

TEST(ProcessHandle, AChildsHandleIsForAChildThatHasNotBeenReaped) {
    const pid_t child = StartSleeper();
    ASSERT_GT(child, 0);
    const ProcessHandle running = ProcessHandle::OpenChild(child);
    ASSERT_TRUE(running);
    EXPECT_FALSE(running.HasEnded());

    kill(child, SIGKILL);
    siginfo_t ended{};
    ASSERT_EQ(waitid(P_PID, child, &ended, WEXITED | WNOWAIT), 0);
    const ProcessHandle zombie = ProcessHandle::OpenChild(child);
    ASSERT_TRUE(zombie);
    EXPECT_TRUE(zombie.HasEnded());
    waitpid(child, nullptr, 0);

    // A process that lives, but is not ours.
    EXPECT_TRUE(ProcessHandle::Open(getppid()));
    errno = 0;
    EXPECT_FALSE(ProcessHandle::OpenChild(getppid()));
    EXPECT_EQ(errno, ECHILD);
}

// A host that reaps its children as they end may find the id of one that ended at once already given to
// somebody else, for whom a plain handle would then be taken.
TEST(ProcessHandle, TheIdOfAReapedChildThatAStrangerHasNowGivesNoChildsHandle) {
    if (geteuid() != 0)
        GTEST_SKIP() << "choosing a process's id needs root";
    const pid_t id = StartSleeper();
    ASSERT_GT(id, 0);
    kill(id, SIGKILL);
    waitpid(id, nullptr, 0);

    const pid_t stranger = StartStranger(id);
    if (stranger != id)
        GTEST_SKIP() << "the id was taken again at once, or cannot be chosen here: " << strerror(errno);
    EXPECT_TRUE(ProcessHandle::Open(id));
    EXPECT_FALSE(ProcessHandle::OpenChild(id));
    kill(stranger, SIGKILL);
}

}  // namespace
}  // namespace zp::test
