#include <syslog.h>

#include <gmock/gmock.h>

#include <zp/ProductSettings.h>

#include "vpn/Common/Logging/AppleUnifiedLoggingLogger.h"
#include "vpn/Common/Utility/StringUtils.h"

namespace zp::test {
namespace {

using Logging::DebugImportance;
using Logging::Severity;
using testing::ElementsAre;

// The records that `write` sends to the system log, each without the prefix if it has it.
template <typename Write>
std::vector<std::string> RecordsOf(Write write) {
    testing::internal::CaptureStderr();
    openlog("test", LOG_PERROR, LOG_USER);
    write();
    openlog(nullptr, 0, LOG_USER);
    const std::string output =
        CStringUtils::stringReplace(testing::internal::GetCapturedStderr(),
                                    "test: [" + std::string(settings::kLogSubsystem) + ":category] ", "");
    std::vector<std::string> records = CStringUtils::tokenize(output, '\n');
    records.pop_back();
    return records;
}

std::vector<std::string> EntriesFor(const std::string& text, Severity severity = Severity::Debug,
                                    DebugImportance importance = DebugImportance::Trace) {
    return RecordsOf([&] {
        CAppleUnifiedLoggingLogger logger("category");
        EXPECT_EQ(logger.Log(severity, text.c_str(), "name", Logging::MID_UNKNOWN, importance), 0);
    });
}

TEST(UnifiedLogger, ALineBecomesOneEntry) {
    EXPECT_THAT(EntriesFor("one\ntwo %s %n"), ElementsAre("one two %s %n"));
    EXPECT_THAT(EntriesFor(""), ElementsAre());
    CAppleUnifiedLoggingLogger logger("category");
    EXPECT_EQ(logger.Log(Severity::Debug, nullptr, "", Logging::MID_UNKNOWN, DebugImportance::Trace),
              0xFE000002);
}

TEST(UnifiedLogger, CutsLongLinesBetweenWordsWhereItCan) {
    const std::string full(1000, 'a');
    const std::string word(990, 'b');
    EXPECT_THAT(EntriesFor(full), ElementsAre(full));
    EXPECT_THAT(EntriesFor(full + "z"), ElementsAre(full + " -->", "<-- z"));
    EXPECT_THAT(EntriesFor(word + "\n" + full + "z"),
                ElementsAre(word + " -->", "<-- " + full + " -->", "<-- z"));
    EXPECT_THAT(EntriesFor(" " + full), ElementsAre(" -->", "<-- " + full));
}

TEST(UnifiedLogger, TheImportanceDecidesOnlyForDebugLines) {
    const std::tuple<uint64_t, char, int> cases[] = {
        {0, 'T', LOG_CRIT},   {1, 'T', LOG_ERR}, {3, 'T', LOG_ERR},    {4, 'E', LOG_NOTICE},
        {6, 'E', LOG_NOTICE}, {7, 'E', LOG_ERR}, {7, 'W', LOG_NOTICE}, {8, 'E', LOG_ERR},
    };
    for (const auto& [severity, importance, priority] : cases) {
        const int mask = setlogmask(LOG_MASK(priority));
        EXPECT_THAT(EntriesFor("text", Severity{severity}, DebugImportance{importance}), ElementsAre("text"))
            << severity << importance;
        setlogmask(mask);
    }
}

TEST(UnifiedLogger, FallsBackOnTheDefaultLog) {
    const auto write = [] {
        CAppleUnifiedLoggingLogger logger(nullptr);
        logger.Log(Severity::Error, "text", "", Logging::MID_UNKNOWN, DebugImportance::Trace);
    };
    EXPECT_THAT(RecordsOf(write),
                ElementsAre("test: Pellandra Orvanta failed to create custom log object.", "test: text"));
}

}  // namespace
}  // namespace zp::test
