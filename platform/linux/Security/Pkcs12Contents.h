#pragma once

#include <optional>
#include <vector>

#include <zp/OpenSSLOwners.h>

namespace zp::security {

// Every certificate and key of a PKCS #12 bundle, in its order. PKCS12_parse would drop all keys but
// the first.
struct Pkcs12Contents {
    // Nothing for a wrong password, or if any part cannot be read.
    static std::optional<Pkcs12Contents> Unpack(PKCS12* bundle, const char* password);

    // Null if the bundle has no key for this certificate.
    EVP_PKEY* KeyOf(const X509* certificate) const;

    std::vector<X509Ptr> certificates;
    std::vector<EvpPkeyPtr> keys;
};

}  // namespace zp::security
