// Launches with real signatures, while the signed file is being replaced.

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <climits>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <thread>
#include <utility>

#include <gmock/gmock.h>

#include <zp/Accounts.h>
#include <zp/Pipe.h>
#include <zp/UniqueFd.h>

#include "tests/support/CodeSigning.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScriptForgeries.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestRoot.h"
#include "vpn/Common/IPC/ProcessApi.h"
#include "vpn/CommonCrypt/VerifyFileSignatureCollective.h"

namespace zp::test {
namespace {

namespace fs = std::filesystem;

constexpr char kIdentifier[] = "com.example.helper";
constexpr uint32_t kSignedExit = 0;
constexpr uint32_t kUnsignedExit = 66;
constexpr int kRacingLaunches = 100;
constexpr int kHeldLaunches = 40;
constexpr long kSetUpFailed = 255;
constexpr long kRefused = 0xFE2B0036;

const std::string kUnsigned = "#!/bin/sh\nexit 66\n";

// Puts `replacement` in the place of `path` whenever a reader has closed it, until `stop` is readable, and
// returns how often it did. It allocates nothing once it runs, so a forked child may run it too.
int SwapEachTimeItIsRead(const std::string& path, const std::string& replacement, int stop) {
    const fs::path file(path);
    const std::string folder = file.parent_path();
    const std::string name = file.filename();
    const std::string spare = folder + "/.spare";
    const UniqueFd watch(inotify_init1(IN_CLOEXEC));
    if (!watch || inotify_add_watch(watch.get(), folder.c_str(), IN_CLOSE_NOWRITE) < 0)
        return -1;

    int swaps = 0;
    alignas(inotify_event) char events[4096];
    for (;;) {
        pollfd ready[] = {{watch.get(), POLLIN, 0}, {stop, POLLIN, 0}};
        if (poll(ready, 2, -1) < 0 || ready[1].revents != 0)
            return swaps;
        const ssize_t length = read(watch.get(), events, sizeof events);
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + offset);
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->len == 0 || name != event->name)
                continue;
            const UniqueFd copy(open(spare.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755));
            if (copy &&
                write(copy.get(), replacement.data(), replacement.size()) ==
                    static_cast<ssize_t>(replacement.size()) &&
                rename(spare.c_str(), path.c_str()) == 0)
                ++swaps;
        }
    }
}

// Runs a swapper, as this user on a thread or as another in a child, until it is destroyed.
class Swapper {
public:
    Swapper(const std::string& path, const std::string& replacement, std::optional<uid_t> user = {}) {
        if (OpenPipe(m_stopReader, m_stopWriter) != 0)
            throw std::runtime_error("pipe");
        if (!user) {
            m_thread =
                std::thread([=] { m_swaps = SwapEachTimeItIsRead(path, replacement, m_stopReader.get()); });
            return;
        }
        m_child = fork();
        if (m_child == 0) {
            m_stopWriter.reset();
            const int swaps = setgid(*user) == 0 && setuid(*user) == 0
                                  ? SwapEachTimeItIsRead(path, replacement, m_stopReader.get())
                                  : -1;
            _exit(swaps < 0 ? 255 : std::min(swaps, 254));
        }
    }
    Swapper(const Swapper&) = delete;
    Swapper& operator=(const Swapper&) = delete;

    // How often it swapped.
    int Stop() {
        m_stopWriter.reset();
        if (m_thread.joinable())
            m_thread.join();
        int status = 0;
        if (m_child > 0 && waitpid(m_child, &status, 0) == m_child)
            m_swaps = WIFEXITED(status) && WEXITSTATUS(status) != 255 ? WEXITSTATUS(status) : -1;
        m_child = 0;
        return m_swaps;
    }
    ~Swapper() { Stop(); }

private:
    UniqueFd m_stopReader;
    UniqueFd m_stopWriter;
    std::thread m_thread;
    pid_t m_child = 0;
    int m_swaps = 0;
};

