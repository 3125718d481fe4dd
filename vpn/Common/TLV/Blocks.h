#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

namespace zp::tlv {

// Elements that keep their place until Clear. A new block is at least as large as all before it together,
// so n elements take about log2(n) allocations, or one after Reserve(n). A parsed record thus has all its
// attributes in one array; a std::deque, which allocates a chunk for every few hundred bytes and finds an
// element through a map of them, parses and walks a large record in about two thirds more time.
template <typename T>
class Blocks {
public:
    size_t Size() const { return m_taken; }

    // The elements taken, in the order taken. `index` must be below Size(). One block is reached at
    // once, and each further block costs a step.
    T& operator[](size_t index) const {
        auto block = m_blocks.begin();
        for (; index >= block->taken; ++block)
            index -= block->taken;
        return block->elements[index];
    }

    // Makes room for `count` more elements in the last block.
    void Reserve(size_t count) {
        if (room() < count)
            addBlock(count);
    }

    // `count` consecutive elements, as their constructor left them; null for none.
    T* Take(size_t count) {
        if (count == 0)
            return nullptr;
        Reserve(count);
        Block& last = m_blocks.back();
        T* taken = last.elements.get() + last.taken;
        last.taken += count;
        m_taken += count;
        return taken;
    }

    // Calls visit(elements, count) with the elements taken from each block.
    template <typename Visit>
    void ForEachTaken(Visit visit) const {
        for (const Block& block : m_blocks)
            visit(block.elements.get(), block.taken);
    }

    void Clear() {
        m_blocks.clear();
        m_taken = 0;
    }

private:
    static constexpr size_t kSmallestBlock = std::max<size_t>(1, 128 / sizeof(T));

    struct Block {
        std::unique_ptr<T[]> elements;
        size_t size;
        size_t taken;
    };

    size_t room() const { return m_blocks.empty() ? 0 : m_blocks.back().size - m_blocks.back().taken; }

    void addBlock(size_t count) {
        const size_t size = std::max({count, m_taken, kSmallestBlock});
        m_blocks.push_back({std::make_unique<T[]>(size), size, 0});
    }

    std::vector<Block> m_blocks;
    size_t m_taken = 0;  // from all blocks
};

}  // namespace zp::tlv
