// The plug-in with real helper processes.

#include <linux/capability.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <future>

#include <gmock/gmock.h>

#include <zp/Accounts.h>
#include <zp/Files.h>

#include "examples/Channel.h"
#include "tests/support/CodeSigning.h"
#include "tests/support/Crowd.h"
#include "tests/support/PluginHost.h"
#include "tests/support/ScopedSignals.h"
#include "tests/support/SystemLog.h"
#include "tests/support/TestFiles.h"
#include "tests/support/Timing.h"
#include "vpn/Common/IPC/ProcessApi.h"

namespace zp::test {
namespace {

namespace fs = std::filesystem;
using testing::AllOf;
using testing::AnyOf;
using testing::ContainsRegex;
using testing::Ge;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Lt;
using testing::Not;

// What Ask() returns for the order "cookie": the name of the result, a blank and the cookie that
// the scripted helper sends.
constexpr const char* kCookie = "success_with_cookie monster";
// What a helper has to exit after "terminate", what it has after SIGTERM, and time to spare: enough for a
// sanitizer on a busy machine, and still less than a second wait for the exit would add.
constexpr int64_t kTimeToExitMs = 10000;
// A log line expected further down spells this time out as 3000 ms, so the two have to change
// together.
constexpr int64_t kGraceMs = CProcessApi::kTerminateGraceMs;
constexpr int64_t kLittleMs = 5000;
// Well within the time that the plug-in gives a helper to get ready, on a machine with much else to do.
constexpr int64_t kLaunchUnderFloodMs = 10000;

// For /proc/self/fd the count includes the descriptor that the iterator itself holds open. Counts
// are only compared with each other, so that does not matter.
size_t CountEntries(const char* folder) {
    return std::distance(fs::directory_iterator(folder), fs::directory_iterator());
}

// Neither gone nor a zombie.
bool IsRunning(int pid) {
    std::string stat;
    if (ReadRegularFile("/proc/" + std::to_string(pid) + "/stat", stat) != 0)
        return false;
    // The state follows the process name, which stands in parentheses and may itself contain
    // blanks and parentheses. In "12 (a) b) S 1" the last ")" is the right one, and the state is
    // two places after it.
    const size_t state = stat.rfind(')') + 2;
    return state < stat.size() && stat[state] != 'Z' && stat[state] != 'X';
}

bool HasChildren() {
    siginfo_t child{};
    // WNOHANG makes the call return 0 while children are still running, and it fails only if there
    // are none at all. An unreaped zombie counts as a child. WNOWAIT leaves it in place, so the
    // check does not do the plug-in's reaping.
    return waitid(P_ALL, 0, &child, WEXITED | WNOHANG | WNOWAIT) == 0;
}

// Local processes that each connect to the port and wait until they are hung up on, a few times over, as
// `user` if one is given. They end with the object.
class Strangers {
public:
    static constexpr int kRounds = 5;

    Strangers(uint16_t port, int count, std::optional<uid_t> user = std::nullopt) {
        // The address is complete before the first fork, so the children have nothing left to
        // prepare.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        for (int stranger = 0; stranger < count; ++stranger) {
            const pid_t child = fork();
            if (child == 0)
                Knock(address, user);
            // A failed fork must not be recorded: its -1, passed to kill() in the destructor,
            // would mean every process that may be signalled.
            if (child > 0)
                m_children.push_back(child);
        }
    }
    // Signals all of them before it waits for any, so they end side by side. The waiting leaves no
    // zombies for HasChildren() to find.
    ~Strangers() {
        for (const pid_t child : m_children)
            kill(child, SIGKILL);
        for (const pid_t child : m_children)
            waitpid(child, nullptr, 0);
    }

private:
    // Plain system calls only: the child of a process with threads.
    [[noreturn]] static void Knock(const sockaddr_in& address, std::optional<uid_t> user) {
        // The raw call changes only the calling thread, which is the only one that the child has.
        if (user && syscall(SYS_setresuid, *user, *user, *user) != 0)
            _exit(1);
        for (int round = 0; round < kRounds; ++round) {
            const int connection = static_cast<int>(syscall(SYS_socket, AF_INET, SOCK_STREAM, 0));
            char byte = 0;
            if (syscall(SYS_connect, connection, &address, sizeof address) == 0) {
                // Discards whatever arrives until the other side hangs up.
                while (syscall(SYS_read, connection, &byte, 1) > 0) {
                }
            }
            syscall(SYS_close, connection);
        }
        // Stays until the destructor's SIGKILL. Returning would let the child carry on with the
        // test in the parent's place.
        for (;;)
            syscall(SYS_pause);
    }

