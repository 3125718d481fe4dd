/*
 * Checks the table of log messages: which ranges of ids exist, that an id finds the message
 * defined for it, and that logging by id writes that message's text. The look-ups go through one
 * helper that gives the name of the message found, where "UNKNOWN" stands for an id outside the
 * ranges.
 */
#include <gmock/gmock.h>

#include "tests/support/LogCapture.h"
#include "vpn/Common/Logging/LoggingMessages.h"

namespace zp::test {
namespace {

const char* NameOf(size_t id) {
    return CLoggingMessages::GetLogMessage(static_cast<Logging::MessageID>(id))->name;
}

TEST(LoggingMessages, TheRangesAreThoseThatOtherComponentsKnow) {
    const std::vector<std::pair<uint32_t, size_t>> expected = {
        {0, 4},    {101, 3},   {201, 3},   {301, 3},   {400, 6},  {2000, 162}, {3000, 38},
        {4000, 2}, {5000, 23}, {5900, 23}, {6100, 18}, {6200, 7}, {6300, 1},   {7000, 8}};
    size_t count = 0;
    const CLoggingMessages::Range* ranges = CLoggingMessages::getTables(count);
    ASSERT_EQ(count, expected.size());
    for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(std::pair(ranges[i].firstId, ranges[i].count), expected[i]);
        // The ids on both sides of a range must be unknown: {101, 3} covers 101 to 103, so 100 and
        // 104 have no message. For the range that starts at 0 the subtraction wraps round to the
        // largest value.
        EXPECT_STREQ(NameOf(ranges[i].firstId - 1), "UNKNOWN");
        EXPECT_STREQ(NameOf(ranges[i].firstId + ranges[i].count), "UNKNOWN");
    }
    // This call overwrites count, so it has to come after the loop that depends on it.
    EXPECT_EQ(get_message_set_6300(count),
              CLoggingMessages::GetLogMessage(Logging::MID_PHONEHOME_CONFIG_INFO));
    EXPECT_EQ(count, 1U);
}

// A look-up goes by position, so a gap in the table would shift every message after it.
TEST(LoggingMessages, EveryIdFindsItsOwnMessage) {
    // MESSAGE keeps just the id and the name as text, so a message added to the definition file is
    // checked without a change here.
    const std::pair<uint32_t, const char*> messages[] = {
#define MESSAGE_SET(first)
#define MESSAGE(id, name, severity, format) {id, #name},
#define END_MESSAGE_SET()
#include "vpn/Common/Logging/LoggingMessages.def"
    };
    for (const auto& [id, name] : messages)
        EXPECT_STREQ(NameOf(id), name);
}

TEST(LoggingMessages, AreLoggedByIdAndAnUnknownOneIsEmpty) {
    const LogCapture log;
    CAppLog::LogMessage(Logging::MessageID{6202}, "expired");
    EXPECT_TRUE(log.Has('T', "Server certificate validation failed with the following errors: expired"));
    // The range from 7000 holds 8 messages, so 7008 is the first id past its end. A line is still
    // written, but the argument is dropped.
    CAppLog::LogMessage(Logging::MessageID{7008}, "ignored");
    EXPECT_EQ(log.Lines().back().text, "");
}

}  // namespace
}  // namespace zp::test
