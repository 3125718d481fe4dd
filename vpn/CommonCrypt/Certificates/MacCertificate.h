#pragma once

#include <cstdint>
#include <string>

#include <Security/SecTrust.h>
#include <zp/Export.h>

#include "vpn/CommonCrypt/Certificates/StoreCertificate.h"
#include "vpn/include/auto_cfref.h"

// A certificate of the keychain stores. One that is made from an identity can sign and be deleted; one that
// is made from DER or from a certificate reference can be verified. Asked for what only the other kind can
// do, it gives CERTIFICATE_ERROR_NULL_POINTER or, from SignHash, CERTIFICATE_ERROR_SIGN_FAILED.
class ZP_EXPORT CMacCertificate : public zp::StoreCertificate {
public:
    CMacCertificate(long& result, uint32_t storeType);
    // Retains the identity. A null one leaves the object empty, and is no failure.
    CMacCertificate(long& result, uint32_t storeType, SecIdentityRef identity);
    // Retains the certificate.
    CMacCertificate(long& result, uint32_t storeType, SecCertificateRef certificate);

    long Open(uint32_t length, const uint8_t* der) override;
    // `decoded`, unless null, is what the bytes decode to, and saves doing that again.
    long Open(uint32_t length, const uint8_t* der, X509* decoded);
    // The private key stays in the keychain. One that was imported is an identity again once its
    // certificate is imported anew.
    long DeleteFromStore() override;
    long SetPassword(const char* password) override;
    // 0 only says that the verification could be made and that no pin failed. The certificate is trusted
    // if, besides, `reasons` has no bit set.
    long Verify(eCertContextID context, bool checkRevocation, const char* serverName,
                uint32_t& reasons) override;
    long AddVerificationCert(uint32_t length, const uint8_t* der) override;
    // `decoded`, unless null, is what the bytes decode to, and saves doing that again.
    long AddVerificationCert(uint32_t length, const uint8_t* der, X509* decoded);
    // Lists only what the private key can do. `given` says that RSA-PSS or ECDSA is among it.
    long GetClientSignCapabilities(std::string& algorithms, bool& given) override;
    long SignHash(const uint8_t* hash, uint32_t hashLength, uint8_t* signature, uint32_t& signatureLength,
                  eHashAlg algorithm, eRSAPaddingType padding) override;
    long FromSmartcard(bool& fromSmartcard) override;

    // Null unless the object was opened from DER. The reference stays this object's.
    SecCertificateRef GetSecCertificateRef() const { return m_certificate.get(); }

private:
    long openOpenSSLCert(SecIdentityRef identity);
    long adopt(const auto_cfref<SecCertificateRef>& certificate);

    static long getSecurityPolicy(eCertContextID context, const char* serverName,
                                  auto_cfref<SecPolicyRef>& policy);
    auto_cfref<CFArrayRef> presentedCertificates() const;
    void checkCompliance(CFArrayRef chain, uint32_t& reasons) const;
    static long verifyFIPSPolicy(CFArrayRef certificates, uint32_t& reasons);
    long verifyCertificatePinPolicy(CFArrayRef certificates) const;

    auto_cfref<SecIdentityRef> m_identity;
    auto_cfref<SecCertificateRef> m_certificate;
    auto_cfref<CFMutableArrayRef> m_verificationCerts;  // made on first use
};
