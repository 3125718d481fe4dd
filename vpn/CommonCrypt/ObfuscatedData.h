#pragma once

#include <cstdint>

// Enciphered data: this header, and `capacity` bytes right behind it. The serialised form is the same
// bytes. Records are made and freed by CObfuscationMgr only.
//
// The cipher is AES-256-ECB with PKCS #7 padding, which other components expect. So equal blocks look
// equal and nothing is authenticated: the record keeps a secret out of plain sight in memory, and is not
// fit for storage or the network.
struct ObfuscatedData {
    static constexpr uint32_t kBlockSize = 16;

    uint32_t keyReference;
    uint32_t capacity;       // the plaintext's length and one block
    uint32_t cipherLength;   // zeros fill the rest of the capacity
    uint8_t iv[kBlockSize];  // zeros, as the cipher takes none

    uint8_t* CipherText() { return reinterpret_cast<uint8_t*>(this + 1); }
    const uint8_t* CipherText() const { return reinterpret_cast<const uint8_t*>(this + 1); }
    uint64_t Size() const { return sizeof(ObfuscatedData) + uint64_t{capacity}; }
};

static_assert(sizeof(ObfuscatedData) == 28);
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the serialised numbers are little-endian");
