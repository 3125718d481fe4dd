#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>

#include <zp/Accounts.h>
#include <zp/Files.h>
#include <zp/TrustedFile.h>

#include "tests/support/TestFiles.h"
#include "tests/support/TestRoot.h"

namespace zp::test {
namespace {

namespace fs = std::filesystem;

struct Outcome {
    int error;
    std::string where;  // below the root
    std::string why;
};

void MakeFolder(const std::string& relative, mode_t mode) {
    fs::create_directories(RootPath(relative));
    ASSERT_EQ(chmod(RootPath(relative).c_str(), mode), 0);
}

class TrustedFile : public testing::Test {
protected:
    void SetUp() override {
        MakeFolder("safe", 0755);
        MakeFolder("open", 0777);
        MakeFolder("shared", 0775);
        MakeFolder("sticky", 01777);
        for (const char* folder : {"safe", "open", "shared", "sticky"})
            WriteFile(RootPath(folder) + "/file", m_contents, 0755);
        WriteFile(RootPath("safe/writable"), m_contents, 0757);
        fs::create_directory_symlink("safe", RootPath("to-safe"));
        fs::create_directory_symlink("open", RootPath("to-open"));
        fs::create_symlink(RootPath("open/file"), RootPath("safe/link"));
        fs::create_directory(RootPath("safe/folder"));
        ASSERT_EQ(mkfifo(RootPath("safe/pipe").c_str(), 0600), 0);
    }

    // The root and the folders above it must be fit, so that all else is up to the test.
    Outcome Open(const std::string& path) {
        UniqueFd file;
        Distrust distrust;
        const int error = OpenTrustedFile(path, file, distrust);
        EXPECT_EQ(error == 0, static_cast<bool>(file)) << path;
        if (file) {
            std::string contents;
            EXPECT_EQ(ReadAll(file.get(), contents), 0);
            EXPECT_EQ(contents, m_contents);
            EXPECT_NE(fcntl(file.get(), F_GETFD) & FD_CLOEXEC, 0);
        }
        std::string where = distrust.where;
        if (where.rfind(Root() + "/", 0) == 0)
            where.erase(0, Root().size() + 1);
        return {error, where, distrust.why};
    }

