// Letter case that does not depend on the host's locale, in which 'I' and 'i' may be different letters.
#pragma once

#include <algorithm>
#include <string_view>

namespace zp {

constexpr char ToAsciiUpper(char character) {
    return character >= 'a' && character <= 'z' ? static_cast<char>(character - 'a' + 'A') : character;
}

inline bool EqualsIgnoringCase(std::string_view first, std::string_view second) {
    return std::equal(first.begin(), first.end(), second.begin(), second.end(),
                      [](char a, char b) { return ToAsciiUpper(a) == ToAsciiUpper(b); });
}

}  // namespace zp
