#include "vpn/include/TokenParser.h"

template <typename Char>
// NOLINTNEXTLINE(performance-unnecessary-value-param): other components link against this signature
bool TTokenParser<Char>::NextToken(String& token, String delimiters) {
    return takeUpTo(m_text.find_first_of(delimiters, m_position), 1, token);
}

template <typename Char>
bool TTokenParser<Char>::NextTokenStr(String& token, const String& delimiter) {
    const size_t end = delimiter.empty() ? String::npos : m_text.find(delimiter, m_position);
    return takeUpTo(end, delimiter.size(), token);
}

template <typename Char>
bool TTokenParser<Char>::RestOfStr(String& rest) {
    return takeUpTo(m_position < m_text.size() ? m_text.size() : String::npos, 0, rest);
}

template <typename Char>
bool TTokenParser<Char>::takeUpTo(size_t end, size_t delimiterLength, String& token) {
    token.clear();
    if (end == String::npos)
        return false;
    token.assign(m_text, m_position, end - m_position);
    m_position = end + delimiterLength;
    return true;
}

template class TTokenParser<char>;
