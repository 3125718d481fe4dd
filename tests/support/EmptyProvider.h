#pragma once

#include <openssl/core.h>

namespace zp::test {

// An OpenSSL provider without algorithms. Added under the name "fips", it lets FIPS mode be switched on.
inline int StartEmptyProvider(const OSSL_CORE_HANDLE* /*core*/, const OSSL_DISPATCH* /*in*/,
                              const OSSL_DISPATCH** out, void** /*context*/) {
    static constexpr OSSL_DISPATCH kNoFunctions[] = {{0, nullptr}};
    *out = kNoFunctions;
    return 1;
}

}  // namespace zp::test
