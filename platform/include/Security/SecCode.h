// Code signatures. On Linux the signature of FILE is FILE.codesig: a DER CMS SignedData with one signer,
// its certificates, and this content:
//
//     identifier=<signing identifier>
//     sha256=<the file's digest, lower-case hex>
//
// It is trusted when it verifies, the signer has the code-signing purpose, and the chain leads, at the
// signing time, to a certificate in /opt/pellandra/platform/code-signing-anchors.pem. The signer must be no
// authority, and the authorities above it must not name extended key usages without code signing. No
// certificate of the chain may be signed with MD5 or SHA-1, or have an RSA or DSA key under 2048 bits or a
// curve under 224, and the signing time may be no more than a few minutes ahead of the clock.
#pragma once

#include <Security/SecBase.h>

namespace zp::security {
struct Requirement;
struct StaticCode;
}  // namespace zp::security

using SecRequirementRef = const zp::security::Requirement*;
using SecStaticCodeRef = const zp::security::StaticCode*;

// A signature covers the whole of one file and is always checked strictly, so no flag has an effect.
using SecCSFlags = uint32_t;
inline constexpr SecCSFlags kSecCSDefaultFlags = 0;

inline constexpr SecCSFlags kSecCSCheckAllArchitectures = 0x01;
inline constexpr SecCSFlags kSecCSCheckNestedCode = 0x08;
inline constexpr SecCSFlags kSecCSStrictValidate = 0x10;

inline constexpr SecCSFlags kSecCSInternalInformation = 0x01;
inline constexpr SecCSFlags kSecCSSigningInformation = 0x02;
inline constexpr SecCSFlags kSecCSRequirementInformation = 0x04;

// A date: the signed signingTime attribute, which is the signer's own claim.
extern ZP_EXPORT const CFStringRef kSecCodeInfoTimestamp;

// Compiles one or more of these clauses, joined by "and". Any other text gives errSecCSReqInvalid.
//
//     anchor apple generic
//     certificate leaf[subject.OU] = VALUE
//     identifier VALUE
//
// A value is a word of letters, digits and ".-_", or a text in double quotes without a backslash or a
// control character. It must match exactly, and a subject with several units matches nothing.
ZP_EXPORT OSStatus SecRequirementCreateWithString(CFStringRef text, SecCSFlags flags,
                                                  SecRequirementRef* requirement);

// Fails unless `path` is a regular file that can be read. The object keeps the file open and reads the
// signature just once, so all its answers are about the same file and the same signature.
ZP_EXPORT OSStatus SecStaticCodeCreateWithPath(CFURLRef path, SecCSFlags flags, SecStaticCodeRef* code);

// Succeeds if the signature is trusted, meets `requirement` (which may be null), and holds the digest of
// the file as it is now.
ZP_EXPORT OSStatus SecStaticCodeCheckValidity(SecStaticCodeRef code, SecCSFlags flags,
                                              SecRequirementRef requirement);

// What a trusted signature says; an empty dictionary for a file without one, and a failure for a
// signature that is not trusted. The file is not read: only SecStaticCodeCheckValidity shows that the
// signature is this file's.
ZP_EXPORT OSStatus SecCodeCopySigningInformation(SecStaticCodeRef code, SecCSFlags flags,
                                                 CFDictionaryRef* information);
