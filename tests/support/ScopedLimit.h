#pragma once

#include <sys/resource.h>

namespace zp::test {

// Changes one of the process's soft resource limits for as long as it lives.
class ScopedLimit {
public:
    ScopedLimit(int resource, rlim_t value) : m_resource(resource) {
        getrlimit(resource, &m_previous);
        const rlimit limit{value, m_previous.rlim_max};
        m_applied = setrlimit(resource, &limit) == 0;
    }
    ScopedLimit(const ScopedLimit&) = delete;
    ScopedLimit& operator=(const ScopedLimit&) = delete;
    ~ScopedLimit() { setrlimit(m_resource, &m_previous); }

    // False if the hard limit is lower.
    explicit operator bool() const { return m_applied; }

private:
    int m_resource;
    rlimit m_previous{};
    bool m_applied;
};

}  // namespace zp::test
