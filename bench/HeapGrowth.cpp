#include "bench/HeapGrowth.h"

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstddef>

// The C library's allocator under the names that it keeps for whoever stands in front of it. The functions
// below take the place of its public ones in the whole process, and pass every call straight on.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void* __libc_valloc(size_t size);
void* __libc_pvalloc(size_t size);
void __libc_free(void* block);
}

namespace {

// Constant-initialised: the allocator is called before any constructor of this program has run.
std::atomic<bool> g_counting{false};
std::atomic<long long> g_bytes{0};

void Count(void* block, long long sign) {
    if (block && g_counting.load(std::memory_order_relaxed))
        g_bytes.fetch_add(sign * static_cast<long long>(malloc_usable_size(block)),
                          std::memory_order_relaxed);
}

void* Lent(void* block) {
    Count(block, 1);
    return block;
}

bool IsPowerOfTwo(size_t number) {
    return number != 0 && (number & (number - 1)) == 0;
}

}  // namespace

// Every way into the allocator, so that no block is counted going out but not coming back.
extern "C" {

void* malloc(size_t size) {
    return Lent(__libc_malloc(size));
}

void* calloc(size_t count, size_t size) {
    return Lent(__libc_calloc(count, size));
}

void* memalign(size_t alignment, size_t size) {
    return Lent(__libc_memalign(alignment, size));
}

void* aligned_alloc(size_t alignment, size_t size) {
    return Lent(__libc_memalign(alignment, size));
}

void* valloc(size_t size) {
    return Lent(__libc_valloc(size));
}

void* pvalloc(size_t size) {
    return Lent(__libc_pvalloc(size));
}

int posix_memalign(void** block, size_t alignment, size_t size) {
    if (alignment % sizeof(void*) != 0 || !IsPowerOfTwo(alignment))
        return EINVAL;
    void* aligned = Lent(__libc_memalign(alignment, size));
    if (!aligned)
        return ENOMEM;
    *block = aligned;
    return 0;
}

// A failure leaves the block where it was; a size of 0 frees it.
void* realloc(void* block, size_t size) {
    const size_t before = block ? malloc_usable_size(block) : 0;
    void* moved = __libc_realloc(block, size);
    if ((moved || size == 0) && g_counting.load(std::memory_order_relaxed)) {
        const size_t after = moved ? malloc_usable_size(moved) : 0;
        g_bytes.fetch_add(static_cast<long long>(after) - static_cast<long long>(before),
                          std::memory_order_relaxed);
    }
    return moved;
}

void* reallocarray(void* block, size_t count, size_t size) {
    size_t total = 0;
    if (__builtin_mul_overflow(count, size, &total)) {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(block, total);
}

void free(void* block) {
    Count(block, -1);
    __libc_free(block);
}

}  // extern "C"

namespace zp::bench {

HeapGrowth::HeapGrowth() {
    g_bytes.store(0);
    g_counting.store(true);
}

HeapGrowth::~HeapGrowth() {
    g_counting.store(false);
}

double HeapGrowth::KiB() const {
    constexpr double kBytesPerKiB = 1024;
    return static_cast<double>(g_bytes.load()) / kBytesPerKiB;
}

}  // namespace zp::bench
