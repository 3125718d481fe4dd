#pragma once

#include <cstdint>
#include <vector>

#include <openssl/types.h>

#include <zp/Export.h>

// A distinguished name, kept as its DER encoding. It is empty only after a failed construction.
class ZP_EXPORT CCertDistName {
public:
    CCertDistName(long& result, const uint8_t* der, uint32_t length);
    CCertDistName(long& result, const std::vector<uint8_t>& der);
    CCertDistName(long& result, const X509_NAME* name);

    long setName(const uint8_t* der, uint32_t length);
    long GetDER(std::vector<uint8_t>& der) const;
    // The caller frees `name` with X509_NAME_free.
    long GetName(X509_NAME*& name) const;

    // Byte for byte: case, spacing and string types all count. An empty name equals nothing.
    bool operator==(const CCertDistName& other) const;

private:
    std::vector<uint8_t> m_der;
};
