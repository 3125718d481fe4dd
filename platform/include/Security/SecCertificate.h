// Certificates, identities (a certificate with its private key) and keys. None of them ever changes, so
// any thread may use them.
#pragma once

#include <Security/SecBase.h>
#include <Security/cssm.h>

namespace zp::security {
struct Certificate;
struct Identity;
struct Key;
}  // namespace zp::security

using SecCertificateRef = zp::security::Certificate*;
using SecIdentityRef = zp::security::Identity*;
using SecKeyRef = zp::security::Key*;

// Null unless `der` is one certificate and nothing more.
ZP_EXPORT SecCertificateRef SecCertificateCreateWithData(CFAllocatorRef allocator, CFDataRef der);
ZP_EXPORT CFDataRef SecCertificateCopyData(SecCertificateRef certificate);
// The bytes live as long as the certificate.
ZP_EXPORT OSStatus SecCertificateGetData(SecCertificateRef certificate, CSSM_DATA* der);

ZP_EXPORT CFTypeID SecIdentityGetTypeID();
ZP_EXPORT OSStatus SecIdentityCopyCertificate(SecIdentityRef identity, SecCertificateRef* certificate);
// Reads the key from the keychain, and fails if it is not the certificate's.
ZP_EXPORT OSStatus SecIdentityCopyPrivateKey(SecIdentityRef identity, SecKeyRef* key);

enum SecKeyOperationType : CFIndex { kSecKeyOperationTypeSign = 0 };

// Each signs a digest that the caller has made. "Raw" adds no digest identifier, a PSS salt is as long as
// the digest, and an ECDSA signature is in DER.
using SecKeyAlgorithm = CFStringRef;
extern ZP_EXPORT const SecKeyAlgorithm kSecKeyAlgorithmRSASignatureDigestPKCS1v15Raw;
extern ZP_EXPORT const SecKeyAlgorithm kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA1;
extern ZP_EXPORT const SecKeyAlgorithm kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA256;
extern ZP_EXPORT const SecKeyAlgorithm kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA384;
extern ZP_EXPORT const SecKeyAlgorithm kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA512;
extern ZP_EXPORT const SecKeyAlgorithm kSecKeyAlgorithmRSASignatureDigestPSSSHA256;
extern ZP_EXPORT const SecKeyAlgorithm kSecKeyAlgorithmRSASignatureDigestPSSSHA384;
extern ZP_EXPORT const SecKeyAlgorithm kSecKeyAlgorithmRSASignatureDigestPSSSHA512;
extern ZP_EXPORT const SecKeyAlgorithm kSecKeyAlgorithmECDSASignatureDigestX962SHA256;
extern ZP_EXPORT const SecKeyAlgorithm kSecKeyAlgorithmECDSASignatureDigestX962SHA384;
extern ZP_EXPORT const SecKeyAlgorithm kSecKeyAlgorithmECDSASignatureDigestX962SHA512;

// Whether the key is of the algorithm's type and long enough for it.
ZP_EXPORT Boolean SecKeyIsAlgorithmSupported(SecKeyRef key, SecKeyOperationType operation,
                                             SecKeyAlgorithm algorithm);
// After a null result `error`, if given, holds an error that the caller releases.
ZP_EXPORT CFDataRef SecKeyCreateSignature(SecKeyRef key, SecKeyAlgorithm algorithm, CFDataRef digest,
                                          CFErrorRef* error);
