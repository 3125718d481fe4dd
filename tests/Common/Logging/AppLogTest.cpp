/*
 * Drives the logging macros and the CAppLog objects behind them, from the text of a single line to
 * the life of the logger. All CAppLog objects share one process-wide logger: the first one
 * installs it, UpdateLogger replaces it and the last one to go removes it. Most tests read the
 * lines back through a LogCapture, which must be alive while they are written. The threaded tests
 * change the logger while other threads are inside it or about to enter it.
 */
#include <syslog.h>

#include <atomic>
#include <functional>
#include <future>
#include <list>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gmock/gmock.h>

#include "tests/support/LogCapture.h"
#include "vpn/Common/Logging/AppLog.h"
#include "vpn/Common/Logging/Log.h"
#include "vpn/Common/SignFile.h"
#include "vpn/Common/Utility/sysutils.h"

namespace zp::test {
namespace {

using testing::EndsWith;
using testing::MatchesRegex;

// With outcome 0 the macro falls through to the return below; otherwise it logs the failure, with
// this function's name in it, and returns the outcome unchanged.
long OpenTheVault(long outcome) {
    RETURN_IF_FAILED("CVault::Open", outcome, "door %d", 7);
    return 0;
}

TEST(AppLog, AFailureIsOneLineWithItsPlaceAndItsName) {
    const LogCapture log;
    EXPECT_EQ(OpenTheVault(0), 0);
    EXPECT_EQ(OpenTheVault(PROCESS_API_ERROR_BAD_PARAMETER), 0xFE2B0002);

    ASSERT_EQ(log.Lines().size(), 1U);
    EXPECT_EQ(log.Lines()[0].importance, 'E');
    // The same code appears twice, as a signed 32-bit number and in hex: 0xFE2B0002 is 4264230914,
    // and less 2^32 that is -30736382. The line number is left open so that edits above do not
    // break the test.
    EXPECT_THAT(
        log.Lines()[0].text,
        MatchesRegex("Function: OpenTheVault\nFile: tests/Common/Logging/AppLogTest.cpp\nLine: [0-9]+\n"
                     "Invoked Function: CVault::Open\nReturn Code: -30736382 \\(0xFE2B0002\\)\n"
                     "Description: PROCESS_API_ERROR_BAD_PARAMETER\ndoor 7"));
}

TEST(AppLog, DescribesEveryKindOfCode) {
    // Small codes are described as errno values, the others by the family in their upper half.
    // 0xFE2B0002 has a name of its own, but 0xFE2B7777 has none, so it gets the UNKNOWN name of
    // the 0xFE2B family.
    const std::pair<long, std::string> cases[] = {
        {0, "unknown"},
        {ENOENT, "No such file or directory"},
        {0x7FFFFFF, "Unknown error 134217727"},
        {0xFE000009, "GLOBAL_ERROR_UNEXPECTED"},
        {0xFE01000C, "EVENT_ERROR_WAIT_TIMEOUT:A wait on an event or a list of events timed out."},
        {0xFE210044, "CERTIFICATE_ERROR_UNKNOWN"},
        {0xFE2B7777, "PROCESS_API_ERROR_UNKNOWN"},
        {0xFE43000A, "FILEWATCHER_ERROR_UNKNOWN"},
        {0xFE6F0003, "DUMMY_ERROR_NOT_IMPLEMENTED"},
        {0xFEFF0002, "MTUADJUSTMENTCACHE_ERROR_BAD_PARAMETER"},
        {0xFF08000B, "VERIFYTEMPLATEIDENTIFIER_ERROR_FAILED_MATCH:An error detailing a match failed"},
    };
    LogCapture log;
    for (const auto& [code, description] : cases) {
        log.Clear();
        LOG_FAILURE("callee", code);
        EXPECT_THAT(log.Text(), EndsWith("\nDescription: " + description + "\n\n"));
    }
    EXPECT_EQ(VERIFYTEMPLATEIDENTIFIER_ERROR_FAILED_MATCH, 0xFF08000B);
}

TEST(AppLog, TheCallersTextsCanTakeTheDescriptionsPlace) {
    LogCapture log;
    // Code 0 has no description, so the caller's text moves up into that place. For a code that
    // has one, as in the test of a single failure, the text follows on its own line.
    LOG_FAILURE("callee", 0, "went %s", "wrong");
    EXPECT_THAT(log.Text(), EndsWith("Description: went wrong\n\n"));
    LOG_DESCRIBED_FAILURE("my words", "callee", ENOENT, "more");
    EXPECT_THAT(log.Text(), EndsWith("Description: my words\nmore\n"));
}

TEST(AppLog, CutsLongTexts) {
    const LogCapture log;
    LOG_NOTE("%s", std::string(5000, 'x').c_str());
    // The line break in front of the 2048 characters makes the length exact: with even one more x
    // the match would fail.
    EXPECT_THAT(log.Text(), EndsWith("\n" + std::string(2048, 'x') + "\n"));
}

TEST(AppLog, TheFirstUserChoosesTheLoggerAndTheLastRemovesIt) {
    EXPECT_EQ(CAppLog::UpdateLogger("other"), 0xFE00000A);
    // With no logger a line is dropped without an error, whereas UpdateLogger fails. Both checks
    // need a moment at which no CAppLog exists.
    EXPECT_EQ(LOG_ERROR("dropped"), 0);
    {
        const LogCapture log;
        const size_t captureType = CAppLog::GetLoggerTypeId();
        {
            long result = -1;
            // A second user joins the logger that is already there, and its end must not take that
            // logger away from the first.
            const CAppLog second(result, "second");
            EXPECT_EQ(result, 0);
        }
        LOG_WARN("still here");
        EXPECT_TRUE(log.Has('W', "still here"));

        EXPECT_EQ(CAppLog::UpdateLogger("other"), 0);
        EXPECT_NE(CAppLog::GetLoggerTypeId(), captureType);
    }
    EXPECT_FALSE(CAppLog::HasLogger());
    EXPECT_EQ(CAppLog::GetLoggerTypeId(), 0U);
}

TEST(AppLog, VerboseLinesFollowTheConfiguredLevels) {
    const LogCapture log(R"({"web_helper": 1, "certificate": 3})");
    LOG_VERBOSE(CUST_LOG_WEB_HELPER, CUST_LOG_LEVEL_1, Information, "wanted");
    // A line is written if its level is no higher than the component's: web_helper stands at 1, so
    // level 1 passes and level 2 does not. A line at level OFF is not written whatever the
    // component's level.
    LOG_VERBOSE(CUST_LOG_WEB_HELPER, CUST_LOG_LEVEL_2, Information, "too fine");
    LOG_VERBOSE(CUST_LOG_WEB_HELPER, CUST_LOG_LEVEL_OFF, Information, "never");
    LOG_VERBOSE(CUST_LOG_VPN_SAML, CUST_LOG_LEVEL_1, Information, "off");

    EXPECT_THAT(log.Text(),
                MatchesRegex("\\[CLL=1]\\[web_helper] AppLogTest.cpp:[0-9]+\\(TestBody\\) wanted\n"));
    // Of the components given, those whose level reaches the one asked for are named, in the order
    // given. vpn_saml is not configured and drops out.
    EXPECT_EQ(CAppLog::IsLogAggVerboseMessage({CUST_LOG_CERTIFICATE, CUST_LOG_VPN_SAML, CUST_LOG_WEB_HELPER},
                                              CUST_LOG_LEVEL_1),
              "certificate web_helper");
}

// Tells when it is deleted, and holds the line "held" until the test lets it go.
class HoldingLogger : public ILogger {
public:
    // The flag and the promise are held by reference, so both must outlive the logger, which may
    // be deleted later than the CAppLog that was given it.
    HoldingLogger(std::atomic<bool>& gone, std::promise<void>& entered, std::shared_future<void> release)
        : m_gone(gone), m_entered(entered), m_release(std::move(release)) {}
    ~HoldingLogger() override { m_gone = true; }

