/*
 * Hands the log a sink that keeps every line under a mutex, since lines may come from any thread.
 * Text and Has work on the copy that Lines takes, so they hold no lock while they search or join.
 */
#include "tests/support/LogCapture.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "tests/support/TestFiles.h"
#include "tests/support/TestRoot.h"

namespace zp::test {

class LogCapture::Sink : public ILogger {
public:
    long Log(Logging::Severity, const char* text, const char*, Logging::MessageID,
             Logging::DebugImportance importance) override {
        const std::lock_guard lock(mutex);
        // The importance has its letter as its value, which is what Has compares.
        lines.push_back({static_cast<char>(importance), text});
        return 0;
    }

    std::mutex mutex;
    std::vector<Line> lines;
};

LogCapture::LogCapture(const std::string& debugLogConfig) {
    if (CAppLog::HasLogger())
        throw std::logic_error("the log has a user already");
    // Written before the log is made, so that the file is there when it starts.
    if (!debugLogConfig.empty())
        WriteFile(InstallPath("debuglogconfig.json"), debugLogConfig);
    long result = 0;
    m_sink = new Sink;
    m_log = std::make_unique<CAppLog>(result, "test", m_sink);
    // Drops whatever the log wrote while it was being set up.
    Clear();
}

std::vector<LogCapture::Line> LogCapture::Lines() const {
    const std::lock_guard lock(m_sink->mutex);
    return m_sink->lines;
}

std::string LogCapture::Text() const {
    std::string text;
    for (const Line& line : Lines())
        text += line.text + "\n";
    return text;
}

void LogCapture::Clear() {
    const std::lock_guard lock(m_sink->mutex);
    m_sink->lines.clear();
}

bool LogCapture::Has(char importance, std::string_view text) const {
    const std::vector<Line> lines = Lines();
    // One line must meet both conditions.
    return std::any_of(lines.begin(), lines.end(), [&](const Line& line) {
        return line.importance == importance && line.text.find(text) != std::string::npos;
    });
}

}  // namespace zp::test
