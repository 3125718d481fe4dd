#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <numeric>
#include <sstream>

#include <gmock/gmock.h>

#include <zp/Accounts.h>
#include <zp/Files.h>
#include <zp/UniqueFd.h>

#include "tests/support/LogCapture.h"
#include "tests/support/ScopedLimit.h"
#include "tests/support/ScopedSignals.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestRoot.h"
#include "tests/support/Timing.h"
#include "vpn/Common/IPC/ProcessApi.h"

namespace zp::test {
namespace {

namespace fs = std::filesystem;

using testing::_;
using testing::AllOf;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::MatchesRegex;
using testing::Not;
using testing::Return;
using testing::StartsWith;
using testing::StrEq;

class MockVerifier : public IVerifyFileSignature {
public:
    MOCK_METHOD(long, IsValid, (const char*, const char*, uint64_t, const char*, const char*), (override));
    MOCK_METHOD(long, IsValid, (const char*, std::vector<const char*>, uint64_t, const char*, const char*),
                (override));
    MOCK_METHOD(long, GetTimestamp, (const char*, uint64_t&), (override));
};

std::string WriteProgram(const std::string& path, int exitCode, mode_t mode = 0755) {
    return WriteFile(RootPath(path), "#!/bin/sh\nexit " + std::to_string(exitCode), mode);
}

class ProcessLaunch : public testing::Test {
protected:
    void SetUp() override { fs::current_path(Root()); }

    void TearDown() override {
        fs::current_path(m_firstFolder);
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a child is left";
    }

    // The child's exit code, or else the code with which Launch refused.
    long Run(const std::vector<const char*>& arguments) {
        if (const long result = m_api.Launch(m_attributes, arguments))
            return result;
        uint32_t exitCode = 0;
        EXPECT_EQ(m_api.WaitForProcess(m_attributes.processId, exitCode, nullptr, false, 0xFFFFFFFF), 0);
        return exitCode;
    }

    std::string OutputOf(const std::vector<const char*>& arguments) {
        testing::internal::CaptureStdout();
        const long result = Run(arguments);
        std::string output = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, 0);
        return output;
    }

    void SetEnvironment(std::initializer_list<const char*> entries) {
        m_environment = entries;
        m_environment.push_back(nullptr);
        m_attributes.environment = const_cast<char**>(m_environment.data());
    }

    void ExpectVerified(const std::string& file) {
        m_attributes.verifySignature = true;
        m_api.SetVerifyFileSignature(&m_verifier);
        EXPECT_CALL(m_verifier, IsValid(StrEq(file), testing::A<std::vector<const char*>>(), _, _, _))
            .WillOnce(Return(0))
            .RetiresOnSaturation();
    }

