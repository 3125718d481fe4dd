#pragma once

#include <cstdint>

namespace Logging {

// Numbered as syslog's priorities are.
enum class Severity : uint64_t { Fault = 0, Error = 3, Warning = 4, Information = 5, Debug = 7 };

enum class DebugImportance : int { Error = 'E', Warning = 'W', Information = 'I', Trace = 'T' };

// Scoped, because va_start is undefined after a parameter of a plain enumeration.
enum class MessageID : uint32_t {};

#define MESSAGE_SET(first)
#define MESSAGE(id, name, severity, format) inline constexpr MessageID name{id};
#define END_MESSAGE_SET()
#include "vpn/Common/Logging/LoggingMessages.def"

}  // namespace Logging

enum CUST_LOG_COMPONENT : uint32_t {
#define COMPONENT(constant, number, name) constant = number,
#include "vpn/Common/Logging/LogComponents.def"
};

// A verbose line is written when its component's configured level is at least the line's.
enum CUST_LOG_LEVEL : uint32_t { CUST_LOG_LEVEL_OFF, CUST_LOG_LEVEL_1, CUST_LOG_LEVEL_2, CUST_LOG_LEVEL_3 };
