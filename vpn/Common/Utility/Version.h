#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <zp/Export.h>

// A version number: integers, the most significant first.
class ZP_EXPORT Version {
public:
    Version() = default;

    // Splits `text` at each of the characters in `delimiters`. A piece counts for the number that it
    // begins with, else for 0: "10.x" is 10.0, and the empty text is 0.
    Version(const std::string& text, const std::string& delimiters);

    // 1 if this is the newer one, -1 if the older, else 0. A missing component counts as 0.
    int compare(const Version& other) const;

    // Whether the shorter of the two is the start of the longer.
    bool HaveCommonPrefix(const Version& other) const;

    // The components from the index `start` on.
    std::string ToString(uint64_t start, const std::string& separator) const;

private:
    int32_t componentAt(size_t index) const;

    std::vector<int32_t> m_components;
};