    std::vector<pid_t> m_children;
};

class WebHelper : public testing::Test {
protected:
    WebHelper() {
        m_signer.InstallAnchor();
        // The program has to be installed before it is signed, since changing its content makes
        // the signature invalid.
        m_signer.Sign(InstallProgram("scripted_helper", m_helper), settings::kBrowserSigningId);
    }

    // The helper reads its mode once, when it starts. A mode therefore counts from the next launch
    // on and stays until another is set.
    void SetMode(const std::string& mode) const { WriteFile(m_helper + ".mode", mode); }

    // Checks that the last helper is gone and reaped and that a new one can be launched, used and
    // closed. The caller must have taken all earlier results, because Ask() would take a leftover
    // one for the cookie.
    void ExpectRecovery() {
        EXPECT_EQ(m_host->GetBrowserPid(), 0U);
        EXPECT_FALSE(HasChildren());
        SetMode("normal");
        EXPECT_EQ(m_host.Ask(Operation("cookie")), kCookie);
        EXPECT_EQ(m_host->CloseBrowser(), 0);
        EXPECT_THAT(m_host.results.Drain(), IsEmpty());
    }

    const std::string m_helper = ApplicationHelperPath();
    const CodeSigner m_signer;
    PluginHost m_host;
};

TEST_F(WebHelper, TheCookieArrivesAndTheHelperIsKept) {
    EXPECT_EQ(m_host.Ask(Operation("cookie")), kCookie);
    const uint32_t pid = m_host->GetBrowserPid();
    // The helper writes its own process id when it starts, so this compares the plug-in's answer
    // with an independent one.
    EXPECT_EQ(std::to_string(pid), ReadFile(m_helper + ".ran"));

    EXPECT_EQ(m_host.Ask(Operation("cookie")), kCookie);
    EXPECT_EQ(m_host->GetBrowserPid(), pid);
}

TEST_F(WebHelper, BothHelpersGetOneArgumentAndNoSocketOfOurs) {
    m_signer.Sign(InstallProgram("scripted_helper", ExternalHelperPath()), "zpextwebhelper");
    // The two arguments are the program's own path and the port. The one socket is the helper's
    // own connection; a second would be one inherited from the host.
    const std::string rest = " argc=2 uid=" + std::to_string(getuid()) + " sockets=1";
    Operation describe("describe");

    EXPECT_EQ(m_host.Ask(describe), "success Pellandra Orvanta - Web Browser" + rest);
    m_host->CloseBrowser();
    describe.external = true;
    EXPECT_EQ(m_host.Ask(describe), "success zpextwebhelper" + rest);
}

TEST_F(WebHelper, RunsAsAnotherUserButNeverAsAnUnknownOne) {
    const auto nobody = FindAccount("nobody");
    if (geteuid() != 0 || !nobody)
        GTEST_SKIP() << "switching user needs root";
    if (prctl(PR_CAPBSET_READ, CAP_SYS_PTRACE) != 1)
        GTEST_SKIP() << "seeing another user's sockets needs CAP_SYS_PTRACE";
    const Operation describe("describe");

    // No user is named here, and the unknown one follows. Neither call may fall back to the host's
    // own user, and the missing ".ran" file shows that no helper was started.
    EXPECT_EQ(m_host->PerformBrowserOperationV2(&describe, true, nullptr, nullptr), -1);
    EXPECT_EQ(m_host.results.Next(), "error_unknown");
    EXPECT_EQ(m_host.Ask(describe, "no-such-user"), "error_unknown");
    EXPECT_FALSE(fs::exists(m_helper + ".ran"));

    EXPECT_THAT(m_host.Ask(describe, "nobody"), HasSubstr(" uid=" + std::to_string(nobody->uid) + " "));
}

TEST_F(WebHelper, AHelperThatIsNotProperlySignedNeverRuns) {
    const char* const id = settings::kBrowserSigningId;
    const CodeSigner otherTeam("OTHERTEAM1");
    // With this anchor installed, the signature of the other team is sound in itself and only the
    // team is wrong.
    otherTeam.InstallAnchor();
    const std::pair<const char*, std::function<void()>> forgeries[] = {
        {"unsigned", [&] { fs::remove(m_helper + ".codesig"); }},
        {"altered", [&] { WriteFile(m_helper, ReadFile(m_helper) + "x", 0755); }},
        {"the other helper's identifier", [&] { m_signer.Sign(m_helper, "zpextwebhelper"); }},
        {"under an unknown anchor", [&] { CodeSigner().Sign(m_helper, id); }},
        {"by another team", [&] { otherTeam.Sign(m_helper, id); }},
        {"too old", [&] { m_signer.Sign(m_helper, id, settings::kDefaultKillDate - 1); }},
        {"undated", [&] { m_signer.Sign(m_helper, id, std::nullopt); }},
    };
    for (const auto& [name, forge] : forgeries) {
        SCOPED_TRACE(name);
        // Starts each round from a genuine helper, so that exactly one thing is wrong with it.
        // "Too old", for example, is a single second before the default kill date.
        m_signer.Sign(InstallProgram("scripted_helper", m_helper), id);
        forge();
        EXPECT_EQ(m_host.Perform(Operation("cookie")), -1);
        EXPECT_EQ(m_host.results.Next(), "error_unknown");
        // A helper writes this file before it does anything else, so its absence shows that none
        // was started.
        EXPECT_FALSE(fs::exists(m_helper + ".ran"));
    }
}

// The codes that the verifiers return may say little, such as that a helper is no signed script. The last
// line that a user reads says why the launch failed.
TEST_F(WebHelper, TheLastLineOfARefusedLaunchNamesTheSignature) {
    ZP_SKIP_WHERE_THE_SYSTEM_LOG_IS_OUT_OF_REACH();
    fs::remove(m_helper + ".codesig");
    const std::string log = SystemLogOf([&] { EXPECT_EQ(m_host.Perform(Operation("cookie")), -1); });
    // Several lines may describe the failure, each closer to the caller than the one before; only
    // what follows the last "Description: " is judged here.
    const size_t last = log.rfind("Description: ");
    ASSERT_NE(last, std::string::npos) << log;
    EXPECT_THAT(log.substr(last), HasSubstr("Description: The browser helper's signature is not valid"));
    EXPECT_THAT(log, HasSubstr("Invoked Function: CWebHelperPluginImpl::launchBrowser"));
}

TEST_F(WebHelper, AStrangerGetsNothingAndCausesNothing) {
    // The answer looks like "success 40123", and substr(8) leaves the port.
    const auto port = static_cast<uint16_t>(std::stoi(m_host.Ask(Operation("port")).substr(8)));
    const auto intrude = [&] {
        example::Channel stranger(port);
        stranger.SendResult(example::ResultJson("success_with_cookie", "forged"));
        // Posted while the stranger is connected. The stranger must be hung up on without having
        // received it.
        m_host->PostWebMessageAsJson("secret");
        EXPECT_FALSE(stranger.Receive());
    };

    const uint32_t pid = m_host->GetBrowserPid();
    intrude();
    // The scripted helper reports the message back, so it did go to the real one. A forged cookie
    // that had been let in would have been the next result instead.
    EXPECT_EQ(m_host.results.Next(), "event 1:secret");
    EXPECT_EQ(m_host->GetBrowserPid(), pid);

    // The plug-in goes on listening without a helper, so a stranger can still connect. It must not
    // be taken for a new helper.
    m_host->CloseBrowser();
    intrude();
    ExpectRecovery();
}

// Among many other processes, strangers of the host's user, and with root another user's, connect as the
// helper is about to. They must be turned away fast enough for the helper to be heard in good time.
TEST_F(WebHelper, AFloodOfStrangersDoesNotHoldUpALaunch) {
    const auto port = static_cast<uint16_t>(std::stoi(m_host.Ask(Operation("port")).substr(8)));
    m_host->CloseBrowser();
    const Crowd crowd(5000);
    // This mode holds the helper back until the ".go" file exists. The strangers can thus be set
    // going before it connects.
    SetMode("connect-when-told");
    auto launch = std::async(std::launch::async, [&] { return m_host.Ask(Operation("cookie")); });
    ASSERT_TRUE(Eventually([&] { return fs::exists(m_helper + ".ran"); }));

    // 32 processes of 5 rounds each make up to 160 connections, and twice that if another user's
    // are added.
    const Strangers sameUser(port, 32);
    const auto nobody = FindAccount("nobody");
    std::optional<Strangers> otherUser;
    if (geteuid() == 0 && nobody)
        otherUser.emplace(port, 32, nobody->uid);
    // Measures from the moment the helper may connect, so starting it and the strangers does not
    // count.
    EXPECT_THAT(MillisecondsTakenBy([&] {
                    WriteFile(m_helper + ".go", "");
                    EXPECT_EQ(launch.get(), kCookie);
                }),
                Lt(kLaunchUnderFloodMs));
}

TEST_F(WebHelper, ADescendantMaySpeakForTheHelper) {
    // In this mode the launched process forks and only waits, and its child connects. The
    // connection then comes from a process id that the plug-in did not launch itself.
    SetMode("delegate");
    EXPECT_EQ(m_host.Ask(Operation("cookie")), kCookie);
}

TEST_F(WebHelper, EveryKindOfMessageReachesTheHelper) {
    Operation echo("echo");
    echo.options = "a/b";
    // The helper sends back what it received, which shows the exact text: the slash is escaped and
    // a newline ends the message.
    EXPECT_EQ(m_host.Ask(echo),
              R"(success {"operation":"browse_for_cookie","show":"show","url":"echo","options":"a\/b"})"
              "\n");
    // The same operation through this call arrives without its options.
    EXPECT_EQ(m_host->PerformBrowserOperation(&echo, false, nullptr, nullptr), 0);
    EXPECT_EQ(m_host.results.Next(), R"(success {"operation":"browse_for_cookie","show":"show","url":"echo"})"
                                     "\n");

    EXPECT_EQ(m_host->SetVisibility(WebHelperVisibility::ShowTopmost), 0);
    // A visibility without a name is refused and not sent: the first event below belongs to the
    // valid call, and the next one already to the web message.
    EXPECT_EQ(m_host->SetVisibility(WebHelperVisibility{3}), -1);
    // The text is passed on as it is, without a check that it is JSON.
    EXPECT_EQ(m_host->PostWebMessageAsJson("not JSON"), 0);
    EXPECT_EQ(m_host->InjectEventHandlingJavaScript("say(\"hi\")", "on.click"), 0);
    EXPECT_EQ(m_host.results.Next(), R"(event 0:{"operation":"set_visibility","show":"show_topmost"})"
                                     "\n");
    EXPECT_EQ(m_host.results.Next(), "event 1:not JSON");
    EXPECT_EQ(m_host.results.Next(),
              R"js(event 2:{"injectionScript":"say(\"hi\")","eventHandlerName":"on.click"})js"
              "\n");
}