    long Log(Logging::Severity, const char* text, const char*, Logging::MessageID,
             Logging::DebugImportance) override {
        // The message follows a header, hence the line break in the search. A logger can take only
        // one such line, because setting the promise a second time would throw.
        if (std::string_view(text).find("\nheld") != std::string_view::npos) {
            m_entered.set_value();
            m_release.wait();
        }
        return 0;
    }

private:
    std::atomic<bool>& m_gone;
    std::promise<void>& m_entered;
    std::shared_future<void> m_release;
};

// Whether `end`, which replaces or removes the logger, leaves it to the line that is inside it.
void ExpectTheLoggerToOutliveItsLine(const std::function<void(std::unique_ptr<CAppLog>&)>& end) {
    // Declared before the CAppLog, and so destroyed after it, because the logger refers to them
    // until it is deleted.
    std::atomic<bool> gone{false};
    std::promise<void> entered;
    std::promise<void> release;
    long result = 0;
    auto log = std::make_unique<CAppLog>(result, "test",
                                         new HoldingLogger(gone, entered, release.get_future().share()));
    std::thread line([] { LOG_NOTE("held"); });
    // Without this wait the logger could be replaced or removed before the line had reached it,
    // and nothing would be tested.
    entered.get_future().wait();

    // The line is still blocked inside the logger and is released only further down, so a change
    // that waited for it to finish would hang here.
    end(log);
    EXPECT_FALSE(gone);
    release.set_value();
    line.join();
    // The end of the line does not delete the logger either; that is left to the next change.
    EXPECT_FALSE(gone);

    // The next change after the line frees it.
    if (log)
        log.reset();
    else
        log = std::make_unique<CAppLog>(result, "test");
    EXPECT_TRUE(gone);
}

TEST(AppLog, ALoggerThatIsReplacedOrRemovedOutlivesTheLineInsideIt) {
    // The mask holds for the whole process, so the former one is kept and put back at the end.
    const int mask = setlogmask(LOG_MASK(LOG_EMERG));
    ExpectTheLoggerToOutliveItsLine(
        [](std::unique_ptr<CAppLog>&) { EXPECT_EQ(CAppLog::UpdateLogger("x"), 0); });
    ExpectTheLoggerToOutliveItsLine([](std::unique_ptr<CAppLog>& log) { log.reset(); });
    setlogmask(mask);
}

// Threads of the host and the plug-in's own cannot know when the logger changes.
TEST(AppLog, LinesGoOnWhileAnotherThreadReplacesTheLoggerOrRemovesIt) {
    const int mask = setlogmask(LOG_MASK(LOG_EMERG));  // the unified log writes nothing
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    // The threads start before there is a CAppLog and go on between the rounds, so their lines
    // also meet the state without a logger.
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&stop] {
            while (!stop) {
                LOG_NOTE("line");
                LOG_VERBOSE(CUST_LOG_WEB_HELPER, CUST_LOG_LEVEL_1, Information, "verbose");
            }
        });
    }
    // Each round installs a logger, replaces it ten times and removes it, which makes 200
    // replacements and 20 removals under load.
    for (int round = 0; round < 20; ++round) {
        long result = 0;
        const CAppLog log(result, "test");
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(CAppLog::UpdateLogger("test"), 0);
    }
    // Must come before the joins, since the threads loop until they see it.
    stop = true;
    for (std::thread& thread : threads)
        thread.join();
    setlogmask(mask);
}

// Support staff search by the names that a caller knows, whichever file of a class holds the code.
TEST(AppLog, ALineOfAClassInSeveralFilesNamesItsMainSourceAndTheOperation) {
    std::list<std::string> lines;
    const struct {
        std::function<bool()> call;
        std::string function;
        std::string file;
    } cases[] = {
        {[&] { return SysUtils::ReadTextFile("", lines); }, "ReadTextFile",
         "vpn/Common/Utility/sysutils.cpp"},
        {[] { return CSignFile::IsBashFile(nullptr); }, "IsBashFile", "vpn/Common/SignFile.cpp"},
    };
    LogCapture log;
    for (const auto& each : cases) {
        log.Clear();
        EXPECT_FALSE(each.call());
        // The match is on the start of the whole log, so it relies on the log having been cleared
        // for each case.
        EXPECT_THAT(log.Text(),
                    testing::StartsWith("Function: " + each.function + "\nFile: " + each.file + "\n"));
    }
}

}  // namespace
}  // namespace zp::test