// Holds a file open for writing, as another user, from before it is made safe. Once told to lie in wait,
// it rewrites the file with `replacement` through that descriptor as soon as a reader has closed it, and
// lets go, as one would just before the exec.
class HeldOpen {
public:
    HeldOpen(const std::string& path, const std::string& replacement, uid_t user) {
        UniqueFd readyReader;
        UniqueFd readyWriter;
        UniqueFd goReader;
        if (OpenPipe(readyReader, readyWriter) != 0 || OpenPipe(goReader, m_go) != 0)
            throw std::runtime_error("pipe");
        m_child = fork();
        if (m_child == 0) {
            readyReader.reset();
            m_go.reset();
            if (setgid(user) != 0 || setuid(user) != 0)
                _exit(2);
            const UniqueFd file(open(path.c_str(), O_WRONLY | O_CLOEXEC));
            char go = 0;
            if (!file || write(readyWriter.get(), "+", 1) != 1 || read(goReader.get(), &go, 1) != 1)
                _exit(3);
            const UniqueFd watch(inotify_init1(IN_CLOEXEC));
            if (!watch || inotify_add_watch(watch.get(), path.c_str(), IN_CLOSE_NOWRITE) < 0 ||
                write(readyWriter.get(), "+", 1) != 1)
                _exit(3);
            alignas(inotify_event) char event[sizeof(inotify_event) + NAME_MAX + 1];
            if (read(watch.get(), event, sizeof event) <= 0 ||
                pwrite(file.get(), replacement.data(), replacement.size(), 0) !=
                    static_cast<ssize_t>(replacement.size()) ||
                ftruncate(file.get(), static_cast<off_t>(replacement.size())) != 0)
                _exit(4);
            _exit(0);
        }
        readyWriter.reset();
        m_ready = std::move(readyReader);
        awaitReady();
    }

    void LieInWait() {
        if (write(m_go.get(), "+", 1) != 1)
            throw std::runtime_error("the writer has gone");
        awaitReady();
    }

    // Once it has rewritten the file and let go.
    void AwaitGone() { waitpid(std::exchange(m_child, 0), nullptr, 0); }

    HeldOpen(const HeldOpen&) = delete;
    HeldOpen& operator=(const HeldOpen&) = delete;
    ~HeldOpen() {
        if (m_child > 0) {
            kill(m_child, SIGKILL);
            waitpid(m_child, nullptr, 0);
        }
    }

private:
    void awaitReady() {
        char ready = 0;
        if (read(m_ready.get(), &ready, 1) != 1)
            throw std::runtime_error("the writer did not get ready");
    }

    UniqueFd m_ready;
    UniqueFd m_go;
    pid_t m_child = 0;
};

// Calls the real verifier, then does what it is told.
class VerifierThen : public CVerifyFileSignatureCollective {
public:
    explicit VerifierThen(std::function<void()> after) : m_after(std::move(after)) {}

    long IsValid(const char* file, std::vector<const char*> signers, uint64_t killDate, const char* name,
                 const char* version) override {
        const long result = CVerifyFileSignatureCollective::IsValid(file, signers, killDate, name, version);
        m_after();
        return result;
    }

private:
    std::function<void()> m_after;
};

class SignedLaunch : public testing::Test {
protected:
    SignedLaunch() {
        m_signer.InstallAnchor();
        m_attributes.verifySignature = true;
        m_attributes.firstSigner = settings::kTeamId;
        m_attributes.signingIdentifier = kIdentifier;
    }

    // Writes the file and its signature.
    void PlaceSigned(const std::string& path, const std::string& contents) {
        fs::create_directories(fs::path(path).parent_path());
        WriteFile(path + ".new", contents, 0755);
        fs::rename(path + ".new", path);
        m_signer.Sign(path, kIdentifier);
    }

    // The child's exit code, or else the code with which Launch refused.
    long Run(IVerifyFileSignature& verifier, const std::vector<const char*>& arguments) {
        EXPECT_EQ(m_api.SetVerifyFileSignature(&verifier), 0);
        if (const long result = m_api.Launch(m_attributes, arguments))
            return result;
        uint32_t exitCode = 0;
        EXPECT_EQ(m_api.WaitForProcess(m_attributes.processId, exitCode, nullptr, false, 0xFFFFFFFF), 0);
        return exitCode;
    }

