#include <fcntl.h>
#include <sys/wait.h>

#include <filesystem>

#include <gmock/gmock.h>

#include <zp/Accounts.h>
#include <zp/Files.h>
#include <zp/UniqueFd.h>

#include "tests/support/LogCapture.h"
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
TEST_F(ProcessLaunch, TheChildStartsWithEverySignalAtItsDefault) {
    std::string status;
    {
        const ScopedSignals ignored(HostSignalUse::Ignore, {SIGTERM, SIGHUP});
        const ScopedSignals caught(HostSignalUse::Catch, {SIGINT});
        const ScopedSignals blocked(HostSignalUse::Block, {SIGTERM, SIGUSR2});
        status = OutputOf({"cat", "/proc/self/status"});
    }
    EXPECT_THAT(status, HasSubstr("\nSigBlk:\t0000000000000000\n"));
    EXPECT_THAT(status, HasSubstr("\nSigIgn:\t0000000000000000\n"));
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

TEST_F(ProcessLaunch, TheShellRunsAFileOfNoKnownFormatWhetherVerifiedOrNot) {
    const std::string script = WriteFile(RootPath("script"), R"(echo "$0 $1")", 0755);
    EXPECT_EQ(OutputOf({script.c_str(), "x"}), script + " x\n");
    // The shell reads the file that was verified, by way of its descriptor.
    ExpectVerified(script);
    EXPECT_THAT(OutputOf({script.c_str(), "x"}), MatchesRegex("/dev/fd/[0-9]+ x\n"));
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

TEST_F(ProcessLaunch, TheFileThatWasVerifiedRunsWhateverItsPathComesToName) {
    const std::string elf = WriteFile(RootPath("elf"), ReadFile("/usr/bin/false"), 0755);
    const std::string script = WriteProgram("script", 2);
    const std::string formatless = WriteFile(RootPath("formatless"), "exit 3", 0755);
    const std::string argument = WriteFile(RootPath("argument"), "exit 4", 0644);
    const struct {
        std::vector<const char*> arguments;
        uint32_t fileIndex;
        long exitCode;
    } cases[] = {{{elf.c_str()}, 0, 1},
                 {{script.c_str()}, 0, 2},
                 {{formatless.c_str()}, 0, 3},
                 {{"sh", argument.c_str()}, 1, 4}};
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
        {{"missing"}, 0, 0xFE2B000B, "Found no file to verify for missing"},
        {{"./missing"}, 0, 0xFE2B000B, RootPath("missing") + " cannot be opened: No such file or directory"},
    };
    m_attributes.verifySignature = true;
    ASSERT_EQ(m_api.SetVerifyFileSignature(&m_verifier), 0);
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

    m_attributes.switchUser = true;
    m_attributes.userName = "nobody";
    testing::internal::CaptureStdout();
    EXPECT_NE(Run({"bash", "-c", reader.c_str()}), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // The script that was verified is handed over on purpose, and its shell reads it. The shell says where
    // each of its descriptors leads before it starts anything, such as a pipe, that would add to them.
    const std::string script = WriteFile(
        RootPath("script"), "cd /proc/$$/fd && for fd in *; do echo \"$fd $(readlink $fd)\"; done", 0755);
    ExpectVerified(script);
    const std::string open = OutputOf({script.c_str()});
    EXPECT_THAT(open, AllOf(StartsWith("0 "), HasSubstr("\n1 "), HasSubstr("\n2 "), HasSubstr(script)));
    EXPECT_THAT(open, Not(HasSubstr(secret)));
}

TEST_F(ProcessLaunch, AnotherUserInheritsNeitherGroupsNorEnvironment) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    m_attributes.switchUser = true;
    m_attributes.userName = "nobody";
    SetEnvironment({"ONLY=this"});
    EXPECT_EQ(OutputOf({"env"}), "ONLY=this\n");
    EXPECT_EQ(OutputOf({"id"}), RunCommand("id nobody"));
}

}  // namespace
}  // namespace zp::test
