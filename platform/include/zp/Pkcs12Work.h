// What opening a PKCS #12 bundle costs, before anybody pays it.
#pragma once

#include <cstdint>

#include <openssl/pkcs12.h>

#include <zp/Export.h>

namespace zp {

// The most iterations of key derivation that opening a bundle may take, its MAC's and every encryption's
// together. Common bundles take 2,048 to 600,000 for each; an attacker could ask for billions, and keep
// whoever opens the bundle busy for minutes.
inline constexpr uint64_t kMostPkcs12Iterations = 10'000'000;

// The iterations that opening `bundle` with `password` takes, counted until they pass `limit`. Keys in
// encrypted parts are found by decrypting those parts, each only if the count allows it. A part that
// cannot be decrypted ends the count, as it ends the opening. No bundle takes nothing.
ZP_EXPORT uint64_t Pkcs12Iterations(const PKCS12* bundle, const char* password,
                                    uint64_t limit = kMostPkcs12Iterations);

}  // namespace zp
