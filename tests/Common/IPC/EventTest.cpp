#include <fcntl.h>

#include <gmock/gmock.h>

#include <zp/Pipe.h>

#include "tests/support/Interrupter.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Timing.h"
#include "vpn/Common/IPC/Event.h"

namespace zp::test {
namespace {

constexpr long kTimeOut = 0xFE01000C;

class Event : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(m_result, 0); }
    long Poll() { return m_event.WaitEvent(0, false, false); }

    long m_result = -1;
    CCEvent m_event{m_result, 0, CCEvent::EVENT_HANDLE_NONE, nullptr};
};

TEST_F(Event, OneWaitConsumesAllSetsEvenMoreThanThePipeHolds) {
    EXPECT_EQ(Poll(), kTimeOut);
    for (int i = 0; i < 40000; ++i)
        ASSERT_EQ(m_event.SetEvent(true), 0);
    EXPECT_EQ(m_event.Signal(), 2);
    m_event.SetOperationPending();
    EXPECT_EQ(Poll(), 0);
    EXPECT_FALSE(m_event.IsOperationPending());
    EXPECT_EQ(Poll(), kTimeOut);
}

TEST_F(Event, AnotherThreadEndsTheLongestWait) {
    std::thread setter([this] { m_event.SetEvent(true); });
    EXPECT_EQ(m_event.WaitEvent(0xFFFFFFFF, false, false), 0);
    setter.join();
}

TEST_F(Event, SignalsNeitherEndNorProlongAWait) {
    const Interrupter interrupter;
    EXPECT_GE(MillisecondsTakenBy([this] { EXPECT_EQ(m_event.WaitEvent(60, false, false), kTimeOut); }), 60);
}

TEST_F(Event, RunsItsCallbackOnlyWhenAsked) {
    m_event.Signal();
    EXPECT_EQ(m_event.WaitEvent(0, false, true), 0xFE01000A);
    EXPECT_EQ(Poll(), kTimeOut);

    int total = 0;
    const CCEvent::Callback add = [](void* sum, int value) { *static_cast<int*>(sum) += value; };
    CCEvent event(m_result, nullptr, CCEvent::EVENT_TYPE_STANDALONE, add, &total, 7, 0,
                  CCEvent::EVENT_HANDLE_NONE, "");
    for (const bool runCallback : {false, true}) {
        event.Signal();
        EXPECT_EQ(event.WaitEvent(0, false, runCallback), 0);
    }
    EXPECT_EQ(total, 7);
}

TEST_F(Event, WatchesAnExtraDescriptor) {
    const LogCapture log;
    UniqueFd readEnd;
    UniqueFd writeEnd;
    ASSERT_EQ(OpenPipe(readEnd, writeEnd), 0);
    EXPECT_EQ(m_event.SetDescriptor(0, CCEvent::EVENT_HANDLE_READ), 0xFE010002);
    EXPECT_EQ(m_event.SetDescriptor(readEnd.get(), CCEvent::EVENT_HANDLE_TYPE{2}), 0xFE010002);

    EXPECT_EQ(m_event.SetDescriptor(writeEnd.get(), CCEvent::EVENT_HANDLE_WRITE), 0);
    EXPECT_EQ(Poll(), 0);
    EXPECT_EQ(m_event.SetDescriptor(readEnd.get(), CCEvent::EVENT_HANDLE_READ), 0);
    EXPECT_EQ(Poll(), kTimeOut);
    writeEnd.reset();
    EXPECT_EQ(Poll(), 0);
    EXPECT_EQ(log.Text(), "");

    readEnd.reset();
    EXPECT_EQ(Poll(), 0xFE01000D);
    EXPECT_TRUE(log.Has('E', "Bad file descriptor"));
}

TEST_F(Event, OneThatFailedToBeMadeIsHarmless) {
    const UniqueFd input(fcntl(STDIN_FILENO, F_GETFD) < 0 ? open("/dev/null", O_RDONLY) : -1);
    const CCEvent::Callback ignore = [](void*, int) {};
    {
        CCEvent event(m_result, nullptr, CCEvent::EVENT_TYPE{3}, ignore, nullptr, 0, 0,
                      CCEvent::EVENT_HANDLE_NONE, "");
        EXPECT_EQ(m_result, 0xFE010002);
        EXPECT_EQ(event.WaitEvent(0, false, false), 0xFE010007);
        EXPECT_EQ(event.SetEvent(false), 0xFE010010);
        EXPECT_EQ(event.ResetEvent(), 0xFE010011);
    }
    EXPECT_GE(fcntl(STDIN_FILENO, F_GETFD), 0);

    const CCEvent mute(m_result, nullptr, CCEvent::EVENT_TYPE_ALWAYS, CCEvent::Callback{}, nullptr, 0, 0,
                       CCEvent::EVENT_HANDLE_NONE, "");
    EXPECT_EQ(m_result, 0xFE010002);
}

}  // namespace
}  // namespace zp::test
