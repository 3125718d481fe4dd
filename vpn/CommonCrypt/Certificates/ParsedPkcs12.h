#pragma once

#include <utility>

#include <zp/OpenSSLOwners.h>
#include <zp/Pkcs12Work.h>

namespace zp {

struct ParsedPkcs12 {
    EvpPkeyPtr key;
    X509Ptr certificate;
    X509StackPtr authorities;
    // Whether the container was left unopened because that would take more than kMostPkcs12Iterations.
    bool isTooCostly = false;
};

// What the container lacks is null. After a failure all three are, and OpenSSL's reasons are on its error
// queue.
inline ParsedPkcs12 ParsePkcs12(PKCS12* container, const char* password) {
    if (Pkcs12Iterations(container, password) > kMostPkcs12Iterations) {
        ParsedPkcs12 refused;
        refused.isTooCostly = true;
        return refused;
    }
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    STACK_OF(X509)* authorities = nullptr;
    const bool parsed = PKCS12_parse(container, password, &key, &certificate, &authorities) == 1;
    ParsedPkcs12 contents{EvpPkeyPtr(key), X509Ptr(certificate), X509StackPtr(authorities)};
    return parsed ? std::move(contents) : ParsedPkcs12();
}

}  // namespace zp
