#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>

#include <os/log.h>

struct os_log_s {
    char prefix[256];
};

namespace {

constexpr size_t kLongestEntry = 1024;

os_log_s s_defaultLog{};

int PriorityOf(os_log_type_t type) {
    switch (type) {
    case OS_LOG_TYPE_FAULT:
        return LOG_CRIT;
    case OS_LOG_TYPE_ERROR:
        return LOG_ERR;
    default:
        return LOG_NOTICE;
    }
}

std::string WithoutAnnotations(std::string format) {
    constexpr std::string_view kPublic = "%{public}";
    for (size_t at = format.find(kPublic); at != std::string::npos; at = format.find(kPublic, at + 1))
        format.erase(at + 1, kPublic.size() - 1);
    return format;
}

ZP_PRINTF(3, 0) void Write(os_log_t log, os_log_type_t type, const char* format, va_list arguments) {
    char text[kLongestEntry + 1];
    if (vsnprintf(text, sizeof text, format, arguments) >= 0)
        syslog(PriorityOf(type), "%s%s", log->prefix, text);
}

}  // namespace

os_log_s* const OS_LOG_DEFAULT = &s_defaultLog;

os_log_t os_log_create(const char* subsystem, const char* category) {
    os_log_t log = subsystem && category ? new (std::nothrow) os_log_s{} : nullptr;
    if (log)
        snprintf(log->prefix, sizeof log->prefix, "[%s:%s] ", subsystem, category);
    return log;
}

void os_release(os_log_t log) {
    if (log != OS_LOG_DEFAULT)
        delete log;
}

bool os_log_type_enabled(os_log_t log, os_log_type_t type) {
    return log && (setlogmask(0) & LOG_MASK(PriorityOf(type))) != 0;
}

void os_log_with_type(os_log_t log, os_log_type_t type, const char* format, ...) {
    if (!log || !format)
        return;
    const std::string plainFormat = WithoutAnnotations(format);
    va_list arguments;
    va_start(arguments, format);
    Write(log, type, plainFormat.c_str(), arguments);
    va_end(arguments);
}
