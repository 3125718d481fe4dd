#pragma once

#include <os/log.h>

#include "vpn/Common/Logging/Logger.h"

// Writes to the system's unified log. A line becomes one entry without line breaks; one of more than
// 1,000 bytes becomes several, marked " -->" where they are cut and "<-- " where they go on. Verbose lines
// are debug entries, unless they are errors.
class ZP_EXPORT CAppleUnifiedLoggingLogger : public ILogger {
public:
    // `name` is the category of the entries.
    explicit CAppleUnifiedLoggingLogger(const char* name);
    CAppleUnifiedLoggingLogger(const CAppleUnifiedLoggingLogger&) = delete;
    CAppleUnifiedLoggingLogger& operator=(const CAppleUnifiedLoggingLogger&) = delete;

    long Log(Logging::Severity severity, const char* text, const char* name, Logging::MessageID id,
             Logging::DebugImportance importance) override;

    ~CAppleUnifiedLoggingLogger() override;

private:
    static os_log_type_t getLevel(Logging::Severity severity, Logging::DebugImportance importance);

    os_log_t m_log;
};
