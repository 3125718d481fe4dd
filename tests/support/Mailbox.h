#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

namespace zp::test {

// Carries descriptions of events from the thread on which they happen to the test.
class Mailbox {
public:
    void Put(std::string event) {
        const std::lock_guard lock(m_mutex);
        m_events.push_back(std::move(event));
        m_arrived.notify_all();
    }

    // Waits for the oldest event; "nothing" if none comes in half a minute.
    std::string Next() {
        std::unique_lock lock(m_mutex);
        if (!m_arrived.wait_for(lock, std::chrono::seconds(30), [&] { return !m_events.empty(); }))
            return "nothing";
        std::string event = std::move(m_events.front());
        m_events.pop_front();
        return event;
    }

    // Takes the events that are there already.
    std::deque<std::string> Drain() {
        const std::lock_guard lock(m_mutex);
        return std::exchange(m_events, {});
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::deque<std::string> m_events;
};

}  // namespace zp::test
