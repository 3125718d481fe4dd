/*
 * Builds constant message tables by including one definition list several times, each time with
 * other macro meanings: first the arrays, then the index of ranges over them, then one accessor
 * function per set. A lookup goes through the ranges and then straight to the array element.
 */
#include "vpn/Common/Logging/LoggingMessages.h"

#include <iterator>

namespace {

constexpr CLoggingMessages::Message kUnknownMessage = {"UNKNOWN", Logging::Severity::Debug, ""};

// clang-format off
#define MESSAGE_SET(first) constexpr CLoggingMessages::Message kMessagesFrom##first[] = {
// The id is dropped here and survives only as the position in the array, so the ids of a set must
// run without gaps from its first one.
#define MESSAGE(id, name, severity, format) {#name, Logging::Severity::severity, format},
#define END_MESSAGE_SET() };
#include "vpn/Common/Logging/LoggingMessages.def"
// clang-format on

constexpr CLoggingMessages::Range kRanges[] = {
#define MESSAGE_SET(first) {kMessagesFrom##first, first, std::size(kMessagesFrom##first)},
#define MESSAGE(id, name, severity, format)
#define END_MESSAGE_SET()
#include "vpn/Common/Logging/LoggingMessages.def"
};

}  // namespace

#define MESSAGE_SET(first)                                                    \
    const CLoggingMessages::Message* get_message_set_##first(size_t& count) { \
        count = std::size(kMessagesFrom##first);                              \
        return kMessagesFrom##first;                                          \
    }
#define MESSAGE(id, name, severity, format)
#define END_MESSAGE_SET()
#include "vpn/Common/Logging/LoggingMessages.def"

const CLoggingMessages::Message* CLoggingMessages::GetLogMessage(Logging::MessageID id) {
    const auto number = static_cast<uint32_t>(id);
    for (const Range& range : kRanges) {
        // The first test keeps the unsigned subtraction from wrapping. In the set that starts at
        // 101, id 103 gives index 2.
        if (number >= range.firstId && number - range.firstId < range.count)
            return &range.messages[number - range.firstId];
    }
    return &kUnknownMessage;
}

const CLoggingMessages::Range* CLoggingMessages::getTables(size_t& count) {
    count = std::size(kRanges);
    return kRanges;
}
