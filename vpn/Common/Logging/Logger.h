#pragma once

#include <zp/Export.h>

#include "vpn/Common/Logging/LoggingTypes.h"

// Where log lines go.
class ZP_EXPORT ILogger {
public:
    // Writes one line and returns a result code. Called from any thread, with no lock held for it.
    // `severity` and `name` are those of the catalogued message `id`.
    virtual long Log(Logging::Severity severity, const char* text, const char* name, Logging::MessageID id,
                     Logging::DebugImportance importance) = 0;

    virtual ~ILogger() = default;
};
