/*
 * Writes debuglogconfig.json into the install folder, constructs a CAppLogCustomConfig, which
 * reads the file as it is built, and compares the level of each component and the lines logged.
 * Errors fall into two kinds. An unknown name or an unexpected number costs only its own entry,
 * while a file that is empty, malformed, too deep or too large leaves all levels at 0.
 */
#include <gmock/gmock.h>

#include "tests/support/LogCapture.h"
#include "tests/support/SmallStack.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestRoot.h"
#include "vpn/Common/Logging/AppLogCustomConfig.h"

namespace zp::test {
namespace {

using testing::Each;
using testing::Pair;

void Install(const std::string& contents) {
    WriteFile(InstallPath("debuglogconfig.json"), contents);
}

TEST(AppLogCustomConfig, NoFileIsNoError) {
    const LogCapture log;
    const CAppLogCustomConfig config;
    EXPECT_EQ(config.GetConfiguration().size(), 25U);
    EXPECT_THAT(config.GetConfiguration(), Each(Pair(testing::_, 0)));
    EXPECT_EQ(log.Lines().size(), 1U);
    EXPECT_TRUE(log.Has('I', "Custom debug logging is disabled."));
    EXPECT_EQ(config.GetComponentName(CUST_LOG_COMPONENT{14}), "unknown");
}

TEST(AppLogCustomConfig, ABadMemberDoesNotSpoilTheOthers) {
    const LogCapture log;
    Install(
        R"({"vpn_saml": 1, "stranger": "x", "web_helper": 2, "web_helper": 7, "vpn_api": -1, "vpn_saml": 3})");
    const CAppLogCustomConfig config;
    // A repeated name takes its last good value, so vpn_saml goes from 1 to 3. The 7 and the -1
    // are out of range and end as 0.
    EXPECT_THAT(config.GetConfiguration(), testing::IsSupersetOf({Pair(9, 3), Pair(11, 0), Pair(13, 0)}));
    EXPECT_TRUE(log.Has('E', "Skipping entry because of unknown component: stranger."));
    EXPECT_TRUE(log.Has('E', "Unexpected value for component \"web_helper\"."));
    EXPECT_TRUE(log.Has('E', "Unexpected value for component \"vpn_api\"."));
    EXPECT_TRUE(log.Has('I', "\nvpn_dtls_mtu : 0\nvpn_saml : 3\n"));
}

TEST(AppLogCustomConfig, ABadFileLeavesEveryLevelAtZero) {
    // In the last case the text is sound JSON, but a string stands where a known component needs a
    // number. That fails the whole file, so the valid vpn_saml before it is lost too, whereas a
    // string under an unknown name does no harm.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"", "is empty or is not readable.", "0xFEDE000A"},
        {"  ", "Failed to parse configuration file (", "0xFEDE0009"},
        {R"({"vpn_saml": 1)", "Failed to parse configuration file (", "0xFEDE0009"},
        {R"({"vpn_saml": 1, "web_helper": "loud"})", "Failed to parse configuration file (", "0xFEDE0009"},
    };
    LogCapture log;
    for (const auto& [contents, complaint, code] : cases) {
        log.Clear();
        Install(contents);
        const CAppLogCustomConfig config;
        EXPECT_THAT(config.GetConfiguration(), Each(Pair(testing::_, 0))) << contents;
        EXPECT_TRUE(log.Has('E', complaint) && log.Has('E', code)) << log.Text();
    }
}

std::string Nested(size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// The reader descends once for each bracket, so a deep enough file would end the process. An unknown
// component's value is never read, and a bracket in a string is no level.
TEST(AppLogCustomConfig, ADeepOrLargeFileIsRefusedWhole) {
    constexpr size_t kLargest = 64 * 1024;
    // The 40 characters left free hold the 27 that the case puts around this string, so the file
    // stays below the size limit and only its brackets are tested.
    const std::string inString = std::string(kLargest - 40, '[');
    // The enclosing object is a level as well: 63 nested arrays make 64 levels and pass, 64 make
    // 65 and fail. The escaped backslash ends its string, so the brackets after it count, while
    // the escaped quote does not, so those after it are text. The object with vpn_saml alone has
    // 15 characters: with kLargest - 15 spaces it is exactly 65536 long and is read, and one more
    // space is too much.
    const std::tuple<std::string, int, const char*> cases[] = {
        {std::string(kLargest, '['), 0, "0xFEDE0009"},
        {R"({"vpn_saml": 1, "x": )" + Nested(64) + "}", 0, "0xFEDE0009"},
        {R"({"vpn_saml": 1, "x": "\\", "y": )" + Nested(64) + "}", 0, "0xFEDE0009"},
        {R"({"vpn_saml": 1, "x": )" + Nested(63) + "}", 1, nullptr},
        {R"({"vpn_saml": 1, "x": "\"[)" + inString + "\"}", 1, nullptr},
        {R"({"vpn_saml": 1})" + std::string(kLargest - 15, ' '), 1, nullptr},
        {R"({"vpn_saml": 1})" + std::string(kLargest - 14, ' '), 0, "0xFEDE000B"},
    };
    LogCapture log;
    for (const auto& [contents, level, code] : cases) {
        log.Clear();
        Install(contents);
        // A C++17 lambda cannot capture a structured binding by name, so both are captured through
        // initializers.
        OnSmallStack([&, &contents = contents, level = level] {
            const CAppLogCustomConfig config;
            EXPECT_EQ(static_cast<int>(config.GetConfiguration().at(CUST_LOG_COMPONENT{9})), level)
                << contents.substr(0, 40);
        });
        if (code) {
            EXPECT_TRUE(log.Has('E', code)) << log.Text();
        }
    }
}

}  // namespace
}  // namespace zp::test
