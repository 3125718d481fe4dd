#include "vpn/CommonCrypt/Certificates/MacCertificate.h"

#include <Security/SecKeychain.h>
#include <zp/SecCertificateX509.h>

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

// Shares `decoded`, unless it is null or the bytes hold more than its encoding: those take the way of any
// other bytes, which refuses what follows a certificate.
long MakeCertificate(uint32_t length, const uint8_t* der, X509* decoded,
                     auto_cfref<SecCertificateRef>& certificate) {
    if (decoded) {
        certificate.reset(zp::SecCertificateCreateWithX509(decoded));
        CSSM_DATA encoding{};
        if (certificate && SecCertificateGetData(certificate.get(), &encoding) == errSecSuccess &&
            encoding.Length == length)
            return 0;
    }
    return CreateCertificate(length, der, certificate);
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
    if (!certificate) {
        result = CERTIFICATE_ERROR_BAD_PARAMETER;
        return;
    }
    // It never changes, so holding it is as good as a copy.
    auto_cfref<SecCertificateRef> held(certificate);
    held.retain();
    result = adopt(held);
    if (result != 0)
        LOG_FAILURE("CMacCertificate::Open", result);
}

long CMacCertificate::openOpenSSLCert(SecIdentityRef identity) {
    auto_cfref<SecCertificateRef> certificate;
    PROPAGATE_FAILURE(CopyCertificate(identity, certificate));
    X509* decoded = nullptr;
    PROPAGATE_FAILURE(zp::DecodedCertificate(certificate.get(), decoded));
    RETURN_IF_FAILED("OpenOpenSSLCert", shareX509(decoded));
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
    auto_cfref<SecCertificateRef> certificate;
    PROPAGATE_FAILURE(MakeCertificate(length, der, decoded, certificate));
    return adopt(certificate);
}

// The inner certificate is the very one that the reference holds, so neither is decoded twice.
long CMacCertificate::adopt(const auto_cfref<SecCertificateRef>& certificate) {
    X509* decoded = nullptr;
    PROPAGATE_FAILURE(zp::DecodedCertificate(certificate.get(), decoded));
    m_certificate = certificate;
    RETURN_IF_FAILED("OpenOpenSSLCert", shareX509(decoded));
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
    return AddVerificationCert(length, der, nullptr);
}

long CMacCertificate::AddVerificationCert(uint32_t length, const uint8_t* der, X509* decoded) {
    if (length == 0 || !der)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    if (!m_verificationCerts)
        m_verificationCerts.reset(CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks));
    if (!m_verificationCerts) {
        LOG_FAILURE("CFArrayCreateMutable", ENOMEM);
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }

    auto_cfref<SecCertificateRef> certificate;
    PROPAGATE_FAILURE(MakeCertificate(length, der, decoded, certificate));
    CFArrayAppendValue(m_verificationCerts.get(), certificate.get());
    return 0;
}

long CMacCertificate::FromSmartcard(bool& fromSmartcard) {
    fromSmartcard = GetStoreType() == CERT_STORE_MAC_SCARD;
    return 0;
}
