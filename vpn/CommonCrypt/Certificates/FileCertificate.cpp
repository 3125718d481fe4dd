// CFileCertificate: opening and the plain queries. Verifying and signing have a source each.
#include "vpn/CommonCrypt/Certificates/FileCertificate.h"

#include <zp/Der.h>
#include <zp/ErrorQueueGuard.h>

#include "vpn/CommonCrypt/Certificates/Forwarding.h"
#include "vpn/CommonCrypt/Certificates/OpenSSLCertUtils.h"

CFileCertificate::CFileCertificate(long& result, uint32_t storeType) : StoreCertificate(storeType) {
    result = 0;
}

CFileCertificate::CFileCertificate(long& result, uint32_t storeType, X509* x509)
    : CFileCertificate(result, storeType, x509, {}, {}) {}

CFileCertificate::CFileCertificate(long& result, uint32_t storeType, X509* x509, std::string certificatePath,
                                   std::string keyPath)
    : StoreCertificate(storeType),
      m_keyPath(std::move(keyPath)),
      m_certificatePath(std::move(certificatePath)) {
    result = shareX509(x509);
    if (result != 0)
        LOG_FAILURE("COpenSSLCertificate::COpenSSLCertificate", result);
}

long CFileCertificate::Open(uint32_t length, const uint8_t* der) {
    if (length == 0 || !der)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    COpenSSLCertificate* opened = nullptr;
    const long result = COpenSSLCertUtils::GetOpenSSLCertFromDER(length, der, opened);
    m_pOSSLCert.reset(opened);
    if (!m_pOSSLCert)
        LOG_ERROR("m_pOSSLCert = NULL");
    RETURN_IF_FAILED("COpenSSLCertUtils::GetOpenSSLCertFromDER", result);
    return 0;
}

long CFileCertificate::DeleteFromStore() {
    return CERTIFICATE_ERROR_NOT_IMPLEMENTED;
}

long CFileCertificate::SetPassword(const char* password) {
    if (password)
        m_password = password;
    return 0;
}

long CFileCertificate::AddVerificationCert(uint32_t length, const uint8_t* der) {
    if (!der)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    const zp::ErrorQueueGuard errors;
    const auto issuer = zp::DecodeDer<zp::X509Ptr>(d2i_X509, der, length);
    return issuer ? ShareVerificationCert(issuer.get()) : 0;
}

long CFileCertificate::ShareVerificationCert(X509* issuer) {
    if (!issuer)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    if (!m_untrusted)
        m_untrusted.reset(sk_X509_new_null());
    return m_untrusted && zp::Push(m_untrusted.get(), zp::Share(issuer)) ? 0
                                                                         : CERTIFICATE_ERROR_PROVIDER_ERROR;
}

long CFileCertificate::SetTrusted(const STACK_OF(X509) * certificates) {
    if (!certificates)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    m_trusted.reset(sk_X509_new_null());
    return zp::ShareAll(m_trusted.get(), certificates) ? 0 : CERTIFICATE_ERROR_PROVIDER_ERROR;
}

long CFileCertificate::GetProperties(CERT_PROPERTIES*& properties) const {
    if (!m_pOSSLCert)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    PROPAGATE_FAILURE(FORWARD(GetProperties, properties));
    if (m_keyPath.empty())
        properties->certType = CERT_TYPE_SERVER;
    return 0;
}

long CFileCertificate::GetCertType(eCertType& type) const {
    PROPAGATE_FAILURE(CCertificate::GetCertType(type));
    if (m_keyPath.empty())
        type = CERT_TYPE_SERVER;
    return 0;
}

X509* CFileCertificate::x509() const {
    return m_pOSSLCert ? m_pOSSLCert->GetX509Cert() : nullptr;
}
