#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include <zp/Export.h>
#include <zp/OpenSSLOwners.h>

#include "vpn/Common/Utility/SecureString.h"
#include "vpn/CommonCrypt/Certificates/StoreCertificate.h"

// A certificate of the PEM file stores. OpenSSL verifies it against the certificates that it is given and
// no others, and it signs with the key in its key file. Objects share no state.
class ZP_EXPORT CFileCertificate : public zp::StoreCertificate {
public:
    CFileCertificate(long& result, uint32_t storeType);
    // These keep a reference to `x509`, which nobody may change any more.
    CFileCertificate(long& result, uint32_t storeType, X509* x509);
    CFileCertificate(long& result, uint32_t storeType, X509* x509, std::string certificatePath,
                     std::string keyPath);
    // Over the certificate of `decoded`, sharing what it has decoded.
    CFileCertificate(long& result, uint32_t storeType, const COpenSSLCertificate& decoded);

    long Open(uint32_t length, const uint8_t* der) override;
    // CERTIFICATE_ERROR_NOT_IMPLEMENTED.
    long DeleteFromStore() override;
    // The password of the key file. Null changes nothing.
    long SetPassword(const char* password) override;
    // Adds to `reasons`, and gives 0 only if that leaves it empty. Dates, purpose and a missing anchor make
    // CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER. A chain that is broken makes
    // CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED, and may set no bit. Revocation is not checked.
    long Verify(eCertContextID context, bool checkRevocation, const char* serverName,
                uint32_t& reasons) override;
    // An issuer that is not trusted. Bytes that do not decode are ignored.
    long AddVerificationCert(uint32_t length, const uint8_t* der) override;
    // To these two, a certificate without a key file is a CERT_TYPE_SERVER.
    long GetProperties(CERT_PROPERTIES*& properties) const override;
    long GetCertType(eCertType& type) const override;
    // A missing or wrong password gives CERTIFICATE_ERROR_BAD_PASSWORD.
    long SignHash(const uint8_t* hash, uint32_t hashLength, uint8_t* signature, uint32_t& signatureLength,
                  eHashAlg algorithm, eRSAPaddingType padding) override;

    // AddVerificationCert for a certificate that is decoded already.
    long ShareVerificationCert(X509* issuer);
    // The anchors for the next Verify, and only for that one.
    long SetTrusted(const STACK_OF(X509) * certificates);
    // Says that this user controls the key path. A process that signs as another user then follows no link
    // to a key of somebody else.
    void SetKeyUser(uid_t user) { m_keyUser = user; }

    // Whether this very certificate is among the anchors.
    bool isTrusted() const;
    long verifyCertificatePinPolicy(const STACK_OF(X509) * chain) const;
    // Checks the chain as far as the trusted and untrusted certificates reach, and adds to `reasons`.
    long verifyFIPSPolicy(uint32_t& reasons) const;
    // `key` must be null. The caller frees it with EVP_PKEY_free.
    long getPrivateKey(EVP_PKEY*& key);
    static int privateKeyPasswordCB(char* buffer, int size, int writing, void* certificate);

private:
    static int verify_callback(int ok, X509_STORE_CTX* context);

    X509* x509() const;
    long verifyChain(eCertContextID context, uint32_t& reasons, zp::X509StackPtr& chain) const;
    long verifyLeafAndPins(eCertContextID context, const char* serverName, const STACK_OF(X509) * chain,
                           uint32_t& reasons) const;
    long verifyServerName(const std::string& serverName, uint32_t& reasons) const;
    int readKeyFile(std::string& pem) const;

    zp::X509StackPtr m_untrusted;  // made on first use
    zp::X509StackPtr m_trusted;
    std::string m_keyPath;
    std::optional<uid_t> m_keyUser;
    SecureString<std::string> m_password;
    bool m_passwordAsked = false;
    std::string m_certificatePath;
};
