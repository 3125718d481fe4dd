#include <sys/stat.h>
#include <syslog.h>
#include <systemd/sd-journal.h>

#include <algorithm>
#include <string>

#include "bench/Benchmarks.h"
#include "bench/Comparison.h"
#include "vpn/Common/Logging/AppLog.h"

namespace zp::bench {
namespace {

using Logging::DebugImportance;

// One line is too short to be timed alone, so a run writes so many and gives the mean.
constexpr int kLinesPerRun = 20;
constexpr char kJournalSocket[] = "/run/systemd/journal/socket";

// The line that both sides write.
long LogOneLine() {
    return CAppLog::LogDebugMessage(__func__, __FILE__, __LINE__, DebugImportance::Information,
                                    "Gateway %s answered in %d ms", "vpn.example", 42);
}

// Keeps the text of each line in `text`, and writes nothing.
class KeepingLogger : public ILogger {
public:
    explicit KeepingLogger(std::string& text) : m_text(text) {}

    long Log(Logging::Severity, const char* text, const char*, Logging::MessageID, DebugImportance) override {
        m_text = text;
        return 0;
    }

private:
    std::string& m_text;
};

// What the library sends for the line: one entry, the line breaks made blanks.
std::string TextOfTheLine() {
    Check(!CAppLog::HasLogger(), "a process without a logger");
    std::string text;
    long result = 0;
    {
        // The last CAppLog deletes the logger that it has taken over.
        const CAppLog log(result, "benchmarks", new KeepingLogger(text));
        Check(result == 0 && LogOneLine() == 0 && !text.empty(), "keeping a line");
    }
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

bool JournalRuns() {
    struct stat journal {};
    return stat(kJournalSocket, &journal) == 0 && S_ISSOCK(journal.st_mode);
}

template <typename Write>
Job Lines(Write write) {
    return [write] {
        return TimeOf([&] {
                   for (int line = 0; line < kLinesPerRun; ++line)
                       write();
               }) /
               kLinesPerRun;
    };
}

}  // namespace

void LogLine(benchmark::State& state) {
    const std::string text = TextOfTheLine();
    long result = 0;
    const CAppLog log(result, "benchmarks");
    Check(result == 0, "CAppLog");

    const Job library = Lines([] { Check(LogOneLine() == 0, "CAppLog::LogDebugMessage"); });
    const auto toJournal = [&text] {
        const int sent = sd_journal_send("MESSAGE=%s", text.c_str(), "PRIORITY=%d", LOG_NOTICE, nullptr);
        Check(sent >= 0, "sd_journal_send");
    };
    const auto toSyslog = [&text] { syslog(LOG_NOTICE, "%s", text.c_str()); };
    Compare(state, library, JournalRuns() ? Lines(toJournal) : Lines(toSyslog));
}

}  // namespace zp::bench
