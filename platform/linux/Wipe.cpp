#include <cstring>

#include <zp/Wipe.h>

namespace zp {

void Wipe(void* memory, size_t size) noexcept {
    if (memory)
        explicit_bzero(memory, size);
}

}  // namespace zp
