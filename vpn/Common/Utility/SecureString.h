#pragma once

#include <cstddef>
#include <string>

#include <zp/Export.h>

// A string that overwrites its characters with zeros before their storage is released or reused. T is
// std::string or std::wstring.
//
// Copying, assigning and appending read the source as a C string, up to its first NUL. A null pointer
// counts as an empty text.
template <typename T>
class ZP_EXPORT SecureString {
public:
    using CharT = typename T::value_type;

    SecureString() = default;
    SecureString(const CharT* text);
    // Exactly `count` characters, NULs too.
    SecureString(const CharT* text, size_t count);
    SecureString(const T& text);
    SecureString(const SecureString& other);
    SecureString& operator=(const SecureString& other);
    ~SecureString();

    SecureString& operator+=(const T& add);
    // Spares the caller a plain temporary that nobody would wipe.
    SecureString& operator+=(const CharT* add);

    const CharT* c_str() const;
    size_t length() const;

    // The string itself. Whoever makes it grow or shrink this way leaves the old characters unwiped.
    operator T&();
    operator const T&() const;

    // Wipes and empties a plain string; its capacity stays.
    static void Reset(T& text);

    // Takes a copy of the C string `source`, then wipes the source.
    static SecureString GetAndClear(CharT* source);

private:
    T m_text;
};

extern template class SecureString<std::string>;
extern template class SecureString<std::wstring>;