    const std::string m_contents = "#!/bin/sh\n";
};

MATCHER_P3(Is, error, where, why, "") {
    *result_listener << "error " << arg.error << ", where \"" << arg.where << "\", why \"" << arg.why << "\"";
    return arg.error == error && arg.where == where && arg.why == why;
}

// A path below the root, and what opening it gives: the error, and where and why it is refused.
struct Case {
    const char* path;
    int error;
    const char* where;
    const char* why;
};

TEST_F(TrustedFile, OpensOnlyWhatNobodyElseCanHaveChanged) {
    fs::create_symlink("loop", RootPath("loop"));
    const Case cases[] = {
        {"safe/file", 0, "", ""},
        {"sticky/file", 0, "", ""},
        {"to-safe/file", 0, "", ""},  // a link among the folders is resolved...
        {"safe/../safe/./file", 0, "", ""},
        {"to-open/file", EACCES, "open", "can be written by others"},  // ...and where it leads is checked
        {"open/file", EACCES, "open", "can be written by others"},
        {"shared/file", EACCES, "shared", "can be written by others"},
        {"safe/writable", EACCES, "safe/writable", "can be written by others"},
        {"safe/link", EACCES, "safe/link", "is a symbolic link"},
        {"safe/folder", EACCES, "safe/folder", "is not a regular file"},
        {"safe/pipe", EACCES, "safe/pipe", "is not a regular file"},
        {"safe/missing", ENOENT, "safe/missing", "cannot be opened: No such file or directory"},
        {"missing/file", ENOENT, "missing", "cannot be opened: No such file or directory"},
        {"safe/missing/more/file", ENOENT, "safe/missing/more",
         "cannot be opened: No such file or directory"},
        {"safe/file/more/file", ENOTDIR, "safe/file/more", "cannot be opened: Not a directory"},
        {"loop/file", ELOOP, "loop", "cannot be opened: Too many levels of symbolic links"},
        {"to-safe/../open/file", EACCES, "open",
         "can be written by others"},  // ".." leaves where the link led
        {"to-open/../safe/file", 0, "", ""},
        {"safe/file/", EINVAL, "safe/file/", "is not the absolute path of a file"},
    };
    for (const auto& c : cases)
        EXPECT_THAT(Open(RootPath(c.path)), Is(c.error, std::string(c.where), std::string(c.why))) << c.path;
    EXPECT_THAT(Open("safe/file"), Is(EINVAL, "safe/file", "is not the absolute path of a file"));
}

// As exec follows a path: every link is followed, and each entry on the way must be beyond others' reach.
TEST_F(TrustedFile, APathIsTrustedOnlyAsFarAsItsEveryStepIs) {
    fs::create_symlink("file", RootPath("safe/to-file"));
    fs::create_symlink(RootPath("safe/file"), RootPath("open/to-safe-file"));
    const Case cases[] = {
        {"safe/file", 0, "", ""},
        {"safe/to-file", 0, "", ""},
        {"to-safe/to-file", 0, "", ""},
        {"safe/../sticky/file", 0, "", ""},
        {"safe/link", EACCES, "open", "can be written by others"},          // where it leads
        {"open/to-safe-file", EACCES, "open", "can be written by others"},  // where it lies
        {"safe/writable", EACCES, "safe/writable", "can be written by others"},
        {"safe/missing", ENOENT, "safe/missing", "does not exist"},
        {"safe/missing/file", ENOENT, "safe/missing", "does not exist"},
        {"sticky/missing", EACCES, "sticky", "can be written by others"},  // anybody may put it there
        {"safe/folder", EACCES, "safe/folder", "is not a regular file"},
        {"safe/file/more", EACCES, "safe/file", "is not a folder"},
    };
    for (const auto& c : cases) {
        UniqueFd file;
        Distrust distrust;
        const int error = OpenTrustedPath(RootPath(c.path), file, distrust);
        std::string where = distrust.where;
        if (where.rfind(Root() + "/", 0) == 0)
            where.erase(0, Root().size() + 1);
        EXPECT_THAT((Outcome{error, where, distrust.why}),
                    Is(c.error, std::string(c.where), std::string(c.why)))
            << c.path;
        EXPECT_EQ(error == 0, static_cast<bool>(file)) << c.path;
    }
}

// A lease that no writer may share, which breaks when one comes, and whose break signals nobody: SIGIO, at
// its default, would end this process.
TEST_F(TrustedFile, AFileHeldOpenForWritingIsSeen) {
    signal(SIGIO, SIG_DFL);
    const std::string path = RootPath("safe/file");
    for (const bool heldOpen : {true, false}) {
        UniqueFd writer(heldOpen ? open(path.c_str(), O_WRONLY | O_CLOEXEC) : -1);
        const UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
        EXPECT_EQ(KeepWritersOff(file.get()), heldOpen ? EBUSY : 0);
        EXPECT_EQ(WritersKeptOff(file.get()), !heldOpen);
        if (heldOpen)
            continue;
        errno = 0;
        writer = UniqueFd(open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        EXPECT_FALSE(writer);
        EXPECT_EQ(errno, EWOULDBLOCK);
        EXPECT_FALSE(WritersKeptOff(file.get()));
    }
}

// The signals that a thread of this process holds back, and those that wait for it alone, as /proc tells
// them: one bit for each signal, the first signal lowest.
struct ThreadSignals {
    uint64_t blocked = 0;
    uint64_t pending = 0;
};

ThreadSignals SignalsOf(pid_t thread) {
    std::istringstream status(ReadFile("/proc/self/task/" + std::to_string(thread) + "/status"));
    ThreadSignals signals;
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigBlk:", 0) == 0)
            signals.blocked = std::stoull(line.substr(7), nullptr, 16);
        else if (line.rfind("SigPnd:", 0) == 0)
            signals.pending = std::stoull(line.substr(7), nullptr, 16);
    }
    return signals;
}

constexpr uint64_t Bit(int signal) {
    return uint64_t{1} << (signal - 1);
}

f_owner_ex OwnerOf(int file) {
    f_owner_ex owner{};
    EXPECT_EQ(fcntl(file, F_GETOWN_EX, &owner), 0);
    return owner;
}

// The break is signalled to a thread of this process that holds back every signal, one for every lease:
// not to the caller, nor to the process, so that SIGIO, which would end it, waits there for good.
TEST_F(TrustedFile, ALeasesBreakIsSignalledToAThreadThatHoldsItBack) {
    signal(SIGIO, SIG_DFL);
    const std::string path = RootPath("safe/file");
    const UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // A signal that nothing can hold back, set on the file before, is not what the break sends.
    ASSERT_EQ(fcntl(file.get(), F_SETSIG, SIGKILL), 0);
    ASSERT_EQ(KeepWritersOff(file.get()), 0);
    EXPECT_EQ(fcntl(file.get(), F_GETSIG), 0);
    const f_owner_ex owner = OwnerOf(file.get());
    EXPECT_EQ(owner.type, F_OWNER_TID);
    EXPECT_NE(owner.pid, gettid());
    ASSERT_TRUE(fs::exists("/proc/self/task/" + std::to_string(owner.pid)));
    for (const int held : {SIGIO, SIGTERM, SIGINT, SIGHUP, SIGCHLD, SIGURG, SIGRTMIN, SIGRTMAX})
        EXPECT_NE(SignalsOf(owner.pid).blocked & Bit(held), 0U) << held;

    EXPECT_FALSE(UniqueFd(open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)));
    EXPECT_FALSE(WritersKeptOff(file.get()));
    EXPECT_NE(SignalsOf(owner.pid).pending & Bit(SIGIO), 0U);