    // How often each outcome came up in a run of launches that race a swapper.
    std::map<long, int> Race(const std::string& helper, const std::string& signedContents,
                             std::optional<uid_t> swapper) {
        CVerifyFileSignatureCollective verifier;
        std::map<long, int> outcomes;
        Swapper swapping(helper, kUnsigned, swapper);
        for (int launch = 0; launch < kRacingLaunches; ++launch) {
            WriteFile(helper + ".new", signedContents, 0755);
            fs::rename(helper + ".new", helper);
            ++outcomes[Run(verifier, {helper.c_str()})];
        }
        swapping.Stop();
        return outcomes;
    }

    LogCapture m_log;
    const CodeSigner m_signer;
    CProcessApi m_api;
    CProcessApi::ProcessAttributes m_attributes;
};

// A script runs by its path, which only root and the host's user can make name another file.
TEST_F(SignedLaunch, AnElfHelperReplacedRightAfterItsCheckRunsAsChecked) {
    const std::string helper = RootPath("bin/helper");
    PlaceSigned(helper, ReadFile("/usr/bin/true"));
    VerifierThen swapping([&] {
        WriteFile(RootPath("unsigned"), kUnsigned, 0755);
        fs::rename(RootPath("unsigned"), helper);
    });
    EXPECT_EQ(Run(swapping, {helper.c_str()}), kSignedExit);
    EXPECT_EQ(ReadFile(helper), kUnsigned);
}

TEST_F(SignedLaunch, AScriptThatItsTrailerSignsRunsByItsPath) {
    fs::create_directories(RootPath("bin"));
    fs::create_directory_symlink("bin", RootPath("link"));
    const std::string script = RootPath("bin/script.sh");
    const ScriptSigner signer(script, "[ \"$0\" = " + script + " ] && exit 7; exit 8", "script.sh");
    signer.Write(signer.Genuine());
    m_attributes.signingIdentifier = "script";
    m_attributes.fileIndex = 1;
    CVerifyFileSignatureCollective verifier;
    EXPECT_EQ(Run(verifier, {"sh", RootPath("link/script.sh").c_str()}), 7);
}

// The verifier is asked about a file that is not there, and its answer is what the launch returns.
TEST_F(SignedLaunch, AMissingHelperGetsTheVerifiersCode) {
    CVerifyFileSignatureCollective verifier;
    EXPECT_EQ(Run(verifier, {RootPath("bin/missing").c_str()}), 0xFE000003);
    EXPECT_TRUE(m_log.Has('E', "VerifyFileSignature IsValid"));
}

TEST_F(SignedLaunch, AnUpdaterThatRacesEveryLaunchNeverGetsItsFileRun) {
    const std::string helper = RootPath("bin/helper");
    const std::string contents = ReadFile("/usr/bin/true");
    PlaceSigned(helper, contents);
    const std::map<long, int> outcomes = Race(helper, contents, std::nullopt);
    EXPECT_EQ(outcomes.count(kUnsignedExit), 0U);
    EXPECT_GT(outcomes.count(kSignedExit), 0U);
}

TEST_F(SignedLaunch, AFolderThatAnotherUserCanWriteIsRefusedEvenAsItRaces) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to have another user race the launches";
    const uid_t nobody = FindAccount("nobody").value().uid;
    const std::string contents = "#!/bin/sh\nexit 0\n";
    const std::string owned = RootPath("owned/helper");
    PlaceSigned(owned, contents);
    ASSERT_EQ(chown(RootPath("owned").c_str(), nobody, nobody), 0);
    const std::string open = RootPath("open/helper");
    PlaceSigned(open, contents);
    fs::permissions(RootPath("open"), fs::perms::all);

    for (const std::string& helper : {owned, open}) {
        const std::map<long, int> outcomes = Race(helper, contents, nobody);
        EXPECT_THAT(outcomes, testing::ElementsAre(testing::Pair(kRefused, kRacingLaunches))) << helper;
    }
    EXPECT_TRUE(m_log.Has('E', "Will not start " + owned + ": " + RootPath("owned") + " belongs to user " +
                                   std::to_string(nobody)));
    EXPECT_TRUE(
        m_log.Has('E', "Will not start " + open + ": " + RootPath("open") + " can be written by others"));
}

