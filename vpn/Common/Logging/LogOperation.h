// Lines that name the operation a caller called, whichever of its steps writes them.
#pragma once

#include <cstdint>

namespace zp {

// While it lives, the lines that its source writes on this thread name its operation as their function:
// support staff search the log by the names that callers know, not by those of private steps. Lines of
// other sources, such as those of a class that the operation calls, keep their own. Operations nest, and
// the innermost one of a source names its lines.
//
// The front end of the log does the renaming; Log.h's ZP_LOG_OPERATION makes one for the function that
// it is written in. The texts must outlive the object.
class LogOperation {
public:
    LogOperation(const char* source, const char* name, uint32_t line) noexcept;
    LogOperation(const LogOperation&) = delete;
    LogOperation& operator=(const LogOperation&) = delete;
    ~LogOperation();

    const char* Source() const { return m_source; }
    const char* Name() const { return m_name; }
    uint32_t Line() const { return m_line; }

    // What a line that `function` writes in `file` names as its function. `file` may be a base name, as
    // in verbose lines.
    static const char* FunctionOf(const char* file, const char* function) noexcept;

private:
    const char* m_source;
    const char* m_name;
    uint32_t m_line;
    const LogOperation* m_outer;
};

}  // namespace zp