TEST_F(WebHelper, RefusesOperationsWithoutANameOrOutOfTurn) {
    Operation nameless("cookie");
    nameless.operation = WebHelperOperation{7};
    EXPECT_EQ(m_host.Perform(nameless), -10);
    Operation invisible("cookie");
    invisible.visibility = WebHelperVisibility{3};
    EXPECT_EQ(m_host.Perform(invisible), -10);
    // The refusals come before anything is launched.
    EXPECT_FALSE(HasChildren());

    // The scripted helper has no such order and does not answer, so the operation stays open. A
    // second one is refused until the reset has ended the first.
    EXPECT_EQ(m_host.Perform(Operation("hold")), 0);
    EXPECT_EQ(m_host.Perform(Operation("cookie")), -10);
    EXPECT_EQ(m_host->ResetBrowser(), 0);
    EXPECT_EQ(m_host.Ask(Operation("cookie")), kCookie);
}

TEST_F(WebHelper, TheCallbackMayAskForTheNextOperation) {
    m_host.insideCallback = [&](WebHelperResult result) {
        // Only the answer to "port" is a plain Success. The cookie arrives under another result,
        // so the callback does not go on asking forever.
        if (result == WebHelperResult::Success)
            m_host.Perform(Operation("cookie"));
    };
    m_host.Ask(Operation("port"));
    EXPECT_EQ(m_host.results.Next(), kCookie);
}

