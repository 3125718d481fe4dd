// DER through OpenSSL's i2d_ and d2i_ functions:
//
//     const std::vector<uint8_t> der = EncodeDer(i2d_X509, certificate);
//     const auto copy = DecodeDer<X509Ptr>(d2i_X509, der.data(), der.size());
//
// A failure leaves OpenSSL's reasons on its error queue, for the caller to log or drop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <zp/OpenSSLOwners.h>

namespace zp {

// Empty after a failure.
template <typename Encode, typename Object>
std::vector<uint8_t> EncodeDer(Encode encode, const Object* object) {
    const int size = encode(object, nullptr);
    if (size <= 0)
        return {};
    std::vector<uint8_t> der(static_cast<size_t>(size));
    uint8_t* end = der.data();
    if (encode(object, &end) != size)
        return {};
    return der;
}

// Null after a failure. Bytes behind the object are ignored.
template <typename Pointer, typename Decode>
Pointer DecodeDer(Decode decode, const uint8_t* der, size_t size) {
    return Pointer(der ? decode(nullptr, &der, static_cast<long>(size)) : nullptr);
}

}  // namespace zp
