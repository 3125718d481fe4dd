#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include <zp/Export.h>

#include "vpn/CommonCrypt/Certificates/CertTypes.h"
#include "vpn/CommonCrypt/Certificates/ConfirmReasons.h"
#include "vpn/CommonCrypt/Certificates/StoreTypes.h"

class CCertDistName;
class CCertificateInfoTlv;
class COpenSSLCertificate;
class CSubjectAltName;

// A certificate, whatever store it comes from. Most operations go to an inner COpenSSLCertificate, and give
// CERTIFICATE_ERROR_NULL_POINTER while there is none. One thread at a time may use an object.
//
// Other components rely on the order of the virtual operations.
class ZP_EXPORT CCertificate {
public:
    CCertificate(const CCertificate&) = delete;
    CCertificate& operator=(const CCertificate&) = delete;
    virtual ~CCertificate();

    virtual long Open(uint32_t length, const uint8_t* der) = 0;
    virtual long DeleteFromStore() = 0;
    virtual long SetPassword(const char* password) = 0;
    // Verifies the chain, and adds CONFIRM_REASON_ bits to `reasons`.
    virtual long Verify(eCertContextID context, bool checkRevocation, const char* serverName,
                        uint32_t& reasons) = 0;
    virtual long AddVerificationCert(uint32_t length, const uint8_t* der) = 0;
    // Replaces the inner certificate. A failure leaves none.
    virtual long OpenOpenSSLCert(uint32_t length, const uint8_t* der);

    // The plain forms set `length` to the size needed, and give CERTIFICATE_ERROR_INSUFFICIENT_BUFFER if
    // `buffer` is null or smaller. The caller frees the buffer of an Alloc form with delete[].
    virtual long GetCertDER(uint32_t& length, uint8_t* buffer) const;
    virtual long GetCertDERAlloc(uint32_t& length, uint8_t*& buffer) const;
    virtual long GetSubjDistNameDER(uint32_t& length, uint8_t* buffer) const;
    virtual long GetSubjDistNameDERAlloc(uint32_t& length, uint8_t*& buffer) const;
    virtual long GetIssuerDistNameDER(uint32_t& length, uint8_t* buffer) const;
    virtual long GetIssuerDistNameDERAlloc(uint32_t& length, uint8_t*& buffer) const;

    // `properties` must be null. Whatever it holds afterwards goes to FreeProperties, after a failure
    // too; zp::ScopedProperties sees to that.
    virtual long GetProperties(CERT_PROPERTIES*& properties) const;
    virtual long FreeProperties(CERT_PROPERTIES*& properties) const;
    // The caller frees `entry` with free().
    virtual long GetEntry(CERT_ENTRY*& entry) const;
    virtual long GetFingerprint(CERT_HASH& hash, eHashAlg algorithm) const;
    virtual long GetCertType(eCertType& type) const;

    virtual long VerifySignature(const uint8_t* data, uint32_t dataLength, const uint8_t* signature,
                                 uint32_t signatureLength) const;
    virtual long VerifyKeyUsage(const char* rule) const;
    virtual long VerifyExtKeyUsage(const char* rule) const;
    virtual long VerifyDistName(const char* rule) const;
    virtual long VerifyTemplateIdentifier(const char* rule) const;
    // Whether the certificate was valid at `time`, in seconds since 1970. Both ends count as valid.
    virtual long VerifySignDate(unsigned long long time) const;
    // The verdict is in the bits that this adds to `reasons`; the result only says that the check was made.
    virtual long IsFIPSCompliant(uint32_t& reasons) const;
    // Dotted object identifiers.
    virtual long GetEKUFromCert(std::list<std::string>& usages) const;
    // OpenSSL's KU_ bits.
    virtual long GetKUFromCert(unsigned long& usage) const;
    // The TLS signature algorithms that the key can offer, separated by colons.
    virtual long GetClientSignCapabilities(std::string& algorithms, bool& given);
    virtual uint32_t GetStoreType() const = 0;

    // With too small a `signatureLength`, these set the size needed and give
    // CERTIFICATE_ERROR_INSUFFICIENT_BUFFER. An ECDSA signature is r followed by s.
    virtual long SignHash(const uint8_t* hash, uint32_t hashLength, uint8_t* signature,
                          uint32_t& signatureLength, eHashAlg algorithm, eRSAPaddingType padding) = 0;
    virtual long HashAndSignData(const uint8_t* data, uint32_t dataLength, uint8_t* signature,
                                 uint32_t& signatureLength, eHashAlg algorithm, eRSAPaddingType padding);

    virtual long DetermineFromSmartcard();
    virtual long FromSmartcard(bool& fromSmartcard);
    virtual std::string GetStoreTypeText();
    // Adds the SHA-1 thumbprint, the store type and the smart-card flag.
    virtual long GetCertificateInfo(CCertificateInfoTlv& info);
    virtual long GetSubjectAltName(CSubjectAltName& names) const = 0;
    virtual long GetCNList(std::list<std::string>& commonNames) const = 0;
    // `details` is an OR of eCertDetail bits. Empty values get no line.
    virtual std::string ToString(uint32_t details);
    virtual std::list<std::string> GetDetailStrings(uint32_t details);

    // The caller deletes `name`.
    long GetIssuerDistName(CCertDistName*& name) const;
    // As upper-case hex.
    long GetFingerprint(std::string& hex, eHashAlg algorithm) const;
    // A pin is the upper-case hex SHA-512 of a DER SubjectPublicKeyInfo.
    void SetCertificatePinList(const std::list<std::string>& pins);
    // Compares the inner certificates, so it is false for a COpenSSLCertificate, which has none.
    bool IsX509Same(const CCertificate* other) const;

    static void AddSigalgToList(const char* name, std::string& list);

protected:
    CCertificate();

    std::list<std::string> m_pinList;
    std::unique_ptr<COpenSSLCertificate> m_pOSSLCert;
};

namespace zp {

// Holds a property record, and hands it back to its certificate, which must outlive the holder:
//
//     ScopedProperties properties(certificate);
//     RETURN_IF_FAILED("CCertificate::GetProperties", properties.Fetch());
class ScopedProperties {
public:
    explicit ScopedProperties(const CCertificate& certificate) : m_certificate(certificate) {}
    ScopedProperties(const ScopedProperties&) = delete;
    ScopedProperties& operator=(const ScopedProperties&) = delete;
    ~ScopedProperties() {
        if (m_properties)
            m_certificate.FreeProperties(m_properties);
    }

    long Fetch() { return m_certificate.GetProperties(m_properties); }

    const CERT_PROPERTIES* operator->() const { return m_properties; }
    const CERT_PROPERTIES& operator*() const { return *m_properties; }

private:
    const CCertificate& m_certificate;
    CERT_PROPERTIES* m_properties = nullptr;
};

}  // namespace zp
