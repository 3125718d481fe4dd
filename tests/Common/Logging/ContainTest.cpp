// zp::Contain: what a body throws becomes one line and the failure result, whatever it throws.
#include <stdexcept>

#include <gmock/gmock.h>

#include "tests/support/LogCapture.h"
#include "vpn/Common/Logging/Log.h"

namespace zp::test {
namespace {

using testing::HasSubstr;
using testing::IsEmpty;

TEST(Contain, TurnsWhatIsThrownIntoOneLineAndTheFailure) {
    const struct {
        void (*body)();
        const char* line;  // null: none
        int result;
    } kCases[] = {
        {[] {}, nullptr, 0},
        {[] { throw std::runtime_error("no more handles"); }, "Thread went wrong - no more handles", -1},
        {[] { throw 7; }, "Thread went wrong - unknown", -1},
    };
    for (const auto& each : kCases) {
        LogCapture log;
        // The bodies are plain function pointers that return nothing, so this lambda supplies the
        // 0 for one that finishes; -1 can then come only from the failure argument.
        const int result = Contain(LogPlace{ZP_LOG_PLACE}, "Thread went wrong - %s", -1, [&] {
            each.body();
            return 0;
        });
        EXPECT_EQ(result, each.result);
        if (each.line) {
            ASSERT_EQ(log.Lines().size(), 1U) << log.Text();
            EXPECT_TRUE(log.Has('E', each.line)) << log.Text();
            // The place is made in the test itself, outside the lambda, and gtest names the method
            // behind a TEST TestBody.
            EXPECT_THAT(log.Text(),
                        HasSubstr("Function: TestBody\nFile: tests/Common/Logging/ContainTest.cpp"));
        } else {
            EXPECT_THAT(log.Lines(), IsEmpty());
        }
    }
}

TEST(Contain, WritesAtThePlaceGivenAndNothingWithoutAMessage) {
    LogCapture log;
    // A null message turns off the line but not the containment. The lambda declares its result
    // because a body that only throws would be deduced as returning void.
    EXPECT_EQ(Contain(LogPlace{ZP_LOG_PLACE}, nullptr, 5L, []() -> long { throw 7; }), 5L);
    EXPECT_THAT(log.Lines(), IsEmpty());

    // A place filled in by hand is written as it stands, so the line need not name the code that
    // called Contain.
    const LogPlace start{"Start", "vpn/WebHelper/Plugin/Start.cpp", 12};
    EXPECT_FALSE(Contain(start, kCaughtException, false, []() -> bool { throw std::bad_alloc(); }));
    EXPECT_THAT(log.Text(), HasSubstr("Function: Start\nFile: vpn/WebHelper/Plugin/Start.cpp\nLine: 12\n"
                                      "Caught exception - std::bad_alloc"));
}

}  // namespace
}  // namespace zp::test
