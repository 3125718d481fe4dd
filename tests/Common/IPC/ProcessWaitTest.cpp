#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <future>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>

#include <zp/ProcessHandle.h>

#include "tests/support/Interrupter.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScopedSignals.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestRoot.h"
#include "tests/support/Timing.h"
#include "vpn/Common/IPC/Event.h"
#include "vpn/Common/IPC/ProcessApi.h"

namespace zp::test {
namespace {

using namespace std::chrono_literals;
using testing::AllOf;
using testing::FieldsAre;
using testing::Ge;
using testing::Lt;

constexpr long kInterrupted = 0xFE2B002C;
constexpr long kTimeOut = 0xFE2B002D;
constexpr long kUnknown = 0xFE2B003A;
constexpr long kTerminateFailed = 0xFE2B0039;

class ProcessWait : public testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a child is left"; }

    int Start(const std::string& command = "exec sleep 100") {
        CProcessApi::ProcessAttributes attributes;
        EXPECT_EQ(m_api.Launch(attributes, "sh", "-c", command.c_str(), nullptr), 0);
        return attributes.processId;
    }

    // A child that ignores SIGTERM, once it has begun to.
    int StartDeafToSigterm() {
        int ends[2] = {-1, -1};
        EXPECT_EQ(pipe(ends), 0);  // not close-on-exec: the child writes to one
        const UniqueFd readEnd(ends[0]);
        UniqueFd writeEnd(ends[1]);
        const int pid = Start("trap '' TERM; echo >&" + std::to_string(ends[1]) + "; exec sleep 100");
        writeEnd.reset();
        char said = 0;
        EXPECT_EQ(read(readEnd.get(), &said, 1), 1);
        return pid;
    }

    // The result and the exit code.
    std::tuple<long, uint32_t> Wait(int pid, uint32_t milliseconds, CCEvent* cancel = nullptr) {
        uint32_t exitCode = 0;
        const long result = m_api.WaitForProcess(pid, exitCode, cancel, false, milliseconds);
        return {result, exitCode};
    }

    ProcessHandle StartKnown(const std::string& command) {
        CProcessApi::ProcessAttributes attributes;
        ProcessHandle child;
        EXPECT_EQ(m_api.Launch(attributes, {"sh", "-c", command.c_str()}, child), 0);
        EXPECT_EQ(child.Id(), attributes.processId);
        return child;
    }

