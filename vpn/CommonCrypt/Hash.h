#pragma once

#include <cstdint>
#include <string>

#include <zp/Export.h>

// A message digest. An object gives one digest only, and is used by one thread at a time. Hexadecimal
// text is in upper case.
class ZP_EXPORT CHash {
public:
    enum HashProvider : uint32_t {
        HASH_PROVIDER_OPENSSL = 0,
        HASH_PROVIDER_NATIVE = 1,  // not available on this platform
    };

    enum CommonHashAlgorithm : uint32_t {
        HASH_ALGORITHM_SHA1 = 0,
        HASH_ALGORITHM_MD5 = 1,
        HASH_ALGORITHM_SHA256 = 2,
        HASH_ALGORITHM_SHA384 = 3,
        HASH_ALGORITHM_SHA512 = 4,
    };

    static constexpr uint32_t kLongestDigest = 64;

    CHash(const CHash&) = delete;
    CHash& operator=(const CHash&) = delete;
    virtual ~CHash();

    virtual long Update(const uint8_t* data, uint32_t length) = 0;

    // `length` comes in as the buffer's size and goes out as the digest's. A buffer that is too small
    // gives HASH_ERROR_INSUFFICIENT_BUFFER, and the digest can still be had.
    virtual long GetHash(uint8_t* digest, uint32_t& length) = 0;
    virtual long GetHash(std::string& hex);

    // These add the file's or the text's bytes, then take the digest. A failure leaves `hex` alone.
    long HashFile(const std::string& path, std::string& hex);
    long HashString(const std::string& text, std::string& hex);

    // The digest of one buffer. `algorithm` may be any name that OpenSSL knows, such as "sha256".
    static long GetHash(HashProvider provider, const char* algorithm, const uint8_t* data, uint32_t length,
                        uint8_t* digest, uint32_t& digestLength);
    static long GetHash(HashProvider provider, CommonHashAlgorithm algorithm, const uint8_t* data,
                        uint32_t length, uint8_t* digest, uint32_t& digestLength);
    static long GetHash(HashProvider provider, const char* algorithm, const uint8_t* data, uint32_t length,
                        std::string& hex);

protected:
    CHash() = default;

    bool m_initialised = false;
    bool m_finalised = false;
};
