// What the test program sends to the system's log.
//
// Where the systemd journal runs, the unified log's entries go there and not to syslog, and the tests
// could not read them back; where no syslog listens, they go nowhere. A test program that runs as root
// therefore hides the journal from itself, and makes a syslog socket of its own where the system has
// none, in a mount namespace of its own, before it starts a thread; its helpers inherit that. One that
// does not run as root skips the tests that read the log where it cannot.
#pragma once

#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace zp::test {

// For main, before anything else.
void PrepareTheSystemLog();

// Why SystemLogOf cannot see the entries, or "" if it can.
std::string WhyTheSystemLogIsOutOfReach();

// What the process writes to syslog while `run` runs, on any thread: one line for each record, as
// "test: text", or "test: [subsystem:category] text" for an entry of the unified log.
std::string SystemLogOf(const std::function<void()>& run);

}  // namespace zp::test

// Skips the rest of a test, from its first check of what the system log received.
#define ZP_SKIP_WHERE_THE_SYSTEM_LOG_IS_OUT_OF_REACH()                                       \
    do {                                                                                     \
        if (const std::string why = ::zp::test::WhyTheSystemLogIsOutOfReach(); !why.empty()) \
            GTEST_SKIP() << why;                                                             \
    } while (false)
