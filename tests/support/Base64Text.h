#pragma once

#include <sstream>
#include <string>

#include "vpn/Common/Conversion/Base64.h"

namespace zp::test {

// The encoder and the decoder work on streams; these on whole texts.
inline std::string Base64Encoded(const std::string& bytes, int lineLength) {
    std::istringstream in(bytes);
    std::ostringstream out;
    lBase64::Encode(in, out, lineLength);
    return out.str();
}

inline std::string Base64Decoded(const std::string& text) {
    std::istringstream in(text);
    std::ostringstream out;
    lBase64::Decode(in, out);
    return out.str();
}

}  // namespace zp::test
