/*
 * Waits for many events with a single poll. m_events is split in two: the first m_alwaysCount
 * entries are those of EVENT_TYPE_ALWAYS, and adding and removing both keep that split. A wait
 * gathers descriptors, polls them, queues the signalled events in m_signalled, and then runs the
 * callbacks from that queue.
 */
#include "vpn/Common/IPC/EventList.h"

#include <algorithm>

#include "vpn/Common/IPC/PollSet.h"
#include "vpn/Common/Logging/Log.h"

namespace {

constexpr size_t kMostEvents = 1024;
constexpr uint32_t kForever = 0xFFFFFFFF;

}  // namespace

CEventList::~CEventList() {
    if (!m_events.empty())
        LOG_ERROR("Deletion of event list containing '%zu' events", m_events.size());
    for (CCEvent* event : m_events)
        event->setEventList(nullptr);
}

long CEventList::AddEvent(CCEvent* event) {
    if (m_events.size() >= kMostEvents)
        return EVENTLIST_ERROR_LIMIT_EXCEEDED;
    if (!event)
        return EVENTLIST_ERROR_BAD_PARAMETER;
    // Comes first, so that a refused event never gets into m_events.
    RETURN_IF_FAILED("CCEvent::setEventList", event->setEventList(this));

    m_events.push_back(event);
    // Swaps the newcomer with the first entry past the always part. With A1 A2 P1 P2 and a count
    // of 2, adding A3 gives A1 A2 A3 P2 P1 and a count of 3.
    if (event->GetEventType() == CCEvent::EVENT_TYPE_ALWAYS)
        std::swap(m_events[m_alwaysCount++], m_events.back());
    return 0;
}

long CEventList::RemoveEvent(CCEvent* event) {
    if (!event)
        return EVENTLIST_ERROR_BAD_PARAMETER;
    const auto found = std::find(m_events.begin(), m_events.end(), event);
    if (found == m_events.end())
        return EVENTLIST_ERROR_EVENT_NOT_FOUND;

    if (found < m_events.begin() + m_alwaysCount)
        --m_alwaysCount;
    m_events.erase(found);
    // A callback may remove an event that is still queued, and it must not be processed after
    // that.
    m_signalled.erase(std::remove(m_signalled.begin(), m_signalled.end(), event), m_signalled.end());
    return event->setEventList(nullptr);
}

long CEventList::WaitOnEvents(uint32_t milliseconds, bool /*unused*/) {
    if (m_events.empty() && milliseconds == kForever)
        return FAIL_WITH(EVENTLIST_ERROR_BAD_PARAMETER,
                         "Cannot do an infinite wait with no events on which to wait");

    zp::PollSet descriptors;
    PROPAGATE_FAILURE(gatherDescriptors(descriptors));
    const int ready = descriptors.Wait(milliseconds);
    if (ready < 0)
        return EVENT_ERROR_WAIT_FAILED;
    if (ready == 0)
        return m_events.empty() ? 0 : EVENT_ERROR_WAIT_TIMEOUT;

    // Callbacks can change the list, so it is walked to the end before the first one runs.
    m_signalled.clear();
    for (CCEvent* event : m_events) {
        if (event->claimFrom(descriptors))
            m_signalled.push_back(event);
    }
    while (!m_signalled.empty()) {
        CCEvent* event = m_signalled.front();
        // Off the queue before its callback runs, which may destroy the event or change the queue;
        // hence the front is read afresh each time.
        m_signalled.erase(m_signalled.begin());
        RETURN_IF_FAILED("CCEvent::processSignaledEvent", event->processSignaledEvent(true));
    }
    return 0;
}

long CEventList::gatherDescriptors(zp::PollSet& descriptors) const {
    for (const CCEvent* event : m_events) {
        if (event->GetEventType() != CCEvent::EVENT_TYPE_ALWAYS && !event->IsOperationPending())
            continue;
        if (!event->m_readEnd)
            return EVENTLIST_ERROR_BAD_EVENT_PIPE;
        if (event->hasBadHandleType())
            return EVENTLIST_ERROR_BAD_EVENT_HANDLE_TYPE;
        event->addTo(descriptors);
    }
    return 0;
}