// Neither a getter of the host's operation nor its callback can take the plug-in down by throwing, even
// what is no std::exception.
TEST_F(WebHelper, WhatTheHostThrowsStaysOutsideThePlugin) {
    struct Unreadable : Operation {
        using Operation::Operation;
        const char* GetURL() const override { throw 7; }
    };
    EXPECT_EQ(m_host.Perform(Unreadable("cookie")), -1);

    std::promise<void> thrown;
    m_host.insideCallback = [&, once = true](WebHelperResult) mutable {
        // Throws only the first time, so the operation after it can show that the plug-in still
        // delivers results.
        if (std::exchange(once, false)) {
            // Has to come before the throw, or the test would wait forever.
            thrown.set_value();
            throw 7;
        }
    };
    EXPECT_EQ(m_host.Perform(Operation("cookie")), 0);
    thrown.get_future().wait();
    EXPECT_EQ(m_host.Ask(Operation("cookie")), kCookie);
}

// A running helper's lines too name the call that the host made, or the callback of the io thread.
TEST_F(WebHelper, ARunningHelpersLinesNameTheHostsCallOrTheCallback) {
    ZP_SKIP_WHERE_THE_SYSTEM_LOG_IS_OUT_OF_REACH();
    const std::string log = SystemLogOf([&] {
        EXPECT_EQ(m_host.Ask(Operation("cookie")), kCookie);
        EXPECT_EQ(m_host->CloseBrowser(), 0);
        // The crash makes the plug-in notice the closed connection by itself, which gives the line
        // of OnConnectionClose below.
        EXPECT_EQ(m_host.Ask(Operation("crash")), "error_client_terminated");
    });

    const std::string plugin = " File: vpn/WebHelper/Plugin/WebHelperPluginImpl.cpp Line: [0-9]+ ";
    for (const std::string& line : {
             "Function: PerformBrowserOperationV2" + plugin + "Browser process launched successfully",
             "Function: CloseBrowser" + plugin + "Browser with pid [0-9]+ returned 0",
             "Function: OnConnectionClose" + plugin + "Notified of IPC connection close",
         })
        EXPECT_THAT(log, ContainsRegex(line));
    // The lines are to name what the host called, not the steps within the plug-in.
    EXPECT_THAT(log, Not(ContainsRegex(kLineOfAPrivateStep)));
}

