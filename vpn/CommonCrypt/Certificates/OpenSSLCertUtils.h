#pragma once

#include <cstdint>
#include <ctime>
#include <list>
#include <string>
#include <vector>

#include <openssl/x509.h>

#include <zp/Export.h>

#include "vpn/CommonCrypt/Certificates/CertTypes.h"
#include "vpn/CommonCrypt/Certificates/SubjectAltName.h"

class CCertificate;
class COpenSSLCertificate;

// The OpenSSL calls that the certificate code shares. Any number of threads may call them at once.
class ZP_EXPORT COpenSSLCertUtils {
public:
    // OpenSSL's one-line form, without blanks around the equals signs. Control characters come out as a
    // backslash and two hex digits.
    static constexpr unsigned long kNameFlags = XN_FLAG_ONELINE & ~XN_FLAG_SPC_EQ;

    COpenSSLCertUtils() = delete;

    // Names. No entry gives CERTIFICATE_ERROR_NO_SUCH_ENTRY.

    // The next entry after `position`, which starts at -1 and is moved to that entry. The text ends at
    // its first NUL.
    static long GetDistNameStringByNID(const X509_NAME* name, int nid, std::string& text, int& position);
    // The lists are for matching, so their texts stay whole: one with a NUL inside must not pass for the
    // part before it.
    static long GetDistNameListByNID(const X509_NAME* name, int nid, std::list<std::string>& texts);
    static long GetDistNameListByNID(const X509* x509, int nid, std::list<std::string>& texts);
    static long GetCNList(const X509* x509, std::list<std::string>& commonNames);
    static long GetX509NameString(const X509_NAME* name, unsigned long flags, std::string& text);
    static long GetX509NameString(uint32_t length, const uint8_t* der, std::string& text);
    // 0 if the certificate is valid for the server `name`, else CERTIFICATE_ERROR_VERIFY_NAME_FAILED.
    static long VerifyCertName(const X509* x509, const std::string& name);
    // The same, with the certificate's alternative names as read already.
    static long VerifyCertName(const X509* x509, const CSubjectAltName& altNames, const std::string& name);

    // Extensions. The getters give CERTIFICATE_ERROR_NO_SUCH_ENTRY for one that is absent, and
    // CERTIFICATE_ERROR_PROVIDER_ERROR for one that is malformed or repeated.

    // OpenSSL's KU_ bits.
    static long GetKUFromCert(const X509* x509, unsigned long& usage);
    // Dotted object identifiers.
    static long GetEKUFromCert(const X509* x509, std::list<std::string>& usages);
    static long VerifyKeyUsage(const X509* x509, const std::string& rule);
    static long VerifyExtKeyUsage(const X509* x509, const std::string& rule, bool matchAll);
    // Appends the responders' URLs; none gives CERTIFICATE_ERROR_OCSP_RESPONDER_NOT_FOUND.
    static long GetOCSPExtensions(X509* x509, std::list<std::string>& urls);

    // Conversions and stacks.

    // The caller frees `der` with delete[].
    static long GetDERFromX509(const X509* x509, uint32_t& length, uint8_t*& der);
    // These two decode into an object of the caller's. After a failure it is good only for X509_free.
    static long GetX509FromDER(uint32_t length, const uint8_t* der, X509* into);
    static long GetX509(const CCertificate* certificate, X509*& into);
    // The caller deletes `certificate`, after a failure too.
    static long GetOpenSSLCertFromDER(uint32_t length, const uint8_t* der, COpenSSLCertificate*& certificate);
    static long CreateX509Stack(STACK_OF(X509) * &stack);
    // Passes over what does not decode.
    static long AddToX509Stack(const std::list<std::vector<uint8_t>>& ders, STACK_OF(X509) * stack);
    // Frees the certificates too.
    static void FreeX509Stack(STACK_OF(X509) * &stack);
    // 0 for equal certificates; -2 if either is missing.
    static int CompareX509(const COpenSSLCertificate* a, const COpenSSLCertificate* b);
    // Rebuilds a PKCS #12 bundle so that its key names a Microsoft cryptographic service provider.
    static long ChangeCSPName(uint32_t length, const uint8_t* der, const std::string& password,
                              const std::string& cspName, std::vector<uint8_t>& rebuilt);

    // Chains. These go by names, key identifiers and key usage. They check no signature, so they say
    // nothing about trust.

    static long IsSelfSigned(X509* x509, bool& selfSigned);
    // The certificate stays the pool's.
    static X509* FindIssuer(const STACK_OF(X509) * pool, X509* x509);
    // Appends `leaf` and its issuers, as far as the pool has them, to the caller's stack. The stack gets a
    // reference to each, not a copy.
    static long GetCertChain(X509* leaf, const STACK_OF(X509) * pool, STACK_OF(X509) * &chain);

    // Digests and signatures.

    // -1 and null for an algorithm that does not go with the key type.
    static int HashEnumToOpenSSLNid(eHashAlg algorithm, eCertKeyType keyType);
    static const EVP_MD* HashEnumToOpenSSLMD(eHashAlg algorithm, eCertKeyType keyType);
    // The DigestInfo that a PKCS #1 v1.5 signature wraps around `hash`.
    static long GetX509SIGFromHashInfo(unsigned long length, const uint8_t* hash, eHashAlg algorithm,
                                       std::vector<uint8_t>& digestInfo);
    // Cuts `digest`, or pads it in front, to the size of the digest that goes with the curve.
    static long AdjustECDSADigest(std::vector<uint8_t>& digest, unsigned long keyBits, eHashAlg algorithm);
    // The raw form is r followed by s, in halves of equal length.
    static long GetECDSASigFromRawSig(const std::vector<uint8_t>& raw, std::vector<uint8_t>& der);
    static long GetRawSigFromECDSASig(uint32_t keyBits, const std::vector<uint8_t>& der,
                                      std::vector<uint8_t>& raw);
    // These three know RSA PKCS #1 v1.5 and ECDSA with SHA-1, SHA-256, SHA-384 and SHA-512 only.
    static long GetDigestNidFromSigAlgNid(int signatureNid, int& digestNid);
    static long GetDigest(const X509* x509, const EVP_MD*& digest);
    static long VerifyDigest(const X509* x509, const std::list<int>& allowedNids);

    // Keys.

    // In bytes.
    static long GetModulusSize(const X509* x509, uint32_t& size);
    // An RSA key's size is rounded up to whole bytes. Other keys always pass.
    static long VerifyKeySize(const X509* x509, uint32_t minimumBits);
    static long GetSubjectPublicKeyInfo(const X509* x509, std::vector<uint8_t>& der);

    // Times, in seconds since 1970.

    // A certificate is valid from its first second on, and has expired at its last.
    static long VerifyCertDate(const X509* x509);
    // As X509_cmp_time; 0 for a null `time`.
    static int CompareTime(const ASN1_TIME* time, time_t* reference);
    // 0 for a time that is malformed, impossible or before 1970.
    static long long ASN1_UTCTIME_get(const ASN1_TIME* time);
    // 0 for a year before 1970 or a month out of range; -1 for null.
    static long long TimeGM(const tm* time);
    // The result is the calling thread's, until its next call.
    static tm* GMTime(const long long* seconds);
};
