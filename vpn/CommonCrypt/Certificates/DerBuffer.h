#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include <zp/Der.h>
#include <zp/ErrorQueueGuard.h>

namespace zp {

// Encodes `object` into a buffer that the caller frees with delete[]. A failure leaves no buffer.
template <typename Encode, typename Object>
bool EncodeDerAlloc(Encode encode, const Object* object, uint32_t& length, uint8_t*& buffer) {
    const ErrorQueueGuard errors;
    const std::vector<uint8_t> der = EncodeDer(encode, object);
    length = static_cast<uint32_t>(der.size());
    buffer = der.empty() ? nullptr : new uint8_t[der.size()];
    std::copy(der.begin(), der.end(), buffer);
    return buffer != nullptr;
}

// The caller's side of a certificate's Alloc operations:
//
//     DerBuffer der;
//     RETURN_IF_FAILED("GetCertDERAlloc", certificate.GetCertDERAlloc(der.length, der.bytes));
struct DerBuffer {
    DerBuffer() = default;
    DerBuffer(const DerBuffer&) = delete;
    DerBuffer& operator=(const DerBuffer&) = delete;
    ~DerBuffer() { delete[] bytes; }

    uint32_t length = 0;
    uint8_t* bytes = nullptr;
};

}  // namespace zp
