#pragma once

#include <cstddef>

#include <zp/Export.h>

namespace zp {

// Overwrites memory with zeros in a way that the compiler cannot drop. `memory` may be null.
ZP_EXPORT void Wipe(void* memory, size_t size) noexcept;

// The same for the elements of a string, vector or array, whose size stays.
template <typename Container>
void Wipe(Container& container) noexcept {
    Wipe(container.data(), container.size() * sizeof(*container.data()));
}

}  // namespace zp
