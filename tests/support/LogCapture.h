#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vpn/Common/Logging/AppLog.h"

namespace zp::test {

// Collects what the library logs, on any thread, for as long as it lives. It must be the first user
// of the log, and outlive the others.
class LogCapture {
public:
    struct Line {
        char importance;
        std::string text;
    };

    // `debugLogConfig`, unless empty, is installed first, as in R"({"web_helper": 1})".
    explicit LogCapture(const std::string& debugLogConfig = {});

    // What has been logged since the construction or the last Clear.
    std::vector<Line> Lines() const;
    std::string Text() const;
    void Clear();

    // Whether a line of this importance ('E', 'W', 'I' or 'T') holds `text`.
    bool Has(char importance, std::string_view text) const;

private:
    class Sink;

    Sink* m_sink;  // owned by the log
    std::unique_ptr<CAppLog> m_log;
};

}  // namespace zp::test