// The helper was open to all while another user opened it for writing; root then tightened and signed it.
// That user waits until the check has read it, rewrites it and lets go before the exec.
TEST_F(SignedLaunch, AWriterWhoHeldTheHelperOpenSinceBeforeItsCheckNeverGetsItsCodeRun) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to have another user hold the helper open";
    const uid_t nobody = FindAccount("nobody").value().uid;
    const std::string helper = RootPath("bin/helper");
    const std::pair<std::string, std::string> kinds[] = {
        {"#!/bin/sh\nexit 0\n", kUnsigned},
        {ReadFile("/usr/bin/true"), ReadFile("/usr/bin/false")},
    };
    HeldOpen* writer = nullptr;
    // The exec comes after the writer has let go, as it would in a slower launch.
    VerifierThen verifier([&] { writer->AwaitGone(); });
    for (const auto& [signedContents, replacement] : kinds) {
        std::map<long, int> outcomes;
        for (int launch = 0; launch < kHeldLaunches; ++launch) {
            fs::create_directories(RootPath("bin"));
            fs::remove(helper);
            WriteFile(helper, signedContents, 0666);
            ASSERT_EQ(chmod(helper.c_str(), 0666), 0);
            HeldOpen holding(helper, replacement, nobody);
            ASSERT_EQ(chmod(helper.c_str(), 0755), 0);
            m_signer.Sign(helper, kIdentifier);
            holding.LieInWait();
            writer = &holding;
            ++outcomes[Run(verifier, {helper.c_str()})];
        }
        EXPECT_THAT(outcomes, testing::ElementsAre(testing::Pair(kRefused, kHeldLaunches)));
    }
    EXPECT_TRUE(m_log.Has('E', "Will not start " + helper + ": " + helper + " is open for writing"));
}