// A helper that has left a child that ignores SIGTERM exits after "terminate"; the child ends with it.
TEST_F(WebHelper, AHelpersChildEndsWithIt) {
    EXPECT_EQ(m_host.Ask(Operation("leave-a-child")), "success");
    const int child = std::stoi(ReadFile(m_helper + ".child"));
    // Without this, a child that had never run would pass for one that was ended.
    ASSERT_TRUE(IsRunning(child));
    EXPECT_EQ(m_host->CloseBrowser(), 0);
    // The child is not the host's own to wait for, so its end may show a little later.
    EXPECT_TRUE(Eventually([&] { return !IsRunning(child); }));
    ExpectRecovery();
}

TEST_F(WebHelper, AnInvalidResultIsAnErrorButNotTheHelpersEnd) {
    // Both arrive as complete frames and only their content is useless, an empty text and a JSON
    // object that breaks off. The connection is therefore still usable, and so is the helper.
    for (const char* order : {"empty", "garbage"})
        EXPECT_EQ(m_host.Ask(Operation(order)), "error_unknown") << order;
    EXPECT_NE(m_host->GetBrowserPid(), 0U);
    EXPECT_EQ(m_host.Ask(Operation("cookie")), kCookie);
}

TEST_F(WebHelper, AnOperationThatEndsTheHelperIsAnswered) {
    // The helper does not always die by itself: after "bad-id" and "oversized" it is the plug-in
    // that has to end it. With "leave-an-heir" the launched process exits while its child still
    // holds the connection, so the exit alone must be enough.
    for (const char* order : {"crash", "crash-mid-frame", "bad-id", "oversized", "leave-an-heir"}) {
        SCOPED_TRACE(order);
        EXPECT_EQ(m_host.Ask(Operation(order)), "error_client_terminated");
        ExpectRecovery();
    }
    // The cookie was sent before the crash and must not be lost with the helper. The crash is then
    // reported as a result of its own.
    EXPECT_EQ(m_host.Ask(Operation("crash-after-cookie")), "success_with_cookie last");
    EXPECT_EQ(m_host.results.Next(), "error_client_terminated");
    ExpectRecovery();
}

