#pragma once

#include <zp/OpenSSLOwners.h>

#include "vpn/CommonCrypt/Hash.h"

// A digest that OpenSSL computes.
class ZP_EXPORT COpenSSLHash : public CHash {
public:
    // `algorithm` is any digest name that OpenSSL knows, such as "sha256".
    COpenSSLHash(long& result, const char* algorithm);
    ~COpenSSLHash() override;

    long Update(const uint8_t* data, uint32_t length) override;
    long GetHash(uint8_t* digest, uint32_t& length) override;
    using CHash::GetHash;

private:
    long initialise(const char* algorithm);

    zp::EvpMdCtxPtr m_context;
};
