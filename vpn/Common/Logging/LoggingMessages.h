#pragma once

#include <cstddef>
#include <cstdint>

#include <zp/Export.h>

#include "vpn/Common/Logging/LoggingTypes.h"

// The catalogue of numbered log messages. It is constant, and any thread may read it.
class ZP_EXPORT CLoggingMessages {
public:
    struct Message {
        const char* name;
        Logging::Severity severity;
        const char* format;
    };

    // The messages with the ids from `firstId` on.
    struct Range {
        const Message* messages;
        uint32_t firstId;
        size_t count;
    };

    // Never null: an unknown id gives the message "UNKNOWN", whose format is empty.
    static const Message* GetLogMessage(Logging::MessageID id);

    static const Range* getTables(size_t& count);
};

// get_message_set_0, get_message_set_101 and so on: the messages of one range.
#define MESSAGE_SET(first) ZP_EXPORT const CLoggingMessages::Message* get_message_set_##first(size_t& count);
#define MESSAGE(id, name, severity, format)
#define END_MESSAGE_SET()
#include "vpn/Common/Logging/LoggingMessages.def"
