#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include <zp/Export.h>
#include <zp/OpenSSLOwners.h>

#include "vpn/CommonCrypt/Certificates/Certificate.h"

// One parsed X.509 certificate. It is used on its own, and as the inner certificate of every other
// CCertificate. It belongs to no store and has no private key, so DeleteFromStore, Verify,
// AddVerificationCert and SignHash give CERTIFICATE_ERROR_NOT_IMPLEMENTED.
class ZP_EXPORT COpenSSLCertificate : public CCertificate {
public:
    // An empty certificate. Only this form starts OpenSSL.
    explicit COpenSSLCertificate(long& result);
    // Over a copy of `x509`, which costs as much as decoding it.
    COpenSSLCertificate(const X509* x509, long& result);
    // Over a reference, as from zp::Share, to a certificate that nobody changes any more.
    explicit COpenSSLCertificate(zp::X509Ptr x509);
    // Over a further reference to the certificate of `other`, with what `other` has decoded of it so far.
    static std::unique_ptr<COpenSSLCertificate> Sharing(const COpenSSLCertificate& other);

    // Bytes that do not decode leave the object empty.
    long Open(uint32_t length, const uint8_t* der) override;
    long DeleteFromStore() override;
    long SetPassword(const char* password) override;
    long Verify(eCertContextID context, bool checkRevocation, const char* serverName,
                uint32_t& reasons) override;
    long AddVerificationCert(uint32_t length, const uint8_t* der) override;

    long GetCertDER(uint32_t& length, uint8_t* buffer) const override;
    long GetCertDERAlloc(uint32_t& length, uint8_t*& buffer) const override;
    long GetSubjDistNameDER(uint32_t& length, uint8_t* buffer) const override;
    long GetSubjDistNameDERAlloc(uint32_t& length, uint8_t*& buffer) const override;
    long GetIssuerDistNameDER(uint32_t& length, uint8_t* buffer) const override;
    long GetIssuerDistNameDERAlloc(uint32_t& length, uint8_t*& buffer) const override;

    // A key that is neither RSA nor EC gives CERTIFICATE_ERROR_BAD_KEYTYPE. A certificate with an empty
    // issuer name gives 0, with only the subject, the key's type and its size filled in. The record
    // describes: an empty or zero field is no proof that the certificate has no such limit.
    long GetProperties(CERT_PROPERTIES*& properties) const override;
    long FreeProperties(CERT_PROPERTIES*& properties) const override;
    long GetEntry(CERT_ENTRY*& entry) const override;
    using CCertificate::GetFingerprint;
    long GetFingerprint(CERT_HASH& hash, eHashAlg algorithm) const override;
    long GetCertType(eCertType& type) const override;

    // `data` is the signed data, not a digest. An RSA signature is PKCS #1 v1.5 and is checked with
    // whatever digest it names, MD5 included. An ECDSA signature is r followed by s, over the SHA-2
    // digest that goes with the curve.
    long VerifySignature(const uint8_t* data, uint32_t dataLength, const uint8_t* signature,
                         uint32_t signatureLength) const override;
    long VerifyKeyUsage(const char* rule) const override;
    long VerifyExtKeyUsage(const char* rule) const override;
    long VerifyDistName(const char* rule) const override;
    long VerifyTemplateIdentifier(const char* rule) const override;
    long VerifySignDate(unsigned long long time) const override;
    long IsFIPSCompliant(uint32_t& reasons) const override;
    long GetEKUFromCert(std::list<std::string>& usages) const override;
    long GetKUFromCert(unsigned long& usage) const override;
    long GetClientSignCapabilities(std::string& algorithms, bool& given) override;
    uint32_t GetStoreType() const override;
    long SignHash(const uint8_t* hash, uint32_t hashLength, uint8_t* signature, uint32_t& signatureLength,
                  eHashAlg algorithm, eRSAPaddingType padding) override;
    long GetSubjectAltName(CSubjectAltName& names) const override;
    long GetCNList(std::list<std::string>& commonNames) const override;

    // Keeps a copy.
    virtual long Open(const X509* x509);
    // The signature is over the SHA-256 of `data`: PKCS #1 v1.5 for an RSA key, DER for an EC key.
    virtual long VerifyBufferSignature(const uint8_t* data, uint32_t dataLength, const uint8_t* signature,
                                       uint32_t signatureLength);
    // Gives CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED if an alternative DNS or e-mail name hides a NUL,
    // or the subject holds any character below 0x10.
    virtual long AnalyzeForSecurityThreat();

    // Null while the object is empty. The certificate stays this object's.
    X509* GetX509Cert() const { return m_x509.get(); }
    // `signatureSize` is that of the longest signature, in bytes.
    long GetKeyInfo(eCertKeyType& type, uint32_t& bits, uint32_t& signatureSize) const;
    long GetAltNameExtensions(CSubjectAltName& names) const;

    // Whether the key usage and the extended key usage suit a server. An absent extension does, and so
    // does everything in a context that is not a server's.
    long VerifyUsagePolicy(eCertContextID context) const;
    // Whether the key's pin is one of `pins`; case counts. For the caller's log, `pin` gets that pin and
    // `names` the common names.
    long VerifyCertificatePinPolicy(const std::list<std::string>& pins, std::string& pin,
                                    std::string& names) const;
    long VerifyKeySize(uint32_t minimumBits) const;

    static long IsFIPSCompliant(const X509* x509, uint32_t& reasons);
    static bool InFipsMode();
    static bool InStrictMode();
    // Appends the certificate's HTTP locations, and its LDAP locations that name a host, to the record.
    static long processCRLDistributionPoint(const X509* x509, CERT_PROPERTIES* properties);

private:
    // The subject alternative name extension, as zp::ReadExtension gives it.
    struct AltNames {
        long read;
        zp::GeneralNamesPtr extension;
    };

    // Decoded at the first need, and kept with the certificate.
    const AltNames& altNames() const;
    long getKeyType(eCertKeyType& type) const;
    long readAltNames(CERT_PROPERTIES& properties) const;
    long readUsageAndType(CERT_PROPERTIES& properties) const;
    long readFingerprints(CERT_PROPERTIES& properties) const;
    long verifyServerKeyUsage() const;

    zp::X509Ptr m_x509;
    mutable std::shared_ptr<const AltNames> m_altNames;  // null until needed, and whenever m_x509 changes
};
