#pragma once

#include <csignal>

#include "tests/support/ScopedLimit.h"

namespace zp::test {

// While it lives, a write that would make a file longer than `bytes` fails half-way, as on a full disk.
// That holds for the test's own output too, so check results after its end.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) : m_limit(RLIMIT_FSIZE, bytes) {}
    ~FileSizeLimit() { std::signal(SIGXFSZ, m_usualHandler); }

private:
    void (*m_usualHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
    ScopedLimit m_limit;
};

}  // namespace zp::test
