// Result codes. An operation returns a `long` that holds an unsigned 32-bit value: 0 for success, an
// errno value below 0xFE000000, and otherwise 0xFE000000 + module * 0x10000 + index.
//
// This header declares a constant for each name in ResultCodes.def. Every module also has the nine
// common ones: PREFIX_ERROR_BAD_PARAMETER and the others that ZP_COMMON_ERRORS lists.
#pragma once

#include <cstdint>

// clang-format off
#define ZP_COMMON_ERRORS(X, PREFIX)         \
    X(PREFIX##_ERROR_NOT_IMPLEMENTED)       \
    X(PREFIX##_ERROR_BAD_PARAMETER)         \
    X(PREFIX##_ERROR_BAD_HANDLE)            \
    X(PREFIX##_ERROR_MEMALLOC_FAILED)       \
    X(PREFIX##_ERROR_NULL_POINTER)          \
    X(PREFIX##_ERROR_INSUFFICIENT_BUFFER)   \
    X(PREFIX##_ERROR_NOT_INITIALIZED)       \
    X(PREFIX##_ERROR_ALREADY_INITIALIZED)   \
    X(PREFIX##_ERROR_UNEXPECTED)
// clang-format on

namespace zp::codes {

inline constexpr uint32_t kFirstOwnCode = 0xFE000000;

// The template-identifier rules are the one module whose number is not that of its registry row.
inline constexpr uint32_t kTemplateRuleRow = 0x107;
inline constexpr uint32_t kTemplateRuleModule = 0x108;

constexpr uint32_t FirstCodeOfRow(uint32_t row) {
    return kFirstOwnCode + ((row == kTemplateRuleRow ? kTemplateRuleModule : row) << 16);
}

// The enumeration does the counting; the constants below have the type that operations return.
enum Numbering : uint32_t {
#define MODULE(row, Name, PREFIX) PREFIX##_BASE = FirstCodeOfRow(row), ZP_COMMON_ERRORS(CODE, PREFIX)
#define CODE(NAME) NAME,
#define DESCRIBED_CODE(NAME, sentence) CODE(NAME)
#define END_MODULE()
#define OTHER_MODULE(...)
#define OTHER_MODULE_ENDING(...)
#define PLACEHOLDER(row)
#include "vpn/Common/Logging/ResultCodes.def"
};

}  // namespace zp::codes

#define MODULE(row, Name, PREFIX) ZP_COMMON_ERRORS(CODE, PREFIX)
#define CODE(NAME) inline constexpr long NAME = zp::codes::NAME;
#define DESCRIBED_CODE(NAME, sentence) CODE(NAME)
#define END_MODULE()
#define OTHER_MODULE(...)
#define OTHER_MODULE_ENDING(...)
#define PLACEHOLDER(row)
#include "vpn/Common/Logging/ResultCodes.def"
