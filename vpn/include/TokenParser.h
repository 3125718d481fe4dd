#pragma once

#include <string>
#include <utility>

#include <zp/Export.h>

// A cursor over its own copy of a text. An operation that returns false leaves its output empty and the
// cursor where it was. Only the instance for char exists.
template <typename Char>
class ZP_EXPORT TTokenParser {
public:
    using String = std::basic_string<Char>;

    explicit TTokenParser(String text) : m_text(std::move(text)) {}

    // The text up to the next of the characters in `delimiters`. What follows the last delimiter is no
    // token: RestOfStr hands it out.
    bool NextToken(String& token, String delimiters);

    // The same, up to the next occurrence of the whole of `delimiter`.
    bool NextTokenStr(String& token, const String& delimiter);

    // False if nothing is left.
    bool RestOfStr(String& rest);

private:
    bool takeUpTo(size_t end, size_t delimiterLength, String& token);

    String m_text;
    size_t m_position = 0;
};

extern template class TTokenParser<char>;