    LogCapture m_log;
    CProcessApi m_api;
};

TEST_F(ProcessWait, TellsHowAChildEnded) {
    for (const uint32_t limit : {30000U, 0xFFFFFFFF}) {
        EXPECT_THAT(Wait(Start("exit 3"), limit), FieldsAre(0, 3));
        const int killed = Start("kill -KILL $$");
        EXPECT_THAT(Wait(killed, limit), FieldsAre(kTimeOut, 1));
        EXPECT_THAT(Wait(killed, limit), FieldsAre(kUnknown, 1));
    }
}

// Looking at the child now and then would make every wait last until the first look after its end. The
// time is taken from that end, which the test brings about, so that starting a child counts for nothing.
TEST_F(ProcessWait, WakesAsSoonAsTheChildEnds) {
    long result = 0;
    CCEvent cancel(result, 0, CCEvent::EVENT_HANDLE_NONE, nullptr);
    for (CCEvent* event : {static_cast<CCEvent*>(nullptr), &cancel}) {
        std::vector<int64_t> taken;
        for (int round = 0; round < 11; ++round) {
            const int pid = Start();
            std::chrono::steady_clock::time_point ended;
            std::thread ender([&] {
                std::this_thread::sleep_for(20ms);  // for the wait to begin; if it has not, it only gains
                ended = std::chrono::steady_clock::now();
                kill(pid, SIGKILL);
            });
            EXPECT_THAT(Wait(pid, 30000, event), FieldsAre(kTimeOut, 1));
            const auto woken = std::chrono::steady_clock::now();
            ender.join();
            taken.push_back(std::chrono::ceil<std::chrono::milliseconds>(woken - ended).count());
        }
        std::nth_element(taken.begin(), taken.begin() + 5, taken.end());
        // Loose enough for a sanitizer on a busy machine: a look every 100 ms would make it 50.
        EXPECT_LT(taken[5], 40) << "the median, in milliseconds";
    }
}

TEST_F(ProcessWait, AChildKnownByItsHandleKeepsItsIdUntilItIsEnded) {
    const ProcessHandle child = StartKnown("exit 3");
    for (const uint32_t limit : {30000U, 0xFFFFFFFF}) {
        uint32_t exitCode = 0;
        EXPECT_EQ(m_api.WaitForProcess(child, exitCode, nullptr, limit), 0);
        EXPECT_EQ(exitCode, 3U);
    }
    EXPECT_EQ(m_api.IsRunning(child.Id()), 0xFE2B000A);  // ended, and only now reaped
    EXPECT_EQ(m_api.Terminate(child), 0);
    EXPECT_FALSE(m_log.Has('W', "SIGKILL"));
}

// A descendant that ignores SIGTERM, and one whose parent has ended, end with the child that leads their
// group; one that has left the group does not.
TEST_F(ProcessWait, TerminateEndsTheChildsProcessGroup) {
    const auto descendants = [&](const std::string& leader) {
        const std::string file = WriteFile(RootPath("descendants"), "");
        // Each says who it is once it is what it is to be.
        const ProcessHandle child = StartKnown("sh -c \"trap '' TERM; echo \\$\\$ >>" + file +
                                               "; exec sleep 100\" & setsid sh -c 'echo $$ >>" + file +
                                               "; exec sleep 100' & " + leader);
        std::string written;
        EXPECT_TRUE(Eventually([&] {
            written = ReadFile(file);
            return std::count(written.begin(), written.end(), '\n') == 2;
        }));
        std::istringstream ids(written);
        int first = 0;
        int second = 0;
        ids >> first >> second;
        // The one that has left leads a group of its own.
        const int left = getpgid(first) == first ? first : second;
        const int stayed = left == first ? second : first;
        EXPECT_EQ(m_api.Terminate(child), 0);
        EXPECT_TRUE(Eventually([&] { return !m_api.ProcessIsAlive(stayed); })) << leader;
        EXPECT_TRUE(m_api.ProcessIsAlive(left)) << leader;
        kill(left, SIGKILL);
    };
    descendants("exec sleep 100");  // ended by SIGTERM
    descendants("exit 0");          // ended by itself
    // A host that leaves its children to the kernel has the child reaped as soon as SIGTERM ends it.
    const ScopedSignals reapedAtOnce(HostSignalUse::Ignore, {SIGCHLD});
    descendants("exec sleep 100");
}

TEST_F(ProcessWait, TheLimitAndTheEventLeaveTheChildRunning) {
    long result = 0;
    CCEvent cancel(result, 0, CCEvent::EVENT_HANDLE_NONE, nullptr);
    const int pid = Start();
    cancel.Signal();
    EXPECT_THAT(Wait(pid, 0, &cancel), FieldsAre(kTimeOut, 1));
    EXPECT_THAT(Wait(pid, 0xFFFFFFFF, &cancel), FieldsAre(kInterrupted, 1));
    EXPECT_THAT(Wait(pid, 30, &cancel), FieldsAre(kTimeOut, 1));
    EXPECT_EQ(m_api.IsRunning(pid), 0);
    EXPECT_EQ(m_api.Terminate(pid), 0);
}

TEST_F(ProcessWait, SignalsEndNoWait) {
    const int pid = Start();
    const Interrupter interrupter;
    EXPECT_GE(MillisecondsTakenBy([&] { EXPECT_THAT(Wait(pid, 60), FieldsAre(kTimeOut, 1)); }), 60);
    EXPECT_EQ(m_api.Terminate(pid), 0);
    EXPECT_THAT(Wait(Start("sleep 0.05"), 0xFFFFFFFF), FieldsAre(0, 0));
}

TEST_F(ProcessWait, TheLimitCanBeSuspendedAndRestarted) {
    const int pid = Start();
    m_api.ResetWaitTimer(true);
    auto waiting = std::async(std::launch::async, [&] { return Wait(pid, 60); });
    EXPECT_EQ(waiting.wait_for(150ms), std::future_status::timeout);
    const auto resume = [&] {
        m_api.ResetWaitTimer(false);
        EXPECT_THAT(waiting.get(), FieldsAre(kTimeOut, 1));
    };
    EXPECT_GE(MillisecondsTakenBy(resume), 60);
    EXPECT_EQ(m_api.Terminate(pid), 0);
}

TEST_F(ProcessWait, AnotherThreadsChildrenDoNotProlongAWait) {
    const int pid = Start();
    auto waiting = std::async(std::launch::async, [&] { return Wait(pid, 300); });
    EXPECT_TRUE(Eventually([&] {
        EXPECT_THAT(Wait(Start("exit 5"), 30000), FieldsAre(0, 5));
        return waiting.wait_for(0s) == std::future_status::ready;
    }));
    EXPECT_EQ(m_api.Terminate(pid), 0);
}

TEST_F(ProcessWait, IsRunningReapsAChildThatHasEnded) {
    const int pid = Start("exit");
    long result = 0;
    EXPECT_TRUE(Eventually([&] { return (result = m_api.IsRunning(pid)) != 0; }));
    EXPECT_EQ(result, 0xFE2B000A);
    EXPECT_EQ(m_api.IsRunning(pid), kUnknown);
}

TEST_F(ProcessWait, OnlyAChildIsSignalled) {
    for (const int notOneProcess : {0, -INT32_MAX}) {
        ASSERT_EQ(m_api.IsRunning(notOneProcess), 0xFE2B0002);
        EXPECT_EQ(std::get<0>(Wait(notOneProcess, 0)), 0xFE2B0002);
        EXPECT_EQ(m_api.Terminate(notOneProcess), 0xFE2B0002);
    }

    // This is what a reaped id looks like once it has been given out again.
    const int stranger = std::stoi(RunCommand("sleep 100 >/dev/null 2>&1 & echo $!"));
    EXPECT_EQ(m_api.Terminate(stranger), kUnknown);
    EXPECT_TRUE(m_api.ProcessIsAlive(stranger));
    kill(stranger, SIGKILL);
}

TEST_F(ProcessWait, AHostThatIgnoresCatchesOrBlocksSigtermStillEndsItsChildrenWithIt) {
    for (const HostSignalUse use : {HostSignalUse::Ignore, HostSignalUse::Catch, HostSignalUse::Block}) {
        const ScopedSignals host(use, {SIGTERM});
        for (int round = 0; round < 20; ++round) {
            const int pid = Start();
            EXPECT_LT(MillisecondsTakenBy([&] { EXPECT_EQ(m_api.Terminate(pid), 0); }),
                      CProcessApi::kTerminateGraceMs);
        }
    }
    EXPECT_FALSE(m_log.Has('W', "SIGKILL"));
}

TEST_F(ProcessWait, AChildThatOutlivesSigtermIsKilledAfterTheGrace) {
    const int pid = StartDeafToSigterm();
    EXPECT_THAT(MillisecondsTakenBy([&] { EXPECT_EQ(m_api.Terminate(pid), 0); }),
                AllOf(Ge(CProcessApi::kTerminateGraceMs), Lt(2 * CProcessApi::kTerminateGraceMs)));
    EXPECT_TRUE(m_log.Has(
        'W', "Process " + std::to_string(pid) + " has not ended within 3000 ms of SIGTERM: sending SIGKILL"));
    EXPECT_EQ(m_api.IsRunning(pid), kUnknown);
}

// Its own user may trace a helper and never wait for it. Its end is then the tracer's to see, and only
// the tracer's going lets its parent reap it.
class TracedProcessWait : public ProcessWait {
protected:
    // A child whose sibling traces it, passing each signal on but never asking for the end. False if this
    // system does not let one process trace its sibling; then the child is gone.
    bool StartTraced() {
        m_pid = Start();
        int ends[2] = {-1, -1};
        EXPECT_EQ(pipe(ends), 0);
        const UniqueFd holding(ends[0]);
        UniqueFd told(ends[1]);
        m_tracer = fork();
        if (m_tracer == 0) {
            if (ptrace(PTRACE_SEIZE, m_pid, nullptr, nullptr) != 0 || write(told.get(), "+", 1) != 1)
                _exit(1);
            for (;;) {
                siginfo_t stop{};
                if (waitid(P_PID, m_pid, &stop, WSTOPPED | __WALL) != 0)
                    pause();
                ptrace(PTRACE_CONT, m_pid, nullptr, stop.si_status);
            }
        }
        told.reset();
        char said = 0;
        if (read(holding.get(), &said, 1) == 1)
            return true;
        waitpid(m_tracer, nullptr, 0);
        EXPECT_EQ(m_api.Terminate(m_pid), 0);
        return false;
    }

