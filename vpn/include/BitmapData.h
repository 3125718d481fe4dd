// The bits of an unsigned number as a range: CBitmapData<unsigned int>(0x16) yields 0x2, 0x4 and 0x10.
#pragma once

#include <cstddef>
#include <iterator>
#include <limits>

// A position among the bits of a value.
template <typename T>
class CBitmapDataBitIteratorBase {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = T;

    static constexpr unsigned int kEnd = std::numeric_limits<T>::digits;

    T operator*() const { return T{1} << m_index; }
    bool operator==(const CBitmapDataBitIteratorBase& other) const {
        return m_index == other.m_index && m_value == other.m_value;
    }
    bool operator!=(const CBitmapDataBitIteratorBase& other) const { return !(*this == other); }

protected:
    CBitmapDataBitIteratorBase(T value, unsigned int index) : m_index(index), m_value(value) {}

    unsigned int m_index;
    T m_value;
};

// Stops only at the bits that are set.
template <typename T>
class CBitmapDataSetBitIterator : public CBitmapDataBitIteratorBase<T> {
public:
    CBitmapDataSetBitIterator(T value, unsigned int index) : CBitmapDataBitIteratorBase<T>(value, index) {
        skipClearBits();
    }

    CBitmapDataSetBitIterator& operator++() {
        ++this->m_index;
        skipClearBits();
        return *this;
    }

private:
    void skipClearBits() {
        while (this->m_index < this->kEnd && (this->m_value & **this) == 0)
            ++this->m_index;
    }
};

template <typename T>
class CBitmapData {
public:
    using Iterator = CBitmapDataSetBitIterator<T>;

    explicit CBitmapData(T value) : m_value(value) {}
    virtual ~CBitmapData() = default;

    Iterator begin() const { return {m_value, 0}; }
    Iterator end() const { return {m_value, Iterator::kEnd}; }

private:
    T m_value;
};