    const fs::path m_firstFolder = fs::current_path();
    LogCapture m_log;
    testing::StrictMock<MockVerifier> m_verifier;
    CProcessApi m_api;
    CProcessApi::ProcessAttributes m_attributes;
    std::vector<const char*> m_environment;
};

TEST_F(ProcessLaunch, PassesTheArgumentsAsTheyAre) {
    EXPECT_EQ(OutputOf({"printf", "[%s]", "a b", "", "$HOME", nullptr, "unseen"}), "[a b][][$HOME]");

    uint32_t exitCode = 0;
    ASSERT_EQ(m_api.Launch(m_attributes, "sh", "-c", "exit 7", nullptr), 0);
    EXPECT_EQ(m_api.WaitForProcess(m_attributes.processId, exitCode, nullptr, false, 30000), 0);
    EXPECT_EQ(exitCode, 7U);

    EXPECT_EQ(Run({}), 0xFE2B0002);
    EXPECT_EQ(Run({nullptr, "sh"}), 0xFE2B0002);
    EXPECT_EQ(m_attributes.processId, 0);
}

// What a host does with its signals is not passed on: a helper that ignored SIGTERM could not be ended.
// The child reads from its status which signals to reset, or resets them all where the status is too long
// to read at once, as it is for a host in thousands of groups.
TEST_F(ProcessLaunch, TheChildStartsWithEverySignalAtItsDefault) {
    std::vector<gid_t> groups(getgroups(0, nullptr));
    ASSERT_EQ(getgroups(static_cast<int>(groups.size()), groups.data()), static_cast<int>(groups.size()));
    std::vector<gid_t> manyGroups(3000);
    std::iota(manyGroups.begin(), manyGroups.end(), 100000);
    for (const bool longStatus : {false, true}) {
        if (longStatus && geteuid() != 0)
            continue;  // only root can join so many groups
        if (longStatus) {
            ASSERT_EQ(setgroups(manyGroups.size(), manyGroups.data()), 0) << strerror(errno);
        }
        std::string status;
        {
            const ScopedSignals ignored(HostSignalUse::Ignore, {SIGTERM, SIGHUP, SIGRTMIN + 2, SIGRTMAX});
            const ScopedSignals caught(HostSignalUse::Catch, {SIGINT});
            const ScopedSignals blocked(HostSignalUse::Block, {SIGTERM, SIGUSR2});
            status = OutputOf({"cat", "/proc/self/status"});
        }
        if (longStatus) {
            EXPECT_EQ(setgroups(groups.size(), groups.data()), 0);
        }
        EXPECT_THAT(status, HasSubstr("\nSigBlk:\t0000000000000000\n")) << longStatus;
        EXPECT_THAT(status, HasSubstr("\nSigIgn:\t0000000000000000\n")) << longStatus;
        EXPECT_EQ(status.size() > 4096, longStatus);
    }
}

TEST_F(ProcessLaunch, FindsTheProgramAsExecvpDoes) {
    WriteProgram("locked/app", 1, 0644);
    WriteProgram("bin/app", 2);
    WriteProgram("app", 3);
    const std::pair<const char*, long> cases[] = {{"PATH=missing:app:locked:bin", 2},
                                                  {"PATH=missing::bin", 3},
                                                  {"PATH=missing", 238},
                                                  {"PATH=locked:missing", 239}};
    for (const auto& [searchPath, exitCode] : cases) {
        SetEnvironment({searchPath});
        EXPECT_EQ(Run({"app"}), exitCode) << searchPath;
    }
    EXPECT_EQ(Run({""}), 238);

    for (const char* folder : {"bin", "bin/"}) {
        m_attributes.executableFolder = folder;
        EXPECT_EQ(Run({"app"}), 2);
    }
}

// A script that finds its files beside itself, as many do, finds them whether verified or not, and with
// or without a first line. Verified, it runs by the path without links that led to it.
TEST_F(ProcessLaunch, AScriptSeesItsOwnPath) {
    WriteFile(RootPath("bin/data"), "data", 0644);
    const std::string lined =
        WriteFile(RootPath("bin/lined"), "#!/bin/sh\necho \"$0 $1 $(cat \"$(dirname \"$0\")/data\")\"", 0755);
    const std::string formatless =
        WriteFile(RootPath("bin/formatless"), "echo \"$0 $1 $(cat \"$(dirname \"$0\")/data\")\"", 0755);
    fs::create_directory_symlink("bin", RootPath("link"));
    for (const std::string& script : {lined, formatless}) {
        m_attributes.verifySignature = false;
        EXPECT_EQ(OutputOf({script.c_str(), "x"}), script + " x data\n");
        const std::string linked = RootPath("link/") + fs::path(script).filename().string();
        ExpectVerified(linked);
        EXPECT_EQ(OutputOf({linked.c_str(), "x"}), script + " x data\n");
    }
}

TEST_F(ProcessLaunch, SetsUpTheChildsEnvironmentAndFolder) {
    setenv("ZP_KEPT", "kept", 1);
    setenv("ZP_REPLACED", "old", 1);
    SetEnvironment({"ZP_REPLACED=new", "ZP_KEP=a=b"});
    EXPECT_EQ(OutputOf({"printenv", "ZP_KEPT", "ZP_REPLACED", "ZP_KEP"}), "kept\nnew\na=b\n");
    EXPECT_STREQ(getenv("ZP_REPLACED"), "old");

    m_attributes.workingFolder = "/";
    EXPECT_EQ(OutputOf({"pwd", "-P"}), "/\n");
    m_attributes.workingFolder = "missing";
    EXPECT_EQ(OutputOf({"pwd", "-P"}), Root() + "\n");

    SetEnvironment({"nameless"});
    EXPECT_EQ(Run({"sh", "-c", ":"}), 255);
}

TEST_F(ProcessLaunch, ADetachedProgramIsNobodysChild) {
    m_attributes.detached = true;
    m_attributes.processId = 1;
    ASSERT_EQ(m_api.Launch(m_attributes, "touch", "ran", nullptr), 0);
    EXPECT_EQ(m_attributes.processId, 0);
    EXPECT_TRUE(Eventually([] { return fs::exists("ran"); }));
}

// A host that leaves its children to the kernel may have a child that ends at once reaped before Launch can
// look at it. That child was started all the same, and its id, which may be anybody's by now, is left alone.
// Whether the kernel or Launch comes first is a race, so each form is tried until it has seen both or
// enough tries have gone by; whichever comes first, the answer must be right.
TEST_F(ProcessLaunch, AChildThatTheKernelReapedAtOnceWasStarted) {
    const ScopedSignals ignored(HostSignalUse::Ignore, {SIGCHLD});
    bool reaped = false;
    for (int attempt = 0; attempt < 200 && !reaped; ++attempt) {
        m_attributes.processId = 0;
        ASSERT_EQ(m_api.Launch(m_attributes, "missing-program", nullptr), 0);
        EXPECT_NE(m_attributes.processId, 0);
        ProcessHandle child;
        const long result = m_api.Launch(m_attributes, std::vector<const char*>{"missing-program"}, child);
        if (result == 0) {
            EXPECT_TRUE(child);
            continue;
        }
        ASSERT_EQ(result, 0xFE2B003A);
        EXPECT_TRUE(m_log.Has('E', "ended and was reaped before it had a handle"));
        reaped = true;
    }
    m_attributes.detached = true;
    EXPECT_EQ(m_api.Launch(m_attributes, "true", nullptr), 0);
    EXPECT_FALSE(m_log.Has('E', "pidfd_open"));
}

// With no descriptor left for a handle, the child that starts a detached one is reaped all the same.
TEST_F(ProcessLaunch, TheDetachingChildIsReapedWithoutAHandle) {
    CProcessApi& api = m_api;
    CProcessApi::ProcessAttributes& attributes = m_attributes;
    attributes.detached = true;
    // Once first, so that a sanitizer has made its checks of these calls, which take descriptors.
    ASSERT_EQ(api.Launch(attributes, "true", nullptr), 0);
    long result = -1;
    bool limited = false;
    {
        const UniqueFd lowestFree(dup(STDIN_FILENO));
        const ScopedLimit limit(RLIMIT_NOFILE, lowestFree.get());
        limited = lowestFree && limit;
        if (limited)
            result = api.Launch(attributes, "true", nullptr);
    }
    ASSERT_TRUE(limited);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(attributes.processId, 0);
}

TEST_F(ProcessLaunch, NothingStartsUnlessTheVerifierAgrees) {
    const std::string program = WriteProgram("app", 0);
    m_attributes.verifySignature = true;
    EXPECT_EQ(m_api.SetVerifyFileSignature(nullptr), 0xFE2B0002);
    EXPECT_EQ(Run({program.c_str()}), 0xFE2B0003);

    m_attributes.firstSigner = "first";
    m_attributes.secondSigner = "second";
    m_attributes.signingIdentifier = "name";
    m_attributes.minimumVersion = "1.2";
    const testing::Matcher<std::vector<const char*>> signers = ElementsAre(StrEq("first"), StrEq("second"));
    EXPECT_CALL(m_verifier,
                IsValid(StrEq(program), signers, settings::kDefaultKillDate, StrEq("name"), StrEq("1.2")))
        .WillOnce(Return(0xFE210026));
    ASSERT_EQ(m_api.SetVerifyFileSignature(&m_verifier), 0);
    EXPECT_EQ(Run({program.c_str()}), 0xFE210026);
    EXPECT_TRUE(m_log.Has('E', "VerifyFileSignature IsValid"));
}

TEST_F(ProcessLaunch, ARelativePathIsVerifiedWhereItIsRun) {
    WriteProgram("app", 1);
    ExpectVerified(RootPath("work/./app"));
    WriteProgram("work/app", 2);
    m_attributes.workingFolder = "work";
    EXPECT_EQ(Run({"./app"}), 2);

    ExpectVerified(RootPath("./app"));
    m_attributes.workingFolder = "missing";
    EXPECT_EQ(Run({"./app"}), 1);
}

TEST_F(ProcessLaunch, ABareNameIsLookedUpOnce) {
    WriteProgram("app", 1);
    WriteProgram("early/app", 2, 0644);
    const std::string verified = WriteProgram("late/app", 3);
    SetEnvironment({"PATH=early:late"});
    m_attributes.verifySignature = true;
    m_api.SetVerifyFileSignature(&m_verifier);
    // What is not found is put to the verifier, whose answer stands, unless it is yes.
    EXPECT_CALL(m_verifier, IsValid(StrEq("absent"), testing::A<std::vector<const char*>>(), _, _, _))
        .WillOnce(Return(0xFE000003))
        .WillOnce(Return(0));
    EXPECT_EQ(Run({"absent"}), 0xFE000003);
    EXPECT_EQ(Run({"absent"}), 0xFE2B000B);

    EXPECT_CALL(m_verifier, IsValid(StrEq(verified), testing::A<std::vector<const char*>>(), _, _, _))
        .WillOnce([] {
            WriteProgram("early/app", 2);
            return 0;
        });
    EXPECT_EQ(Run({"app"}), 3);
}

TEST_F(ProcessLaunch, AnArgumentCanNameTheFileToVerify) {
    WriteProgram("script", 1);
    ExpectVerified(WriteProgram("work/script", 2));
    m_attributes.workingFolder = "work";
    m_attributes.fileIndex = 1;
    EXPECT_EQ(Run({"sh", "script"}), 2);

    // A shell that is a link, as it often is, would be refused.
    const std::string shell = fs::canonical("/bin/sh");
    ExpectVerified(shell);
    m_attributes.fileIndex = 3;
    EXPECT_EQ(Run({shell.c_str(), "-c", "exit 3", nullptr}), 3);
}

// The verifier reads the file that was opened, whatever the path names meanwhile. The program runs that
// very file if it is ELF. A script, and an argument, run by their path, which only root and the host's own
// user can make name another file, as the host's user does here.
TEST_F(ProcessLaunch, AnElfFileRunsAsVerifiedAndAScriptByItsPath) {
    const std::string elf = WriteFile(RootPath("elf"), ReadFile("/usr/bin/false"), 0755);
    const std::string script = WriteProgram("script", 2);
    const std::string formatless = WriteFile(RootPath("formatless"), "exit 3", 0755);
    const std::string argument = WriteFile(RootPath("argument"), "exit 4", 0644);
    const struct {
        std::vector<const char*> arguments;
        uint32_t fileIndex;
        long exitCode;
    } cases[] = {{{elf.c_str()}, 0, 1},
                 {{script.c_str()}, 0, 66},
                 {{formatless.c_str()}, 0, 66},
                 {{"sh", argument.c_str()}, 1, 66}};
    for (const auto& c : cases) {
        const std::string file = c.arguments[c.fileIndex];
        const std::string verified = ReadFile(file);
        m_attributes.verifySignature = true;
        m_attributes.fileIndex = c.fileIndex;
        m_api.SetVerifyFileSignature(&m_verifier);
        EXPECT_CALL(m_verifier, IsValid(StrEq(file), testing::A<std::vector<const char*>>(), _, _, _))
            .WillOnce([&] {
                WriteProgram("swapped", 66);
                fs::rename(RootPath("swapped"), file);
                std::string read;
                EXPECT_EQ(ReadRegularFile(file, read), 0);
                EXPECT_EQ(read, verified) << "the verifier does not read what will run";
                return 0;
            });
        EXPECT_EQ(Run(c.arguments), c.exitCode) << file;
    }
}

TEST_F(ProcessLaunch, AFileThatOthersCouldHaveChangedIsRefusedUnread) {
    const std::string open = RootPath("open");
    fs::create_directories(open);
    fs::permissions(open, fs::perms::all);
    const std::string inOpen = WriteProgram("open/app", 0);
    const std::string link = RootPath("bin/app");
    fs::create_directories(RootPath("bin"));
    fs::create_symlink(inOpen, link);
    const std::string script = WriteProgram("bin/script", 0);

    const struct {
        std::vector<const char*> arguments;
        uint32_t fileIndex;
        long result;
        std::string line;
    } cases[] = {
        {{inOpen.c_str()},
         0,
         0xFE2B0036,
         "Will not start " + inOpen + ": " + open + " can be written by others"},
        {{link.c_str()}, 0, 0xFE2B0036, "Will not start " + link + ": " + link + " is a symbolic link"},
        {{"sh", inOpen.c_str()}, 1, 0xFE2B0036, "Will not start sh: " + open + " can be written by others"},
        {{"missing"}, 0, 0xFE000003, "VerifyFileSignature IsValid"},
        {{"./missing"}, 0, 0xFE000003, "VerifyFileSignature IsValid"},
    };
    m_attributes.verifySignature = true;
    ASSERT_EQ(m_api.SetVerifyFileSignature(&m_verifier), 0);
    for (const std::string& missing : {std::string("missing"), RootPath("./missing")})
        EXPECT_CALL(m_verifier, IsValid(StrEq(missing), testing::A<std::vector<const char*>>(), _, _, _))
            .WillOnce(Return(0xFE000003));
    for (const auto& c : cases) {
        m_log.Clear();
        m_attributes.fileIndex = c.fileIndex;
        EXPECT_EQ(Run(c.arguments), c.result) << c.line;
        EXPECT_TRUE(m_log.Has('E', c.line)) << m_log.Text();
    }
    // Unchecked, the same file runs as ever.
    m_attributes.verifySignature = false;
    EXPECT_EQ(Run({link.c_str()}), 0);
    EXPECT_EQ(Run({script.c_str()}), 0);
}

TEST_F(ProcessLaunch, AFailedUserSwitchRunsNothing) {
    m_attributes.switchUser = true;
    EXPECT_EQ(Run({"sh", "-c", ":"}), 0xFE2B0002);
    for (const char* name : {"", "no-such-user"}) {
        m_attributes.userName = name;
        EXPECT_EQ(Run({"sh", "-c", ":"}), 255);
    }
    EXPECT_TRUE(m_log.Has('E', "username: no-such-user"));

    const uid_t self = geteuid();
    ASSERT_TRUE(self != 0 || seteuid(FindAccount("nobody").value().uid) == 0);
    m_attributes.userName = "daemon";
    EXPECT_EQ(Run({"sh", "-c", ":"}), 255);
    ASSERT_EQ(seteuid(self), 0);
}

TEST_F(ProcessLaunch, OnlyTheSameUserInheritsTheHostsDescriptors) {
    const std::string secret = WriteFile(RootPath("secret"), "secret", 0600);
    const UniqueFd file(open(secret.c_str(), O_RDONLY));  // as a careless host might
    const UniqueFd high(dup2(UniqueFd(open(secret.c_str(), O_RDONLY)).get(), 200));
    ASSERT_TRUE(file);
    ASSERT_EQ(high.get(), 200);
    const std::string reader = "cat <&" + std::to_string(file.get()) + "; cat <&200";
    EXPECT_EQ(OutputOf({"bash", "-c", reader.c_str()}), "secretsecret");
    if (geteuid() != 0)
        GTEST_SKIP() << "the rest needs root, to become another user";
}

// As another user, a program tries to read the host's standard input and its descriptors, to write to
// its standard output and error, and to reach its terminal. It gets /dev/null, and a session and process
// group of its own, without a terminal.
TEST_F(ProcessLaunch, AnotherUserGetsNothingOfTheHosts) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to become another user";
    const Account nobody = FindAccount("nobody").value();
    const std::string out = RootPath("out");
    fs::create_directory(out);
    ASSERT_EQ(chown(out.c_str(), nobody.uid, nobody.gid), 0);
    const std::string secret = WriteFile(RootPath("secret"), "secret", 0600);
    const std::string log = WriteFile(RootPath("log"), "", 0600);
    const std::string script = WriteFile(RootPath("script"),
                                         "#!/bin/bash\ncd " + out +
                                             "\n"
                                             "ls -l /proc/$$/fd > fds\n"
                                             "cat <&0 >> stolen; cat <&200 >> stolen\n"
                                             "echo forged; echo forged >&2\n"
                                             "cat /proc/$$/stat > stat\n"
                                             "(exec 3</dev/tty) 2>/dev/null && echo yes > terminal\n"
                                             "env > env; id > id\n",
                                         0755);
    setenv("ZP_HOSTS_OWN", "kept", 1);
    SetEnvironment({"ONLY=this"});
    m_attributes.switchUser = true;
    m_attributes.userName = "nobody";
    ExpectVerified(script);
    {
        // A host whose streams lead to files that only root may read and write.
        const UniqueFd high(dup2(UniqueFd(open(secret.c_str(), O_RDONLY)).get(), 200));
        const UniqueFd input(dup(STDIN_FILENO));
        const UniqueFd output(dup(STDOUT_FILENO));
        const UniqueFd error(dup(STDERR_FILENO));
        ASSERT_EQ(dup2(UniqueFd(open(secret.c_str(), O_RDONLY)).get(), STDIN_FILENO), STDIN_FILENO);
        ASSERT_EQ(dup2(UniqueFd(open(log.c_str(), O_WRONLY)).get(), STDOUT_FILENO), STDOUT_FILENO);
        ASSERT_EQ(dup2(STDOUT_FILENO, STDERR_FILENO), STDERR_FILENO);
        const long result = Run({script.c_str()});
        dup2(input.get(), STDIN_FILENO);
        dup2(output.get(), STDOUT_FILENO);
        dup2(error.get(), STDERR_FILENO);
        ASSERT_EQ(result, 0) << ReadFile(log);
    }

