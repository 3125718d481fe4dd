#include <sys/stat.h>
#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>

// The journal's own record of where in the library an entry was made would name this file, always.
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>

#include <os/log.h>

struct os_log_s {
    char subsystem[128];
    char category[128];
    char prefix[260];  // "[subsystem:category] ", for syslog, which has no fields
};

namespace {

constexpr size_t kLongestEntry = 1024;
constexpr char kJournalSocket[] = "/run/systemd/journal/socket";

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

// False where no journal takes the entry: it does not run here, or it refused. Sending alone would not
// tell, for a journal that is not there swallows entries without a word.
bool SendToJournal(os_log_t log, int priority, const char* text) {
    struct stat journal {};
    if (stat(kJournalSocket, &journal) != 0 || !S_ISSOCK(journal.st_mode))
        return false;
    if (log == OS_LOG_DEFAULT)
        return sd_journal_send("MESSAGE=%s", text, "PRIORITY=%d", priority, nullptr) >= 0;
    return sd_journal_send("MESSAGE=%s", text, "PRIORITY=%d", priority, "ORVANTA_SUBSYSTEM=%s",
                           log->subsystem, "ORVANTA_CATEGORY=%s", log->category, nullptr) >= 0;
}

ZP_PRINTF(3, 0) void Write(os_log_t log, os_log_type_t type, const char* format, va_list arguments) {
    char text[kLongestEntry + 1];
    if (vsnprintf(text, sizeof text, format, arguments) < 0)
        return;
    const int priority = PriorityOf(type);
    if (!SendToJournal(log, priority, text))
        syslog(priority, "%s%s", log->prefix, text);
}

}  // namespace

os_log_s* const OS_LOG_DEFAULT = &s_defaultLog;

os_log_t os_log_create(const char* subsystem, const char* category) {
    os_log_t log = subsystem && category ? new (std::nothrow) os_log_s{} : nullptr;
    if (log) {
        snprintf(log->subsystem, sizeof log->subsystem, "%s", subsystem);
        snprintf(log->category, sizeof log->category, "%s", category);
        snprintf(log->prefix, sizeof log->prefix, "[%s:%s] ", log->subsystem, log->category);
    }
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
