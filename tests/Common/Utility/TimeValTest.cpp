/*
 * Checks the arithmetic, ordering and printing of a time made of seconds and microseconds, and its
 * use as a deadline. A deadline is made by TimeStamp() followed by +=, and GetMsecsRemaining()
 * then gives the wait and a status text.
 */
#include <gmock/gmock.h>

#include "vpn/Common/Utility/TimeVal.h"

namespace zp::test {
namespace {

using testing::FieldsAre;

std::pair<int64_t, int64_t> Fields(const CTimeVal& time) {
    return {time.tv_sec, time.tv_usec};
}

TEST(TimeVal, SumsCarryAndSaturate) {
    EXPECT_THAT(Fields(CTimeVal(5, 600000) += {1, 400000}), FieldsAre(7, 0));
    EXPECT_THAT(Fields(CTimeVal(5, 600000) += {1, 500000}), FieldsAre(7, 100000));
    EXPECT_THAT(Fields(CTimeVal(INT64_MAX - 1, 0) += {5, 0}), FieldsAre(INT64_MAX, 0));
    // The microseconds still carry, 999999 + 2 giving 1 and one more second, but the seconds stay
    // at the maximum.
    EXPECT_THAT(Fields(CTimeVal(0, 999999) += {INT64_MAX, 2}), FieldsAre(INT64_MAX, 1));
}

TEST(TimeVal, DifferencesBorrowAndStopAtZero) {
    EXPECT_THAT(Fields(CTimeVal(3, 0) -= {2, 999999}), FieldsAre(0, 1));
    EXPECT_THAT(Fields(CTimeVal(3, 0) -= {3, 0}), FieldsAre(0, 0));
    EXPECT_THAT(Fields(CTimeVal(1, 5) -= {2, 0}), FieldsAre(0, 0));
    EXPECT_EQ(CTimeVal(1, 1).CompareTime({1, 2}), -1);
    EXPECT_EQ(CTimeVal(2, 1).CompareTime({1, 2}), 1);
}

TEST(TimeVal, ServesAsADeadline) {
    std::string status;
    CTimeVal deadline;
    EXPECT_EQ(deadline.GetMsecsRemaining(status), 0xFFFFFFFF);
    EXPECT_EQ(status, "not running");

    ASSERT_EQ(deadline.TimeStamp(), 0);
    deadline += {100, 0};
    // The bounds leave room for a slow machine below and for rounding up by one above.
    EXPECT_THAT(deadline.GetMsecsRemaining(status),
                testing::AllOf(testing::Gt(50000U), testing::Le(100001U)));
    EXPECT_EQ(status, "not done");

    deadline -= {101, 0};
    EXPECT_EQ(deadline.GetMsecsRemaining(status), 0U);
    EXPECT_EQ(status, "already expired");
}

// 32 bits of milliseconds are 49.7 days, and all bits set mean no deadline.
TEST(TimeVal, AFarDeadlineIsTheLongestWait) {
    const auto remaining = [](const CTimeVal& ahead) {
        CTimeVal deadline;
        deadline.TimeStamp();
        deadline += ahead;
        std::string status;
        const uint32_t milliseconds = deadline.GetMsecsRemaining(status);
        EXPECT_EQ(status, "not done");
        return milliseconds;
    };
    // 50 days are 4320000000 ms, more than 32 bits hold, so the result stops one short of all bits
    // set.
    EXPECT_EQ(remaining({50 * 86400, 0}), 0xFFFFFFFEU);
    EXPECT_EQ(remaining({INT64_MAX, 0}), 0xFFFFFFFEU);
    // 4294967.295 s is 4294967295 ms, exactly the value reserved for no deadline, so it has to be
    // lowered too.
    EXPECT_THAT(remaining({4294967, 295000}),
                testing::AllOf(testing::Gt(0xFFFF0000U), testing::Le(0xFFFFFFFEU)));
    EXPECT_THAT(remaining({4294967, 0}), testing::AllOf(testing::Gt(4294957000U), testing::Le(4294967001U)));
}

TEST(TimeVal, PrintsDaysToMilliseconds) {
    // The 999 microseconds beyond 500 ms are cut off, not rounded.
    EXPECT_EQ(CTimeVal(12 * 86400 + 3600 + 120 + 3, 500999).ToString(), "12:01:02:03.500");
    EXPECT_EQ(CTimeVal(0, 1000).ToString(), "0:00:00:00.001");
}

}  // namespace
}  // namespace zp::test
