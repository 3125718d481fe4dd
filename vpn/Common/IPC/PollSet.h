#pragma once

#include <poll.h>

#include <cstdint>
#include <map>
#include <vector>

namespace zp {

// The descriptors of one wait. It does for events what trk_select does for its callers, but takes
// descriptors of any number and does not go by the wall clock.
class PollSet {
public:
    enum Readiness : short { Readable = POLLIN, Writable = POLLOUT };

    void Add(int descriptor, Readiness wanted);

    // Returns how many descriptors are ready, 0 when the time is up, or -1 and errno. Signals neither end
    // nor prolong the wait. An empty set just sleeps.
    int Wait(uint32_t milliseconds);

    // What the wait found. A descriptor that has failed or been hung up on is ready too.
    bool IsReady(int descriptor, Readiness wanted) const;
    void Dismiss(int descriptor);

private:
    int collectReady();

    std::vector<pollfd> m_watched;
    std::map<int, int> m_ready;  // descriptor to Readiness bits
};

}  // namespace zp
