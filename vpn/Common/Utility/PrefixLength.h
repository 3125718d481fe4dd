#pragma once

#include <cstdint>
#include <cstdlib>
#include <optional>

namespace zp {

// The number after the slash of an address, unless it lies outside 0 to `addressBits`. As with atoi, the
// number ends at the first other character, and no digits mean 0.
inline std::optional<uint32_t> ReadPrefixLength(const char* text, uint32_t addressBits) {
    const long long length = std::strtoll(text, nullptr, 10);
    if (length < 0 || length > addressBits)
        return std::nullopt;
    return static_cast<uint32_t>(length);
}

}  // namespace zp
