#pragma once

#include <cstdint>
#include <vector>

#include <zp/Export.h>

#include "vpn/Common/IPC/Event.h"

// Up to 1,024 events, waited for at once. The list owns none of them, and either side may be destroyed
// first. It has no lock: one thread changes it and waits on it.
class ZP_EXPORT CEventList {
public:
    CEventList() = default;
    CEventList(const CEventList&) = delete;
    CEventList& operator=(const CEventList&) = delete;
    ~CEventList();

    // The event needs a callback, and must not be stand-alone or on a list already.
    long AddEvent(CCEvent* event);
    long RemoveEvent(CCEvent* event);

    // Waits until an event is signalled, then resets each one that is and runs its callback; those that
    // are always waited for come first. A callback may add, remove and destroy events. When the time is
    // up the result is EVENT_ERROR_WAIT_TIMEOUT, but an empty list just sleeps and returns 0.
    long WaitOnEvents(uint32_t milliseconds, bool /*unused*/);

private:
    long gatherDescriptors(zp::PollSet& descriptors) const;

    uint32_t m_alwaysCount = 0;  // of the events that are always waited for, which stand first
    std::vector<CCEvent*> m_events;
    std::vector<CCEvent*> m_signalled;  // those whose callbacks have yet to run
};
