#pragma once

#include <string>

namespace zp {

// The text as a C string would have it: without its first NUL and what follows.
inline std::string UpToNul(const std::string& text) {
    return text.substr(0, text.find('\0'));
}

}  // namespace zp
