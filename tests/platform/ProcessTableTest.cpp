/*
 * Asks sysctl and proc_pidpath on Linux for process records and paths, and compares the answers
 * with what prctl, getppid and /proc say of the test itself.
 */
#include <libproc.h>
#include <sys/prctl.h>
#include <sys/sysctl.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <thread>

#include <gmock/gmock.h>

namespace zp::test {
namespace {

// The call is to return 0 for a missing process too; only a length short of a whole record tells
// that there is none.
std::optional<kinfo_proc> RecordOf(pid_t pid) {
    const int name[] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, pid};
    kinfo_proc record{};
    size_t length = sizeof record;
    EXPECT_EQ(sysctl(name, 4, &record, &length, nullptr, 0), 0);
    return length == sizeof record ? std::optional(record) : std::nullopt;
}

TEST(ProcessTable, ANameCannotForgeTheOtherFields) {
    // In /proc's stat line the first name would close the parentheses and pass for state Z and
    // parent 1. The second, at 15 bytes the longest that Linux keeps, would unescaped add lines to
    // status.
    for (const char* name : {"a) Z 1 (b", "\nUid:\t7\nTgid:\t7"}) {
        ASSERT_EQ(prctl(PR_SET_NAME, name), 0);
        const kinfo_proc record = RecordOf(getpid()).value();
        EXPECT_STREQ(record.kp_proc.p_comm, name);
        EXPECT_EQ(record.kp_proc.p_stat, SRUN);
        EXPECT_EQ(record.kp_eproc.e_ppid, getppid());
        EXPECT_EQ(record.kp_eproc.e_pcred.p_ruid, getuid());
        EXPECT_NEAR(record.kp_proc.p_starttime.tv_sec, time(nullptr), 120);
    }
}

TEST(ProcessTable, OnlyProcessesHaveRecords) {
    EXPECT_FALSE(RecordOf(INT32_MAX));
    EXPECT_FALSE(RecordOf(-1));
    // A thread's id can be opened under /proc as well, though it names no process.
    std::thread([] { EXPECT_FALSE(RecordOf(gettid())); }).join();
}

TEST(ProcessTable, RefusesASmallBufferAndOtherQuestions) {
    int name[] = {CTL_KERN, KERN_PROC, KERN_PROC_ALL};
    kinfo_proc record{};
    size_t length = sizeof record - 1;
    EXPECT_TRUE(sysctl(name, 3, &record, &length, nullptr, 0) == -1 && errno == ENOMEM);
    ++name[1];
    EXPECT_TRUE(sysctl(name, 3, nullptr, &length, nullptr, 0) == -1 && errno == ENOENT);
}

TEST(ProcessTable, APathIsWholeOrAbsent) {
    const std::string expected = std::filesystem::canonical("/proc/self/exe");
    char path[PROC_PIDPATHINFO_MAXSIZE];
    EXPECT_EQ(proc_pidpath(getpid(), path, expected.size() + 1), static_cast<int>(expected.size()));
    EXPECT_EQ(path, expected);
    // One byte less leaves no room for the final nul, and gives an empty path instead of a cut
    // one.
    EXPECT_EQ(proc_pidpath(getpid(), path, expected.size()), 0);
    EXPECT_STREQ(path, "");
    EXPECT_EQ(proc_pidpath(INT32_MAX, path, sizeof path), 0);
}

}  // namespace
}  // namespace zp::test
