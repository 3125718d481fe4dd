#pragma once

#include <thread>

#include <openssl/evp.h>

namespace zp::test {

// Runs `body` where RAND_bytes fails: on a new thread, for which OpenSSL can fetch no generator.
template <typename Body>
void WithBrokenRandom(Body body) {
    EVP_set_default_properties(nullptr, "provider=none");
    std::thread(body).join();
    EVP_set_default_properties(nullptr, "");
}

}  // namespace zp::test