    EXPECT_EQ(ReadFile(log), "");
    EXPECT_EQ(ReadFile(out + "/stolen"), "");
    const std::string fds = ReadFile(out + "/fds");
    for (const char* stream : {" 0 -> /dev/null\n", " 1 -> /dev/null\n", " 2 -> /dev/null\n"})
        EXPECT_THAT(fds, HasSubstr(stream));
    EXPECT_THAT(fds, Not(HasSubstr(" 200 ")));
    EXPECT_THAT(fds, Not(HasSubstr(secret)));

    // pid (comm) state ppid pgrp session tty
    std::istringstream stat(ReadFile(out + "/stat"));
    std::string pid, command, state, parent, group, session, terminal;
    stat >> pid >> command >> state >> parent >> group >> session >> terminal;
    EXPECT_EQ(group, pid);
    EXPECT_EQ(session, pid);
    EXPECT_EQ(terminal, "0");
    EXPECT_FALSE(fs::exists(out + "/terminal"));

    const std::string environment = ReadFile(out + "/env");
    EXPECT_THAT(environment, HasSubstr("ONLY=this\n"));
    EXPECT_THAT(environment, Not(HasSubstr("ZP_HOSTS_OWN")));
    EXPECT_EQ(ReadFile(out + "/id"), RunCommand("id nobody"));
}

