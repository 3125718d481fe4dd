// What makes a chain fit to vouch for code: the rules of code signatures, and of trust under the
// code-signing policy.
#pragma once

#include <ctime>

#include <openssl/x509_vfy.h>

namespace zp::security {

// How far ahead of this machine's clock a signer's clock may be.
inline constexpr time_t kSigningClockAllowance = time_t{5} * 60;

// The signer: no authority, with the code-signing purpose named, and digital signature among its key
// usages if it states any.
bool MaySignCode(X509* certificate);

// An authority above the signer, the anchor too: code signing among its extended key usages, if it names
// any.
bool MayVouchForCode(X509* authority);

// Whether a signature made over this digest is as strong as the chain must be: MD5 and SHA-1 are not.
bool IsStrongDigest(const X509_ALGOR* digest);

// Makes `context` refuse what is too weak to vouch for code: signatures with MD5 or SHA-1, RSA and DSA keys
// under 2048 bits and curves under 224. The context must have been initialised.
void RequireCodeSigningStrength(X509_STORE_CTX* context);

}  // namespace zp::security
