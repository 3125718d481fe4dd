// The error-name registry: for each module of the product, the texts that describe its result codes.
#pragma once

#include <cstdint>

#include <zp/Export.h>

namespace TRKAGENT {

struct ErrorTableInfo {
    uint32_t count;
    const char* const* names;  // "NAME" or "NAME:sentence", by the low 16 bits of the code
};

inline constexpr uint32_t kErrorTableCount = 268;

// Indexed by module number. The last row is empty.
extern ZP_EXPORT const ErrorTableInfo errorTableInfo[kErrorTableCount];

}  // namespace TRKAGENT