TEST_F(WebHelper, AHelperThatDiesBeforeItIsReadyFailsTheLaunch) {
    for (const char* mode : {"exit-at-once", "crash-at-once", "crash-when-connected"}) {
        SCOPED_TRACE(mode);
        SetMode(mode);
        // The launch waits for the helper's "ready". In these modes it never comes, so the call
        // itself fails and the host still gets one result.
        EXPECT_EQ(m_host.Perform(Operation("cookie")), -1);
        EXPECT_EQ(m_host.results.Next(), "error_unknown");
        ExpectRecovery();
    }
}

// Who sees the death first, the launch or the io thread, differs from round to round.
TEST_F(WebHelper, AHelperThatDiesAsSoonAsItIsReadyLeavesThePluginUsable) {
    for (int round = 0; round < 20; ++round) {
        SetMode("crash-when-ready");
        const int32_t status = m_host.Perform(Operation("cookie"));
        std::string answer = m_host.results.Next();
        // Either answer is right, depending on who was first, but there has to be one.
        EXPECT_THAT(answer, AnyOf("error_unknown", "error_client_terminated"));
        if (status == 0 && answer == "error_unknown") {  // The send failed; the close follows.
            EXPECT_EQ(m_host.results.Next(), "error_client_terminated");
        }
        ExpectRecovery();
    }
}

TEST_F(WebHelper, TheLastWordsOfAClosedHelperDoNotTouchTheNextOne) {
    // This helper answers "terminate" with a stale cookie. If it got through, ExpectRecovery()
    // would find it in place of the new helper's cookie.
    for (int round = 0; round < 10; ++round) {
        EXPECT_EQ(m_host.Perform(Operation("answer-late")), 0);
        EXPECT_EQ(m_host->CloseBrowser(), 0);
        ExpectRecovery();
    }
}

