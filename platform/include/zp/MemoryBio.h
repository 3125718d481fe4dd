#pragma once

#include <climits>
#include <cstddef>

#include <zp/OpenSSLOwners.h>

namespace zp {

// A BIO that reads `bytes`, which must outlive it. Null for a size that OpenSSL would take for negative,
// and then look for a terminator.
inline BioPtr BioOver(const void* bytes, size_t size) {
    return BioPtr(size <= INT_MAX ? BIO_new_mem_buf(bytes, static_cast<int>(size)) : nullptr);
}

}  // namespace zp
