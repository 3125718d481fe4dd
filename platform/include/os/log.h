// The unified log. On Linux an entry goes to the systemd journal where it runs, with its priority and
// the fields ORVANTA_SUBSYSTEM and ORVANTA_CATEGORY. Elsewhere it is one syslog record,
// "[subsystem:category] text"; where the records go, and under which name, is for the host's openlog
// to say. With ORVANTA_LOG_TO_STDERR=1 in the environment when the first entry is made, every entry is
// also written to standard error, as that record's text.
#pragma once

#include <cstdint>

#include <zp/Export.h>

struct os_log_s;
using os_log_t = os_log_s*;

enum os_log_type_t : uint8_t {
    OS_LOG_TYPE_DEFAULT = 0x00,
    OS_LOG_TYPE_DEBUG = 0x02,
    OS_LOG_TYPE_ERROR = 0x10,
    OS_LOG_TYPE_FAULT = 0x11,
};

// The log without subsystem and category. It is never released.
extern ZP_EXPORT os_log_s* const OS_LOG_DEFAULT;

// Null when an argument is null or memory is short.
ZP_EXPORT os_log_t os_log_create(const char* subsystem, const char* category);
ZP_EXPORT void os_release(os_log_t log);

ZP_EXPORT bool os_log_type_enabled(os_log_t log, os_log_type_t type);

// `format` is printf's, except that a conversion may carry the annotation {public}.
ZP_EXPORT void os_log_with_type(os_log_t log, os_log_type_t type, const char* format, ...);
