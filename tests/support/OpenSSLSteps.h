// For test code that makes things with OpenSSL. A failure throws, which fails the test.
#pragma once

#include <stdexcept>
#include <string>

#include <openssl/err.h>

#include <zp/OpenSSLOwners.h>

namespace zp::test {

inline void Require(bool done, const std::string& step) {
    if (!done)
        throw std::runtime_error(step + ": " + ERR_error_string(ERR_get_error(), nullptr));
}

// What `write`, which returns 1 for success, puts into the BIO that it is given.
template <typename Write>
std::string Encode(Write write) {
    const BioPtr memory(BIO_new(BIO_s_mem()));
    Require(write(memory.get()) == 1, "encoding");
    char* data = nullptr;
    const long size = BIO_get_mem_data(memory.get(), &data);
    return {data, static_cast<size_t>(size)};
}

}  // namespace zp::test