// The io thread, which has to send "terminate", is most likely about to deliver one of the echoes.
TEST_F(WebHelper, AHelperThatIsStillTalkingClosesWithoutTheTimeLimit) {
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(m_host.Ask(Operation("cookie")), kCookie);
        for (int message = 0; message < 50; ++message)
            m_host->PostWebMessageAsJson("echo");
        // Takes only one of the 50 echoes, so the others are still on their way when the browser
        // is closed.
        EXPECT_EQ(m_host.results.Next(), "event 1:echo");
        // The limit is kTimeToExitMs, after which the helper would be signalled. Staying below it
        // shows that "terminate" did arrive.
        ASSERT_LT(MillisecondsTakenBy([&] { m_host->CloseBrowser(); }), 10000);
        // Leftover echoes would otherwise be taken for the next round's cookie.
        m_host.results.Drain();
    }
}

TEST_F(WebHelper, AResetThatIsNotConfirmedEndsTheHelper) {
    EXPECT_EQ(m_host.Perform(Operation("ignore-reset")), 0);
    // The helper stays silent instead of answering "ready". The reset fails, and a helper in an
    // unknown state is not kept.
    EXPECT_EQ(m_host->ResetBrowser(), -1);
    ExpectRecovery();
}

TEST_F(WebHelper, AResetThatOutlivesItsHelperLeavesTheNextOneAlone) {
    EXPECT_EQ(m_host.Perform(Operation("die-on-reset")), 0);
    // Runs in another thread because the reset is still waiting when its helper dies and the next
    // one is launched.
    auto reset = std::async(std::launch::async, [&] { return m_host->ResetBrowser(); });
    EXPECT_EQ(m_host.results.Next(), "error_client_terminated");
    EXPECT_EQ(m_host.Ask(Operation("cookie")), kCookie);

    EXPECT_EQ(reset.get(), -1);
    // The reset failed for the old helper only. If it ended whichever helper is current, the new
    // one would be gone.
    EXPECT_NE(m_host->GetBrowserPid(), 0U);
}

// SIGTERM alone ends it, for the host's way with the signal is not the helper's.
TEST_F(WebHelper, AHelperThatWillNotExitIsSignalledEvenByAHostThatIgnoresTheSignal) {
    // A process inherits both ignored and blocked signals, even across exec. Unless the launch
    // undoes both, the helper would not notice SIGTERM and SIGKILL would be needed, which the log
    // check at the end rules out.
    const ScopedSignals ignored(HostSignalUse::Ignore, {SIGTERM});
    const ScopedSignals blocked(HostSignalUse::Block, {SIGTERM});
    EXPECT_EQ(m_host.Perform(Operation("ignore-terminate")), 0);
    const std::string log = SystemLogOf([&] {
        EXPECT_THAT(MillisecondsTakenBy([&] { EXPECT_EQ(m_host->CloseBrowser(), 0); }),
                    AllOf(Ge(kTimeToExitMs), Lt(kTimeToExitMs + kGraceMs + kLittleMs)));
    });
    ExpectRecovery();
    ZP_SKIP_WHERE_THE_SYSTEM_LOG_IS_OUT_OF_REACH();
    EXPECT_THAT(log, Not(HasSubstr("sending SIGKILL")));
}

class EndingAStubbornHelper : public WebHelper, public testing::WithParamInterface<std::string> {};

