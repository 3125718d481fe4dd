#pragma once

#include <string>
#include <string_view>

namespace zp {

// The texts, with `separator` between each two.
template <typename Texts>
std::string Join(const Texts& texts, std::string_view separator) {
    std::string joined;
    std::string_view before;
    for (const auto& text : texts) {
        joined.append(before).append(text);
        before = separator;
    }
    return joined;
}

}  // namespace zp