// A writer who comes during the check, as root or the host's own user might, is kept waiting and stops the
// launch. The host, for which SIGIO is fatal, as it is by default, hears nothing of it.
TEST_F(SignedLaunch, AWriterWhoComesDuringTheCheckStopsTheLaunchAndSignalsNobody) {
    signal(SIGIO, SIG_DFL);
    const std::string helper = RootPath("bin/helper");
    PlaceSigned(helper, ReadFile("/usr/bin/true"));
    int error = 0;
    VerifierThen opening([&] {
        const UniqueFd writer(open(helper.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        error = writer ? 0 : errno;
    });
    EXPECT_EQ(Run(opening, {helper.c_str()}), kSetUpFailed);
    EXPECT_EQ(error, EWOULDBLOCK);
    CVerifyFileSignatureCollective verifier;
    EXPECT_EQ(Run(verifier, {helper.c_str()}), kSignedExit);
}

// What runs a script chooses what it does: its interpreter, what "#!/usr/bin/env NAME" finds along the
// child's search path, whatever the interpreter's name, what another interpreter's argument names there,
// and the program that is handed a verified script, must be as safe from others as the script.
TEST_F(SignedLaunch, ASignedScriptWhoseInterpreterAnotherUserControlsIsRefused) {
    const std::string theirs = RootPath("theirs");
    const std::string ours = RootPath("ours");
    const std::string empty = RootPath("empty");
    for (const std::string& folder : {theirs, ours, empty})
        fs::create_directories(folder);
    std::string why = "can be written by others";
    if (geteuid() == 0) {
        const uid_t nobody = FindAccount("nobody").value().uid;
        ASSERT_EQ(chown(theirs.c_str(), nobody, nobody), 0);
        why = "belongs to user " + std::to_string(nobody);
    } else {
        fs::permissions(theirs, fs::perms::all);
    }
    for (const std::string& folder : {theirs, ours})
        WriteFile(folder + "/zp-shell", ReadFile("/bin/dash"), 0755);
    const std::string env = ours + "/run";
    fs::create_symlink("/usr/bin/env", env);

    const std::string script = RootPath("bin/script");
    const std::string ourPath = "PATH=" + empty + ":" + ours;
    const std::string theirPath = "PATH=" + theirs + ":" + ours;
    const std::string missingInTheirs = "PATH=" + theirs + "/missing:" + ours;
    const std::string theirShell = "interpreter " + theirs + "/zp-shell: " + theirs + " " + why;
    const struct {
        std::string firstLine;
        std::string searchPath;  // the child's; the default if empty
        long outcome;
        std::string line;          // after "Will not start PROGRAM: "
        std::string program = {};  // that is handed the script; none if empty
    } cases[] = {
        {theirs + "/zp-shell", "", kRefused, "interpreter " + theirs + "/zp-shell: " + theirs + " " + why},
        {ours + "/zp-shell", "", kSignedExit, ""},
        {"/usr/bin/env zp-shell", theirPath, kRefused,
         "interpreter " + theirs + "/zp-shell: " + theirs + " " + why},
        {"/usr/bin/env zp-shell", missingInTheirs, kRefused,
         "interpreter " + theirs + "/missing/zp-shell: " + theirs + " " + why},
        {"/usr/bin/env zp-shell", ourPath, kSignedExit, ""},
        {"/usr/bin/env -S zp-shell -e", ourPath, kRefused,
         "interpreter /usr/bin/env -S zp-shell -e cannot be checked"},
        {env + " zp-shell", theirPath, kRefused, theirShell},
        {env + " -S zp-shell", ourPath, kRefused, "interpreter " + env + " -S zp-shell cannot be checked"},
        {"/usr/bin/nice zp-shell", theirPath, kRefused, theirShell},
        {"/usr/bin/nohup zp-shell", theirPath, kRefused, theirShell},
        {"/usr/bin/nice zp-shell", ourPath, kSignedExit, ""},
        {"/bin/sh -e", theirPath, kSignedExit, ""},
        // With no program env would run the script, which runs env, for ever.
        {"/usr/bin/env", "", kRefused, "interpreter /usr/bin/env cannot be checked"},
        {std::string("/usr/bin/env\0 zp-shell", 22), "", kRefused,
         "interpreter /usr/bin/env cannot be checked"},
        {ours + "/zp-shell", "", kRefused, theirShell, theirs + "/zp-shell"},
        {ours + "/zp-shell", theirPath, kRefused, theirShell, "zp-shell"},
        {ours + "/zp-shell", missingInTheirs, kRefused,
         "interpreter " + theirs + "/missing/zp-shell: " + theirs + " " + why, "zp-shell"},
        {ours + "/zp-shell", ourPath, kSignedExit, "", "zp-shell"},
        {ours + "/zp-shell", "", kSignedExit, "", ours + "/zp-shell"},
    };
    CVerifyFileSignatureCollective verifier;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.firstLine + " " + c.searchPath);
        PlaceSigned(script, "#!" + c.firstLine + "\nexit 0\n");
        std::vector<const char*> environment{c.searchPath.c_str(), nullptr};
        m_attributes.environment = c.searchPath.empty() ? nullptr : const_cast<char**>(environment.data());
        m_attributes.fileIndex = c.program.empty() ? 0 : 1;
        std::vector<const char*> arguments{script.c_str()};
        if (!c.program.empty())
            arguments.insert(arguments.begin(), c.program.c_str());
        m_log.Clear();
        EXPECT_EQ(Run(verifier, arguments), c.outcome);
        if (!c.line.empty()) {
            EXPECT_TRUE(m_log.Has('E', "Will not start " + std::string(arguments[0]) + ": " + c.line))
                << m_log.Text();
        }
    }
}

}  // namespace
}  // namespace zp::test
