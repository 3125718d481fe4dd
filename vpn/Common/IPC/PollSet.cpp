/*
 * Polls a set of descriptors until one is ready or a deadline passes, and keeps the outcome by
 * descriptor in m_ready, for IsReady to query and Dismiss to strike out.
 */
#include "vpn/Common/IPC/PollSet.h"

#include <algorithm>
#include <chrono>
#include <climits>

#include "vpn/Common/Logging/Log.h"

namespace zp {
namespace {

using Clock = std::chrono::steady_clock;

// Rounded up, so that no wait ends early, and cut to what one poll can take.
int MillisecondsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    // A wait of 4294967295 ms takes up to three polls: two of 2147483647 ms and one for the last 1
    // ms. A deadline already past gives 0, which polls without blocking.
    return static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT_MAX));
}

int PollUntil(std::vector<pollfd>& watched, Clock::time_point deadline) {
    for (;;) {
        const int ready = poll(watched.data(), watched.size(), MillisecondsUntil(deadline));
        const bool interrupted = ready < 0 && errno == EINTR;
        if (!interrupted && (ready != 0 || Clock::now() >= deadline))
            return ready;
    }
}

}  // namespace

void PollSet::Add(int descriptor, Readiness wanted) {
    m_watched.push_back({descriptor, wanted, 0});
}

int PollSet::Wait(uint32_t milliseconds) {
    int ready = PollUntil(m_watched, Clock::now() + std::chrono::milliseconds(milliseconds));
    if (ready > 0)
        ready = collectReady();
    if (ready < 0)
        LOG_ERROR("trk_select failed with errno: %d", errno);
    return ready;
}

bool PollSet::IsReady(int descriptor, Readiness wanted) const {
    const auto found = m_ready.find(descriptor);
    return found != m_ready.end() && (found->second & wanted) != 0;
}

void PollSet::Dismiss(int descriptor) {
    m_ready.erase(descriptor);
}

int PollSet::collectReady() {
    for (const pollfd& entry : m_watched) {
        if ((entry.revents & POLLNVAL) != 0) {
            errno = EBADF;
            return -1;
        }
        // A hang-up or error, which poll reports unasked, counts as all that the entry wanted, so
        // IsReady finds it. Entries for one descriptor merge and count once in the result.
        if (entry.revents != 0)
            m_ready[entry.fd] |= entry.events;
    }
    return static_cast<int>(m_ready.size());
}

}  // namespace zp
