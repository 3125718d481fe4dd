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

// Wipes what a container holds at the end of the scope.
template <typename Container>
class WipeOnExit {
public:
    explicit WipeOnExit(Container& container) : m_container(container) {}
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;
    ~WipeOnExit() { Wipe(m_container); }

private:
    Container& m_container;
};

}  // namespace zp
