#include <gmock/gmock.h>

#include <zp/Pipe.h>

#include "tests/support/LogCapture.h"
#include "tests/support/ScopedLimit.h"
#include "tests/support/Timing.h"
#include "vpn/Common/IPC/EventList.h"

namespace zp::test {
namespace {

using testing::ElementsAre;

constexpr auto kAlways = CCEvent::EVENT_TYPE_ALWAYS;
constexpr auto kWhenPending = CCEvent::EVENT_TYPE_WHEN_PENDING;

class EventList : public testing::Test, public IEventCB {
protected:
    // The events are numbered as they are made.
    CCEvent& Add(CCEvent::EVENT_TYPE type, int descriptor = 0,
                 CCEvent::EVENT_HANDLE_TYPE handleType = CCEvent::EVENT_HANDLE_NONE) {
        return *m_events.emplace_back(std::make_unique<CCEvent>(m_result, m_list.get(), type, this, nullptr,
                                                                m_events.size(), descriptor, handleType, ""));
    }

    // The numbers of the events whose callbacks one wait runs.
    std::vector<unsigned long> Fired() {
        m_result = m_list->WaitOnEvents(0, false);
        return std::exchange(m_fired, {});
    }

    void OnEventSignaled(void* /*context*/, unsigned long number) override {
        m_fired.push_back(number);
        if (m_reaction)
            m_reaction();
    }

    long m_result = -1;
    std::unique_ptr<CEventList> m_list = std::make_unique<CEventList>();
    std::vector<std::unique_ptr<CCEvent>> m_events;
    std::vector<unsigned long> m_fired;
    std::function<void()> m_reaction;
};

TEST_F(EventList, WaitsForSomeEventsOnlyWhileTheyArePendingAndRunsThemLast) {
    Add(kWhenPending).Signal();
    Add(kWhenPending).Signal();
    EXPECT_THAT(Fired(), ElementsAre());
    EXPECT_EQ(m_result, 0xFE01000C);

    Add(kAlways);
    Add(kAlways);
    m_events[2].reset();
    Add(kAlways).Signal();
    m_events[3]->Signal();
    m_events[0]->SetOperationPending();
    EXPECT_THAT(Fired(), ElementsAre(3, 4, 0));
    EXPECT_EQ(m_result, 0);
    EXPECT_THAT(Fired(), ElementsAre());
}

TEST_F(EventList, ASharedDescriptorFiresOnlyTheFirstEvent) {
    UniqueFd readEnd;
    UniqueFd writeEnd;
    ASSERT_EQ(OpenPipe(readEnd, writeEnd), 0);
    Add(kAlways, writeEnd.get(), CCEvent::EVENT_HANDLE_READ);
    Add(kAlways, writeEnd.get(), CCEvent::EVENT_HANDLE_WRITE);
    Add(kAlways, writeEnd.get(), CCEvent::EVENT_HANDLE_WRITE);
    EXPECT_THAT(Fired(), ElementsAre(1));

    Add(kAlways, writeEnd.get(), CCEvent::EVENT_HANDLE_NONE);
    EXPECT_EQ(m_list->WaitOnEvents(0, false), 0xFE8C000D);
}

TEST_F(EventList, ACallbackMayDestroyAndAddEvents) {
    for (int i = 0; i < 3; ++i)
        Add(kAlways).Signal();
    m_reaction = [this] {
        m_events[0].reset();
        m_events[1].reset();
        Add(kAlways);
    };
    EXPECT_THAT(Fired(), ElementsAre(0, 2));
}

TEST_F(EventList, AFullListWorksWithDescriptorsOfAnyNumber) {
    const ScopedLimit limit(RLIMIT_NOFILE, 2200);
    if (!limit)
        GTEST_SKIP() << "needs more descriptors";
    for (int i = 0; i < 1024; ++i)
        Add(kAlways);
    ASSERT_EQ(m_result, 0);
    CCEvent& refused = Add(kAlways);
    EXPECT_EQ(m_result, 0xFE8C000A);

    m_events[1023]->Signal();
    EXPECT_THAT(Fired(), ElementsAre(1023));
    refused.Signal();
    EXPECT_EQ(refused.WaitEvent(0, false, false), 0);
}

TEST_F(EventList, RefusesEventsThatDoNotBelong) {
    CCEvent mute(m_result, 0, CCEvent::EVENT_HANDLE_NONE, "");
    EXPECT_EQ(m_list->AddEvent(&mute), 0xFE01000A);
    EXPECT_EQ(m_list->RemoveEvent(&mute), 0xFE8C000B);
    EXPECT_EQ(m_list->AddEvent(nullptr), 0xFE8C0002);
    EXPECT_EQ(m_list->RemoveEvent(nullptr), 0xFE8C0002);
    EXPECT_EQ(m_list->AddEvent(&Add(kAlways)), 0xFE01000B);

    CCEvent& loner = Add(CCEvent::EVENT_TYPE_STANDALONE);
    EXPECT_EQ(m_result, 0xFE010002);
    EXPECT_EQ(m_list->AddEvent(&loner), 0xFE010012);
}

TEST_F(EventList, AnEmptyListSleepsButNotForEver) {
    EXPECT_GE(MillisecondsTakenBy([this] { EXPECT_EQ(m_list->WaitOnEvents(20, false), 0); }), 20);
    EXPECT_EQ(m_list->WaitOnEvents(0xFFFFFFFF, false), 0xFE8C0002);
}

TEST_F(EventList, ItsEventsOutliveIt) {
    const LogCapture log;
    CCEvent& event = Add(kAlways);
    m_list = std::make_unique<CEventList>();
    EXPECT_TRUE(log.Has('E', "Deletion of event list containing '1' events"));
    EXPECT_EQ(m_list->AddEvent(&event), 0);
}

}  // namespace
}  // namespace zp::test
