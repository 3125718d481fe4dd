// How the library's own code logs. The macros supply the function, the file and the line.
//
//     if (!leaf)
//         return LOG_FAILURE("d2i_X509", CERTIFICATE_ERROR_PROVIDER_ERROR);
//     RETURN_IF_FAILED("CSignFile::Open", file.Open(path), "File (%s)", path);
//     if (!path)
//         return FAIL_WITH(GLOBAL_ERROR_BAD_PARAMETER, "Invalid file name");
#pragma once

#include <cerrno>
#include <exception>
#include <utility>

#include "vpn/Common/Logging/AppLog.h"
#include "vpn/Common/Logging/LogOperation.h"
#include "vpn/Common/Logging/ResultCodes.h"

// A line names the file that holds its code, relative to the repository: a header's own name for the code
// of a header, whichever file includes it.
#define ZP_LOG_PLACE __func__, __FILE__, __LINE__
#define ZP_LOG_SITE(importance) ZP_LOG_PLACE, Logging::DebugImportance::importance

// A plain line: (format, ...).
#define LOG_ERROR(...) CAppLog::LogDebugMessage(ZP_LOG_SITE(Error), __VA_ARGS__)
#define LOG_WARN(...) CAppLog::LogDebugMessage(ZP_LOG_SITE(Warning), __VA_ARGS__)
#define LOG_NOTE(...) CAppLog::LogDebugMessage(ZP_LOG_SITE(Information), __VA_ARGS__)
#define LOG_TRACE(...) CAppLog::LogDebugMessage(ZP_LOG_SITE(Trace), __VA_ARGS__)

// An error line, then `code` as the expression's value.
#define FAIL_WITH(code, ...) (LOG_ERROR(__VA_ARGS__), (code))

// A callee failed: (invoked function, code) or (invoked function, code, format, ...). The
// expression's value is the code.
#define LOG_FAILURE(...) zp::FailureLine{ZP_LOG_SITE(Error)}(__VA_ARGS__)
#define WARN_FAILURE(...) zp::FailureLine{ZP_LOG_SITE(Warning)}(__VA_ARGS__)
#define NOTE_FAILURE(...) zp::FailureLine{ZP_LOG_SITE(Information)}(__VA_ARGS__)

// LOG_FAILURE with a description in place of the code's own text: (description, invoked function, ...).
#define LOG_DESCRIBED_FAILURE(description, ...) zp::FailureLine{ZP_LOG_SITE(Error), description}(__VA_ARGS__)

// Makes the call; a code other than 0 is logged and returned. A format and its arguments may follow.
#define RETURN_IF_FAILED(invoked, call, ...)                         \
    do {                                                             \
        if (const long failureCode = (call))                         \
            return LOG_FAILURE(invoked, failureCode, ##__VA_ARGS__); \
    } while (false)

// The same without a line, for a step that has logged its own failure.
#define PROPAGATE_FAILURE(call)              \
    do {                                     \
        if (const long failureCode = (call)) \
            return failureCode;              \
    } while (false)

// A line that an administrator can switch on; its arguments are evaluated only then. As in
// LOG_VERBOSE(CUST_LOG_WEB_HELPER, CUST_LOG_LEVEL_1, Information, "browserPath: %s", path).
#define LOG_VERBOSE(component, level, importance, ...)                                                \
    do {                                                                                              \
        const std::string verboseComponent = CAppLog::IsLogVerboseMessage(component, level);          \
        if (!verboseComponent.empty())                                                                \
            CAppLog::LogVerboseMessage(__func__, zp::BaseName(__FILE__), __LINE__,                    \
                                       Logging::DebugImportance::importance, verboseComponent, level, \
                                       __VA_ARGS__);                                                  \
    } while (false)

// The operation that the function that it is written in stands for, until the end of the scope that
// holds it: `const zp::LogOperation operation = ZP_LOG_OPERATION;`.
#define ZP_LOG_OPERATION zp::LogOperation(__FILE__, __func__, __LINE__)

namespace zp {

constexpr const char* BaseName(const char* path) {
    const char* name = path;
    for (const char* each = path; *each; ++each) {
        if (*each == '/')
            name = each + 1;
    }
    return name;
}

// Where a line is written: {ZP_LOG_PLACE}, or where an operation is.
struct LogPlace {
    const char* function;
    const char* file;
    uint32_t line;

    static LogPlace Of(const LogOperation& operation) {
        return {operation.Name(), operation.Source(), operation.Line()};
    }
};

// What an entry point's exception becomes, unless the entry point says otherwise.
inline constexpr char kCaughtException[] = "Caught exception - %s";

// Runs `body` and returns what it returns. What it throws makes `failure` the result, and one error line
// at `place`: `message` with the exception's text, or "unknown" for what is no std::exception, in place
// of its one %s. No exception leaves an entry point or a thread. A null `message` writes nothing, for the
// log's own calls.
template <typename Result, typename Body>
Result Contain(const LogPlace& place, const char* message, Result failure, Body&& body) noexcept {
    // Within the handler: the exception's text goes with it.
    const auto writeLine = [&](const char* text) {
        if (message)
            CAppLog::LogDebugMessage(place.function, place.file, place.line, Logging::DebugImportance::Error,
                                     message, text);
    };
    try {
        return body();
    } catch (const std::exception& exception) {
        writeLine(exception.what());
    } catch (...) {
        writeLine("unknown");
    }
    return failure;
}

// The same at the place of the operation that names the lines of `body`, which may be a lambda, whose
// own lines would otherwise name it "operator()".
template <typename Result, typename Body>
Result Contain(const LogOperation& operation, const char* message, Result failure, Body&& body) noexcept {
    return Contain(LogPlace::Of(operation), message, failure, std::forward<Body>(body));
}

// What the failure macros expand to.
struct FailureLine {
    const char* function;
    const char* file;
    uint32_t line;
    Logging::DebugImportance importance;
    const char* description = nullptr;

    long operator()(const char* invoked, long code) const {
        CAppLog::LogReturnCode(function, file, line, importance, invoked, static_cast<uint32_t>(code),
                               description, nullptr);
        return code;
    }

    ZP_PRINTF(4, 5) long operator()(const char* invoked, long code, const char* format, ...) const {
        char text[CAppLog::kLongestText + 1];
        va_list arguments;
        va_start(arguments, format);
        CAppLog::getFormattedMessage(format, arguments, text, sizeof text);
        va_end(arguments);
        CAppLog::LogReturnCode(function, file, line, importance, invoked, static_cast<uint32_t>(code),
                               description, "%s", text);
        return code;
    }
};

}  // namespace zp
