// The enumerations and records that all certificates and stores share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

enum eCertType : uint32_t {
    CERT_TYPE_CLIENT = 0,  // neither self-signed nor a CA
    CERT_TYPE_CA = 1,
    CERT_TYPE_SELF_SIGNED = 2,
    CERT_TYPE_SERVER = 3,  // a certificate of a file store that has no key file
    CERT_TYPE_UNKNOWN = 4,
};

enum eCertKeyType : uint32_t {
    CERT_KEY_RSA = 0,
    CERT_KEY_EC = 1,
    CERT_KEY_UNKNOWN = 2,
};

enum eHashAlg : uint32_t {
    HASH_ALG_NONE = 0,
    HASH_ALG_MD5_SHA1 = 1,  // the two digests, concatenated
    HASH_ALG_MD5 = 2,
    HASH_ALG_SHA1 = 3,
    HASH_ALG_SHA256 = 4,
    HASH_ALG_SHA384 = 5,
    HASH_ALG_SHA512 = 6,
};

enum eRSAPaddingType : uint32_t {
    RSA_PADDING_PKCS1 = 1,
    RSA_PADDING_PSS = 2,  // with a salt as long as the digest
};

// What a certificate is verified for.
enum eCertContextID : uint32_t {
    CERT_CONTEXT_ANY = 0,           // refused by every verification
    CERT_CONTEXT_TLS_SERVER = 1,    // name, dates and usage are checked
    CERT_CONTEXT_IPSEC_SERVER = 2,  // the same, but ikeIntermediate may stand for serverAuth
    CERT_CONTEXT_CODE_SIGNING = 3,  // no name check, and expiry does not count
};

// The lines that CCertificate::GetDetailStrings and ToString write.
enum eCertDetail : uint32_t {
    CERT_DETAIL_SUBJECT = 0x1,
    CERT_DETAIL_SUBJECT_FIELDS = 0x2,
    CERT_DETAIL_ISSUER = 0x4,
    CERT_DETAIL_VALIDITY = 0x8,
    CERT_DETAIL_SERIAL = 0x10,
    CERT_DETAIL_MD5 = 0x20,
    CERT_DETAIL_SHA1 = 0x40,
    CERT_DETAIL_DNS_NAMES = 0x80,
    CERT_DETAIL_IP_ADDRESSES = 0x100,
    CERT_DETAIL_EMAIL_NAMES = 0x200,
    CERT_DETAIL_CRL_LOCATIONS = 0x400,
    CERT_DETAIL_STORE = 0x800,

    // What the stores log about a certificate.
    CERT_DETAIL_SUMMARY = CERT_DETAIL_STORE | CERT_DETAIL_SUBJECT | CERT_DETAIL_SUBJECT_FIELDS |
                          CERT_DETAIL_ISSUER | CERT_DETAIL_VALIDITY | CERT_DETAIL_SERIAL | CERT_DETAIL_SHA1 |
                          CERT_DETAIL_DNS_NAMES | CERT_DETAIL_IP_ADDRESSES,
};

struct CERT_HASH {
    static constexpr size_t kLongestDigest = 64;

    eHashAlg algorithm;
    uint32_t length;
    uint8_t digest[kLongestDigest];  // zeros behind `length`
};

// Made by GetProperties and released by FreeProperties of a certificate.
struct CERT_PROPERTIES {
    std::string subject;
    // The subject's first entry of each kind.
    std::string commonName;
    std::string email;
    std::string domainComponent;
    std::string organizationalUnit;
    std::string organization;
    std::string state;
    std::string country;
    std::string ipAddress;  // the common name again, if it is an IPv4 address
    std::string issuer;
    uint64_t notBefore = 0;  // seconds since 1970
    uint64_t notAfter = 0;
    std::string notBeforeText;
    std::string notAfterText;
    std::string serial;          // upper-case hex, like the fingerprints
    std::string md5Fingerprint;  // empty in FIPS and strict mode
    std::string sha1Fingerprint;
    std::unique_ptr<uint8_t[]> signature;
    uint32_t keyBits = 0;
    uint32_t keyUsage = 0;  // OpenSSL's KU_ bits; 0 without a readable extension
    eCertType certType = CERT_TYPE_UNKNOWN;
    eCertKeyType keyType = CERT_KEY_UNKNOWN;
    // The subject's alternative names.
    std::list<std::string> dnsNames;
    std::list<std::string> emailNames;
    std::list<std::string> ipAddresses;
    std::list<std::string> crlLocations;
};

// A certificate's identity, or a filter that selects certificates. All texts are terminated. A filter
// leaves out what is empty or zero; GetEntry fills the first four fields only.
struct CERT_ENTRY {
    uint32_t storeType;
    CERT_HASH hash;  // SHA-1 of the serial number's content bytes
    char subject[520];
    char commonName[130];
    char distNameRule[512];
    char keyUsageRule[512];
    char extKeyUsageRule[512];
    char templateRule[512];
    // Drop a certificate that lacks the extension, instead of keeping it behind the full matches.
    bool dropWithoutEKU;
    bool dropWithoutKU;
};