// Within the host's user the streams are the host's, and the program leads a process group of its own.
TEST_F(ProcessLaunch, TheSameUserKeepsTheStreamsInAGroupOfItsOwn) {
    const std::string stat = OutputOf({"sh", "-c", "cat /proc/$$/stat"});
    std::istringstream fields(stat);
    std::string pid, command, state, parent, group, session;
    fields >> pid >> command >> state >> parent >> group >> session;
    EXPECT_EQ(group, pid);
    EXPECT_EQ(session, std::to_string(getsid(0)));
}

// The check, as root, must not stop where the child, as another user, goes on: at a program that the
// user may not run, or in a folder that it may not enter. There env, or the child's own search, would go
// on to the next folder, another user's.
TEST_F(ProcessLaunch, AnotherUsersSearchIsCheckedAsFarAsItGoes) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to become another user";
    const uid_t stranger = FindAccount("daemon").value().uid;
    const std::string theirs = RootPath("theirs");
    const struct {
        const char* folder;
        fs::perms folderMode;
        fs::perms fileMode;
    } folders[] = {{"locked", fs::perms(0755), fs::perms(0700)},
                   {"shut", fs::perms(0700), fs::perms(0755)},
                   {"open", fs::perms(0755), fs::perms(0755)},
                   {"theirs", fs::perms(0755), fs::perms(0755)}};
    for (const auto& [folder, folderMode, fileMode] : folders) {
        const std::string shell = WriteFile(RootPath(folder) + "/zp-shell", ReadFile("/bin/dash"), 0755);
        fs::permissions(shell, fileMode);
        fs::permissions(RootPath(folder), folderMode);
    }
    ASSERT_EQ(chown(theirs.c_str(), stranger, stranger), 0);
    const std::string script = WriteFile(RootPath("script"), "#!/usr/bin/env zp-shell\nexit 0\n", 0755);
    const std::string refusal =
        "interpreter " + theirs + "/zp-shell: " + theirs + " belongs to user " + std::to_string(stranger);

    const struct {
        const char* first;
        std::vector<const char*> arguments;
        long outcome;
    } cases[] = {
        {"locked", {script.c_str()}, 0xFE2B0036},
        {"shut", {script.c_str()}, 0xFE2B0036},
        {"open", {script.c_str()}, 0},
        {"locked", {"zp-shell", script.c_str()}, 0xFE2B0036},
        {"open", {"zp-shell", script.c_str()}, 0},
    };
    m_attributes.switchUser = true;
    m_attributes.userName = "nobody";
    for (const auto& c : cases) {
        const std::string searchPath = "PATH=" + RootPath(c.first) + ":" + theirs;
        SCOPED_TRACE(searchPath + " " + c.arguments[0]);
        SetEnvironment({searchPath.c_str()});
        m_attributes.fileIndex = c.arguments.size() - 1;
        m_attributes.verifySignature = true;
        m_api.SetVerifyFileSignature(&m_verifier);
        if (c.outcome == 0)
            ExpectVerified(script);  // a refusal comes first
        m_log.Clear();
        EXPECT_EQ(Run(c.arguments), c.outcome);
        if (c.outcome != 0) {
            EXPECT_TRUE(m_log.Has('E', "Will not start " + std::string(c.arguments[0]) + ": " + refusal))
                << m_log.Text();
        }
    }
}

// Relative names are looked for in the working folder. A child that, as another user, cannot enter it
// would otherwise stay in the host's folder and run what it finds there.
TEST_F(ProcessLaunch, AnotherUserThatCannotEnterItsWorkingFolderRunsNothing) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to become another user";
    fs::create_directory(RootPath("shut"));
    fs::permissions(RootPath("shut"), fs::perms(0700));
    WriteProgram("zp-tool", 66);
    const std::string script = WriteFile(RootPath("script"), "#!/usr/bin/env zp-tool\nexit 0\n", 0755);
    m_attributes.switchUser = true;
    m_attributes.userName = "nobody";
    m_attributes.workingFolder = "shut";
    for (const char* searchPath : {"PATH=:/usr/bin", "PATH=.:/usr/bin"}) {
        SetEnvironment({searchPath});
        ExpectVerified(script);
        EXPECT_EQ(Run({script.c_str()}), 255) << searchPath;
    }
}

}  // namespace
}  // namespace zp::test
