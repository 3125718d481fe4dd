#include "vpn/CommonCrypt/Certificates/MacCertificate.h"

#include <Security/SecKeychain.h>

#include "vpn/Common/Logging/Log.h"
#include "vpn/CommonCrypt/Certificates/MacSecurityCalls.h"
#include "vpn/CommonCrypt/Certificates/OpenSSLCertificate.h"

namespace {

long CreateCertificate(uint32_t length, const uint8_t* der, auto_cfref<SecCertificateRef>& certificate) {
    const auto_cfref<CFDataRef> data(CFDataCreate(kCFAllocatorDefault, der, length));
    if (!data)
        return FAIL_WITH(CERTIFICATE_ERROR_PROVIDER_ERROR, "CFDataCreate failed");
    certificate.reset(SecCertificateCreateWithData(kCFAllocatorDefault, data.get()));
    if (!certificate)
        return FAIL_WITH(CERTIFICATE_ERROR_PROVIDER_ERROR, "SecCertificateCreateWithData failed");
    return 0;
}

long CopyCertificate(SecIdentityRef identity, auto_cfref<SecCertificateRef>& certificate) {
    const OSStatus status = SecIdentityCopyCertificate(identity, certificate.receive());
    if (status == errSecSuccess && certificate)
        return 0;
    LOG_FAILURE("SecIdentityCopyCertificate", status);
    if (status == errSecSuccess)
        LOG_ERROR("SecIdentityCopyCertificate returned nil certificate reference but no error code");
    return CERTIFICATE_ERROR_PROVIDER_ERROR;
}

}  // namespace

CMacCertificate::CMacCertificate(long& result, uint32_t storeType) : StoreCertificate(storeType) {
    result = 0;
}

CMacCertificate::CMacCertificate(long& result, uint32_t storeType, SecIdentityRef identity)
    : CMacCertificate(result, storeType) {
    if (!identity)
        return;
    result = openOpenSSLCert(identity);
    if (result != 0) {
        LOG_FAILURE("openOpenSSLCert", result);
        return;
    }
    m_identity.reset(identity);
    m_identity.retain();
}

CMacCertificate::CMacCertificate(long& result, uint32_t storeType, SecCertificateRef certificate)
    : CMacCertificate(result, storeType) {
    zp::CertificateBytes der;
    result = certificate ? der.CopyFrom(certificate) : CERTIFICATE_ERROR_BAD_PARAMETER;
    if (result != 0)
        return;
    result = CMacCertificate::Open(der.Length(), der.Bytes());
    if (result != 0)
        LOG_FAILURE("CMacCertificate::Open", result);
}

long CMacCertificate::openOpenSSLCert(SecIdentityRef identity) {
    auto_cfref<SecCertificateRef> certificate;
    PROPAGATE_FAILURE(CopyCertificate(identity, certificate));
    zp::CertificateBytes der;
    PROPAGATE_FAILURE(der.CopyFrom(certificate.get()));
    RETURN_IF_FAILED("OpenOpenSSLCert", CCertificate::OpenOpenSSLCert(der.Length(), der.Bytes()));
    return 0;
}

long CMacCertificate::Open(uint32_t length, const uint8_t* der) {
    return Open(length, der, nullptr);
}

long CMacCertificate::Open(uint32_t length, const uint8_t* der, X509* decoded) {
    if (!der)
        return CERTIFICATE_ERROR_NULL_POINTER;
    if (m_certificate) {
        m_certificate.reset();
        m_pOSSLCert.reset();
    }
    PROPAGATE_FAILURE(CreateCertificate(length, der, m_certificate));
    RETURN_IF_FAILED("OpenOpenSSLCert",
                     decoded ? shareX509(decoded) : CCertificate::OpenOpenSSLCert(length, der));
    return 0;
}

long CMacCertificate::DeleteFromStore() {
    if (!m_identity)
        return CERTIFICATE_ERROR_NULL_POINTER;
    auto_cfref<SecCertificateRef> certificate;
    PROPAGATE_FAILURE(CopyCertificate(m_identity.get(), certificate));
    RETURN_IF_STATUS("SecKeychainItemDelete", SecKeychainItemDelete(certificate.get()),
                     CERTIFICATE_ERROR_PROVIDER_ERROR);
    return 0;
}

long CMacCertificate::SetPassword(const char* /*password*/) {
    return 0;
}

long CMacCertificate::AddVerificationCert(uint32_t length, const uint8_t* der) {
    if (length == 0 || !der)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    if (!m_verificationCerts)
        m_verificationCerts.reset(CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks));
    if (!m_verificationCerts) {
        LOG_FAILURE("CFArrayCreateMutable", ENOMEM);
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }

    auto_cfref<SecCertificateRef> certificate;
    PROPAGATE_FAILURE(CreateCertificate(length, der, certificate));
    CFArrayAppendValue(m_verificationCerts.get(), certificate.get());
    return 0;
}

long CMacCertificate::FromSmartcard(bool& fromSmartcard) {
    fromSmartcard = GetStoreType() == CERT_STORE_MAC_SCARD;
    return 0;
}
