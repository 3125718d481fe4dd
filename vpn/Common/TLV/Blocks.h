#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace zp::tlv {

// Elements that keep their place until Clear. A new block is at least as large as all before it together,
// so n elements take about log2(n) allocations, or one after Reserve(n). A parsed record thus has all its
// attributes in one array; a std::deque, which allocates a chunk for every few hundred bytes and finds an
// element through a map of them, parses and walks a large record in about two thirds more time.
template <typename T>
class Blocks {
public:
    Blocks() = default;
    Blocks(const Blocks&) = delete;
    Blocks& operator=(const Blocks&) = delete;
    Blocks(Blocks&& other) noexcept
        : m_blocks(std::exchange(other.m_blocks, {})), m_taken(std::exchange(other.m_taken, 0)) {}
    Blocks& operator=(Blocks&& other) noexcept {
        Clear();
        m_blocks.swap(other.m_blocks);
        std::swap(m_taken, other.m_taken);
        return *this;
    }
    ~Blocks() { Clear(); }

    size_t Size() const { return m_taken; }

    // The elements taken, in the order taken. `index` must be below Size(). One block is reached at
    // once, and each further block costs a step.
    T& operator[](size_t index) const {
        auto block = m_blocks.begin();
        for (; index >= block->taken; ++block)
            index -= block->taken;
        return block->first()[index];
    }

    // Makes room for `count` more elements in the last block.
    void Reserve(size_t count) {
        if (room() < count)
            addBlock(count);
    }

    // `count` consecutive elements, default-initialised: a class by its constructor, a number not at all.
    // Null for none. Only the elements taken are ever made, so a block is written once, as it is filled.
    T* Take(size_t count) {
        if (count == 0)
            return nullptr;
        Reserve(count);
        Block& last = m_blocks.back();
        T* taken = last.first() + last.taken;
        for (size_t element = 0; element < count; ++element)
            ::new (static_cast<void*>(taken + element)) T;
        last.taken += count;
        m_taken += count;
        return taken;
    }

    // Calls visit(elements, count) with the elements taken from each block.
    template <typename Visit>
    void ForEachTaken(Visit visit) const {
        for (const Block& block : m_blocks)
            visit(block.first(), block.taken);
    }

    void Clear() {
        for (Block& block : m_blocks)
            std::destroy_n(block.first(), block.taken);
        m_blocks.clear();
        m_taken = 0;
    }

private:
    static constexpr size_t kSmallestBlock = std::max<size_t>(1, 128 / sizeof(T));
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

    struct Block {
        std::unique_ptr<std::byte[]> storage;  // room for `size` elements, of which the first `taken` live
        size_t size;
        size_t taken;

        T* first() const { return reinterpret_cast<T*>(storage.get()); }
    };

    size_t room() const { return m_blocks.empty() ? 0 : m_blocks.back().size - m_blocks.back().taken; }

    void addBlock(size_t count) {
        const size_t size = std::max({count, m_taken, kSmallestBlock});
        m_blocks.push_back({std::unique_ptr<std::byte[]>(new std::byte[size * sizeof(T)]), size, 0});
    }

    std::vector<Block> m_blocks;
    size_t m_taken = 0;  // from all blocks
};

}  // namespace zp::tlv
