// The growth of the heap in use: what the C library's allocator hands out, less what it gets back, in every
// thread. The allocator's own figure (mallinfo2) counts as in use what each thread keeps aside for its next
// requests, and those caches fill slowly over thousands of operations, which would look like a leak.
#pragma once

namespace zp::bench {

// Counts while it lives, by the size of each block that the allocator lends. One at a time.
class HeapGrowth {
public:
    HeapGrowth();
    ~HeapGrowth();
    HeapGrowth(const HeapGrowth&) = delete;
    HeapGrowth& operator=(const HeapGrowth&) = delete;

    // Since the constructor.
    double KiB() const;
};

}  // namespace zp::bench