// The helper ignores both "terminate" and SIGTERM, so closing takes both waits in full: at least
// 10000 + 3000 ms, and less than 18000 ms with the time to spare.
TEST_P(EndingAStubbornHelper, KillsItAfterTheGraceAndReapsIt) {
    EXPECT_EQ(m_host.Perform(Operation("outlive-sigterm")), 0);
    const bool stop = GetParam() == "Stop";
    const std::string log = SystemLogOf([&] {
        EXPECT_THAT(
            MillisecondsTakenBy([&] { EXPECT_EQ(stop ? m_host->Stop() : m_host->CloseBrowser(), 0); }),
            AllOf(Ge(kTimeToExitMs + kGraceMs), Lt(kTimeToExitMs + kGraceMs + kLittleMs)));
    });
    if (stop) {
        // Stop() shuts down more than the helper, so the plug-in has to be started again before it
        // can launch another.
        EXPECT_EQ(m_host->Start(), 0);
    }
    ExpectRecovery();
    // Placed last, so that the timing and the recovery are checked even where the log cannot be
    // read.
    ZP_SKIP_WHERE_THE_SYSTEM_LOG_IS_OUT_OF_REACH();
    EXPECT_THAT(log, HasSubstr("has not ended within 3000 ms of SIGTERM: sending SIGKILL"));
}

// The values also serve as the names of the tests, so they may contain only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(WebHelper, EndingAStubbornHelper, testing::Values("CloseBrowser", "Stop"),
                         [](const auto& call) { return call.param; });

// The io thread ends it, with the lock held, and lets the host's calls go on afterwards.
TEST_F(WebHelper, AHelperThatHangsUpButStaysIsKilledAndTheHostHearsOfIt) {
    int64_t taken = 0;
    const std::string log = SystemLogOf([&] {
        EXPECT_EQ(m_host.Ask(Operation("hang-up-and-stay")), "success");
        taken = MillisecondsTakenBy([&] {
            // This call can meet the io thread while it is ending the helper. It has to succeed
            // all the same, and the host then learns of the loss from the result.
            EXPECT_EQ(m_host->SetVisibility(WebHelperVisibility::Hide), 0);
            EXPECT_EQ(m_host.results.Next(), "error_client_terminated");
        });
    });
    EXPECT_LT(taken, kTimeToExitMs + kGraceMs + kLittleMs);
    EXPECT_EQ(m_host->Stop(), 0);
    EXPECT_EQ(m_host->Start(), 0);
    ExpectRecovery();
    ZP_SKIP_WHERE_THE_SYSTEM_LOG_IS_OUT_OF_REACH();
    EXPECT_THAT(log, HasSubstr("sending SIGKILL"));
}

// This takes the whole time limit of a launch.
TEST_F(WebHelper, AHelperThatNeverGetsReadyIsEndedAndMeanwhileNoOtherIsLaunched) {
    SetMode("never-ready");
    auto launch = std::async(std::launch::async, [&] { return m_host.Perform(Operation("cookie")); });
    // The event shows that the helper is connected and the launch still waiting, so the next
    // operation is certain to come in the middle of it and is refused as out of turn.
    EXPECT_EQ(m_host.results.Next(), "event starting");
    EXPECT_EQ(m_host.Perform(Operation("cookie")), -10);

    EXPECT_EQ(launch.get(), -1);
    EXPECT_EQ(m_host.results.Next(), "error_unknown");
    ExpectRecovery();
}

TEST_F(WebHelper, StartingAndStoppingLeavesNothingBehind) {
    const auto cycle = [&] {
        EXPECT_EQ(m_host.Ask(Operation("cookie")), kCookie);
        EXPECT_EQ(m_host->Stop(), 0);
        // Counted between Stop() and Start(), when the plug-in should hold nothing open.
        const size_t descriptors = CountEntries("/proc/self/fd");
        EXPECT_FALSE(HasChildren());
        EXPECT_EQ(m_host->Start(), 0);
        return descriptors;
    };
    // The first cycle sets the measure, so that whatever is opened once and kept for good does not
    // count as a leak.
    const size_t descriptors = cycle();
    const size_t threads = CountEntries("/proc/self/task");
    for (int round = 0; round < 10; ++round)
        EXPECT_EQ(cycle(), descriptors);
    // A thread that has been joined stays in the list for a moment longer.
    EXPECT_LE(CountEntries("/proc/self/task"), threads + 1);
}

}  // namespace
}  // namespace zp::test
