#pragma once

#include <cstddef>

#include "vpn/CommonCrypt/Certificates/CertTypes.h"

namespace zp {

// An elliptic curve that the library signs and verifies with. Sizes are in bytes.
struct Curve {
    size_t keyBits;
    size_t numberSize;  // of r and of s in a raw signature
    eHashAlg digest;
    size_t digestSize;
};

inline constexpr Curve kCurves[] = {
    {256, 32, HASH_ALG_SHA256, 32},
    {384, 48, HASH_ALG_SHA384, 48},
    {521, 66, HASH_ALG_SHA512, 64},
};

// Null for any other size.
constexpr const Curve* FindCurve(size_t keyBits) {
    for (const Curve& curve : kCurves) {
        if (curve.keyBits == keyBits)
            return &curve;
    }
    return nullptr;
}

}  // namespace zp