    const UniqueFd other(open(RootPath("sticky/file").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(KeepWritersOff(other.get()), 0);
    EXPECT_EQ(OwnerOf(other.get()).pid, owner.pid);
}

// A copy of the process made by fork has no thread but the one that called fork, and starts a thread of
// its own for its leases.
TEST_F(TrustedFile, ACopyOfTheProcessHasItsOwnThreadForLeases) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer lets no copy of a process with threads start one";
#endif
    const UniqueFd file(open(RootPath("safe/file").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(KeepWritersOff(file.get()), 0);
    const pid_t first = OwnerOf(file.get()).pid;
    const pid_t copy = fork();
    if (copy == 0) {
        const UniqueFd its(open(RootPath("shared/file").c_str(), O_RDONLY | O_CLOEXEC));
        f_owner_ex owner{};
        const bool own = KeepWritersOff(its.get()) == 0 && fcntl(its.get(), F_GETOWN_EX, &owner) == 0 &&
                         owner.pid != first && fs::exists("/proc/self/task/" + std::to_string(owner.pid));
        _exit(own ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(copy, &status, 0), copy);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A copy made while another thread is in the middle of a lease has no lock of that thread's, and leases.
TEST_F(TrustedFile, ACopyMadeDuringAnotherThreadsLeaseLeasesAndEnds) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer lets no copy of a process with threads start one";
#elif defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's allocator can be copied locked by the thread that leases";
#endif
    constexpr int kCopies = 200;
    constexpr unsigned kSecondsForACopy = 10;
    std::atomic<bool> done{false};
    std::thread leasing([&] {
        while (!done) {
            const UniqueFd file(open(RootPath("safe/file").c_str(), O_RDONLY | O_CLOEXEC));
            KeepWritersOff(file.get());
        }
    });
    std::fflush(nullptr);
    int hung = 0;
    int failed = 0;
    for (int copy = 0; copy < kCopies; ++copy) {
        const pid_t child = fork();
        if (child == 0) {
            alarm(kSecondsForACopy);
            const UniqueFd its(open(RootPath("shared/file").c_str(), O_RDONLY | O_CLOEXEC));
            _exit(KeepWritersOff(its.get()) == 0 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
            ++hung;
        else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            ++failed;
    }
    done = true;
    leasing.join();
    EXPECT_EQ(hung, 0);
    EXPECT_EQ(failed, 0);
}

TEST_F(TrustedFile, OnlyRootAndTheEffectiveUserAreTrusted) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to hand files to another user";
    const uid_t nobody = FindAccount("nobody").value().uid;
    const std::string owned = "belongs to user " + std::to_string(nobody);
    MakeFolder("nobodys", 0755);
    WriteFile(RootPath("nobodys/file"), m_contents, 0755);
    WriteFile(RootPath("safe/nobodys"), m_contents, 0755);
    WriteFile(RootPath("sticky/nobodys"), m_contents, 0755);
    for (const char* path : {"nobodys", "safe/nobodys", "sticky/nobodys"})
        ASSERT_EQ(chown(RootPath(path).c_str(), nobody, static_cast<gid_t>(-1)), 0);

    EXPECT_THAT(Open(RootPath("nobodys/file")), Is(EACCES, "nobodys", owned));
    EXPECT_THAT(Open(RootPath("safe/nobodys")), Is(EACCES, "safe/nobodys", owned));
    // A sticky folder keeps others from replacing the entry, but not its owner.
    EXPECT_THAT(Open(RootPath("sticky/nobodys")), Is(EACCES, "sticky/nobodys", owned));

    ASSERT_EQ(seteuid(nobody), 0);
    EXPECT_THAT(Open(RootPath("nobodys/file")), Is(0, "", ""));
    EXPECT_THAT(Open(RootPath("safe/nobodys")), Is(0, "", ""));
    EXPECT_THAT(Open(RootPath("sticky/nobodys")), Is(0, "", ""));
    ASSERT_EQ(seteuid(0), 0);
}

}  // namespace
}  // namespace zp::test
