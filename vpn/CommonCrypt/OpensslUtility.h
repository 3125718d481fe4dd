#pragma once

#include <cstdint>
#include <string>

#include <zp/Export.h>

// OpenSSL's start-up, its error texts and random keys. Any thread may call these.
class ZP_EXPORT COpensslUtility {
public:
    // To be called before any use of OpenSSL; repeating it is cheap. The first call in the process loads
    // the product's configuration in place of the system's. If that fails it is not tried again, and
    // OpenSSL runs with its defaults. Returns how often the start-up lock is still held, normally 0.
    static uint64_t InitOpenSSL(bool cryptoOnly);

    // Both report the oldest error on this thread's queue, and leave the queue empty.
    static long GetLastOpenSSLError(uint64_t& code, char* buffer, uint64_t size);
    static std::string GetLastOpenSSLError();

    // Writes `byteCount` random bytes as upper-case hexadecimal text. `outSize` must be at least
    // 2 * byteCount + 1.
    static long GenerateKey(char* out, uint32_t outSize, uint32_t byteCount);
};
