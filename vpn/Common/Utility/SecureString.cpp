/*
 * Holds text in a standard string and zeroes the characters before that string gives up or reuses
 * its storage. Assignment, growth and destruction go through Reset for this. Growth is done by
 * hand in operator+=, because a standard string that reallocates frees its old block unwiped.
 */
#include "vpn/Common/Utility/SecureString.h"

#include <zp/Wipe.h>

namespace {

// Spare characters after growing, so that a run of small appends seldom moves the text.
constexpr size_t kHeadroom = 256;

}  // namespace

template <typename T>
SecureString<T>::SecureString(const CharT* text) : m_text(text ? T(text) : T()) {}

template <typename T>
SecureString<T>::SecureString(const CharT* text, size_t count) : m_text(text ? T(text, count) : T()) {}

template <typename T>
SecureString<T>::SecureString(const T& text) : SecureString(text.c_str()) {}

template <typename T>
SecureString<T>::SecureString(const SecureString& other) : SecureString(other.c_str()) {}

template <typename T>
SecureString<T>& SecureString<T>::operator=(const SecureString& other) {
    // Assigning an object to itself would wipe the source before it is read.
    if (this != &other) {
        // The wipe comes first because assign may release the old storage.
        Reset(m_text);
        m_text.assign(other.c_str());
    }
    return *this;
}

template <typename T>
SecureString<T>::~SecureString() {
    Reset(m_text);
}

template <typename T>
SecureString<T>& SecureString<T>::operator+=(const T& add) {
    return *this += add.c_str();
}

template <typename T>
SecureString<T>& SecureString<T>::operator+=(const CharT* add) {
    if (!add)
        return *this;
    const size_t newLength = m_text.length() + T::traits_type::length(add);
    // Within the capacity the append stays in the same block and leaves no old copy behind.
    if (newLength < m_text.capacity()) {
        m_text.append(add);
        return *this;
    }

    // `add` may lie in the old storage, so that is wiped last.
    T grown;
    // Reserved for both appends at once, so that `grown` does not reallocate halfway and free a
    // block with part of the text.
    grown.reserve(newLength + kHeadroom);
    grown.append(m_text).append(add);
    Reset(m_text);
    m_text.swap(grown);
    return *this;
}

template <typename T>
auto SecureString<T>::c_str() const -> const CharT* {
    return m_text.c_str();
}

template <typename T>
size_t SecureString<T>::length() const {
    return m_text.length();
}

template <typename T>
SecureString<T>::operator T&() {
    return m_text;
}

template <typename T>
SecureString<T>::operator const T&() const {
    return m_text;
}

template <typename T>
void SecureString<T>::Reset(T& text) {
    // Wiped before clear, which sets the length to 0 but leaves the characters in the storage.
    zp::Wipe(text);
    text.clear();
}

template <typename T>
SecureString<T> SecureString<T>::GetAndClear(CharT* source) {
    SecureString copy(source);
    // The size is in bytes, hence the factor for wide characters. A null source gives an empty
    // copy and a size of 0.
    zp::Wipe(source, copy.length() * sizeof(CharT));
    return copy;
}

// The header declares these two as extern templates, so their code has to come from here.
template class SecureString<std::string>;
template class SecureString<std::wstring>;