    // Let go, the child is ours to reap again.
    void EndTracer() {
        kill(m_tracer, SIGKILL);
        waitpid(m_tracer, nullptr, 0);
        EXPECT_TRUE(Eventually([&] { return m_api.IsRunning(m_pid) != 0; }));
    }

    int m_pid = 0;
    pid_t m_tracer = 0;
};

TEST_F(TracedProcessWait, AChildWhoseTracerKeepsItsEndIsLeftUnreapedWithoutBlocking) {
    if (!StartTraced())
        GTEST_SKIP() << "this system does not let one process trace its sibling";

    auto ending = std::async(std::launch::async, [&] { return m_api.Terminate(m_pid); });
    EXPECT_EQ(ending.wait_for(std::chrono::milliseconds(CProcessApi::kTerminateGraceMs)),
              std::future_status::ready);
    EXPECT_EQ(ending.get(), kTerminateFailed);
    EXPECT_TRUE(m_log.Has('E', "Process " + std::to_string(m_pid) + " has ended, but its tracer keeps it"));
    EndTracer();
}

// The child's descriptor shows its end at once, but the wait cannot see it: waking on the descriptor again
// and again would keep a processor busy until the limit.
TEST_F(TracedProcessWait, AnEndThatTheTracerKeepsDoesNotKeepTheWaitBusy) {
    if (!StartTraced())
        GTEST_SKIP() << "this system does not let one process trace its sibling";
    ASSERT_EQ(kill(m_pid, SIGKILL), 0);
    const ProcessHandle child = ProcessHandle::Open(m_pid);
    ASSERT_TRUE(Eventually([&] { return child.HasEnded(); }));

    long result = 0;
    CCEvent cancel(result, 0, CCEvent::EVENT_HANDLE_NONE, nullptr);
    const auto processorTime = [] {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    };
    const auto before = processorTime();
    EXPECT_THAT(Wait(m_pid, 500, &cancel), FieldsAre(kTimeOut, 1));
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(processorTime() - before).count(), 100)
        << "milliseconds of processor time";
    EndTracer();
}

TEST(ProcessPriority, SettingItReturnsTheFormerOne) {
    std::thread([] {  // A thread of its own keeps the change from the other tests.
        const int former = getpriority(PRIO_PROCESS, 0);
        int priority = 19;
        EXPECT_EQ(CProcessApi::SetThreadPriority(priority), 0);
        EXPECT_EQ(priority, former);
        EXPECT_EQ(getpriority(PRIO_PROCESS, 0), 19);
    })
        .join();
}

}  // namespace
}  // namespace zp::test
