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

#include "vpn/Common/Logging/AppLog.h"
#include "vpn/Common/Logging/LogOperation.h"
#include "vpn/Common/Logging/ResultCodes.h"

// A line names its class's main source. A file that holds only part of a class, or whose lines are filed
// with another class's, names that source before its first include:
//
//     #define ZP_LOG_SOURCE "vpn/Common/Utility/sysutils.cpp"
//
// The line stays that of the file that holds the code. Code in a header names the header, whichever file
// includes it.
#ifdef ZP_LOG_SOURCE
#define ZP_LOG_FILE ::zp::LogFile(__INCLUDE_LEVEL__, ZP_LOG_SOURCE, __FILE__)
#else
#define ZP_LOG_FILE __FILE__
#endif

#define ZP_LOG_PLACE __func__, ZP_LOG_FILE, __LINE__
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
            CAppLog::LogVerboseMessage(__func__, zp::BaseName(ZP_LOG_FILE), __LINE__,                 \
                                       Logging::DebugImportance::importance, verboseComponent, level, \
                                       __VA_ARGS__);                                                  \
    } while (false)

// The operation that the function that it is written in stands for, until the end of the scope that
// holds it: `const zp::LogOperation operation = ZP_LOG_OPERATION;`.
#define ZP_LOG_OPERATION zp::LogOperation(ZP_LOG_FILE, __func__, __LINE__)

namespace zp {

// What ZP_LOG_FILE names: the declared source for the code of the file itself, and a header's own name for
// the code of a header. A function rather than a conditional, whose arms are alike in a file that declares
// itself its own source.
constexpr const char* LogFile(int includeLevel, const char* source, const char* file) {
    return includeLevel == 0 ? source : file;
}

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

// Runs `body` and returns what it returns. What it throws becomes one line at `place`, and `failure`
// the result: no exception leaves an entry point or a thread.
template <typename Result, typename Body>
Result Contain(const LogPlace& place, Result failure, Body&& body) noexcept {
    try {
        return body();
    } catch (const std::exception& exception) {
        CAppLog::LogDebugMessage(place.function, place.file, place.line, Logging::DebugImportance::Error,
                                 "Caught exception - %s", exception.what());
    } catch (...) {
        CAppLog::LogDebugMessage(place.function, place.file, place.line, Logging::DebugImportance::Error,
                                 "Caught an exception of unknown type");
    }
    return failure;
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
