/*
 * Splits a version text into numbers and compares them place by place. The constructor fills the
 * list in the order of the text, and the other methods only read it. To compare, the shorter list
 * is padded with zeros through componentAt, while HaveCommonPrefix looks no further than the
 * shorter list.
 */
#include "vpn/Common/Utility/Version.h"

#include <algorithm>
#include <cstdlib>

#include "vpn/include/Join.h"
#include "vpn/include/TokenParser.h"

namespace {

// As atoi, but a number that is too large cannot wrap round and pass for a small one.
int32_t LeadingNumber(const std::string& piece) {
    // strtoll stops at its own limits and the clamp at those of 32 bits: 99999999999 gives
    // 2147483647.
    const long long number = std::strtoll(piece.c_str(), nullptr, 10);
    return static_cast<int32_t>(std::clamp<long long>(number, INT32_MIN, INT32_MAX));
}

}  // namespace

Version::Version(const std::string& text, const std::string& delimiters) {
    TTokenParser<char> parser(text);
    std::string piece;
    while (parser.NextToken(piece, delimiters))
        m_components.push_back(LeadingNumber(piece));
    parser.RestOfStr(piece);
    m_components.push_back(LeadingNumber(piece));
}

int Version::compare(const Version& other) const {
    for (size_t i = 0; i < std::max(m_components.size(), other.m_components.size()); ++i) {
        // Numbers are compared, not texts: 4.10 is newer than 4.9, and 4.1 equals 4.1.0.
        if (componentAt(i) != other.componentAt(i))
            return componentAt(i) > other.componentAt(i) ? 1 : -1;
    }
    return 0;
}

bool Version::HaveCommonPrefix(const Version& other) const {
    // 4.10 and 4.10.3 match, 4.1 and 4.10 do not. A Version without components matches any other.
    const auto [mine, theirs] = std::mismatch(m_components.begin(), m_components.end(),
                                              other.m_components.begin(), other.m_components.end());
    return mine == m_components.end() || theirs == other.m_components.end();
}

std::string Version::ToString(uint64_t start, const std::string& separator) const {
    std::vector<std::string> numbers;
    for (uint64_t i = start; i < m_components.size(); ++i)
        numbers.push_back(std::to_string(m_components[i]));
    return zp::Join(numbers, separator);
}

int32_t Version::componentAt(size_t index) const {
    return index < m_components.size() ? m_components[index] : 0;
}
