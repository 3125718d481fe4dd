// COpenSSLCertificate: opening, encodings and the plain queries. Its records, its checks and its
// signatures have a source each.
#include "vpn/CommonCrypt/Certificates/OpenSSLCertificate.h"

#include <zp/Der.h>
#include <zp/ErrorQueueGuard.h>
#include <zp/Fips.h>

#include "vpn/Common/Logging/Log.h"
#include "vpn/CommonCrypt/Certificates/DerBuffer.h"
#include "vpn/CommonCrypt/Certificates/OpenSSLCertUtils.h"
#include "vpn/CommonCrypt/Certificates/OpenSSLSubjectAltNameParser.h"
#include "vpn/CommonCrypt/FipsVerifier.h"
#include "vpn/CommonCrypt/OpensslUtility.h"
#include "vpn/include/SizeQuery.h"

namespace {

using AllocOperation = long (COpenSSLCertificate::*)(uint32_t&, uint8_t*&) const;

// Answers a call of the size protocol with what the matching Alloc operation makes.
long CopyEncoding(const COpenSSLCertificate& certificate, AllocOperation encode, const char* encodeName,
                  uint32_t& length, uint8_t* buffer) {
    if (!certificate.GetX509Cert())
        return CERTIFICATE_ERROR_NULL_POINTER;
    zp::DerBuffer der;
    RETURN_IF_FAILED(encodeName, (certificate.*encode)(der.length, der.bytes));
    return zp::CopyToCaller(der.bytes, der.length, buffer, length, CERTIFICATE_ERROR_INSUFFICIENT_BUFFER);
}

long EncodeName(const X509* x509, X509_NAME* (*getName)(const X509*), const char* getterName,
                uint32_t& length, uint8_t*& buffer) {
    length = 0;
    buffer = nullptr;
    if (!x509)
        return CERTIFICATE_ERROR_NULL_POINTER;
    const X509_NAME* name = getName(x509);
    if (!name)
        return LOG_FAILURE(getterName, CERTIFICATE_ERROR_PROVIDER_ERROR);
    if (!zp::EncodeDerAlloc(i2d_X509_NAME, name, length, buffer))
        return LOG_FAILURE("i2d_X509_NAME", CERTIFICATE_ERROR_PROVIDER_ERROR);
    return 0;
}

}  // namespace

COpenSSLCertificate::COpenSSLCertificate(long& result) {
    COpensslUtility::InitOpenSSL(/*cryptoOnly=*/true);
    result = 0;
}

COpenSSLCertificate::COpenSSLCertificate(const X509* x509, long& result) {
    result = COpenSSLCertificate::Open(x509);
}

COpenSSLCertificate::COpenSSLCertificate(zp::X509Ptr x509) : m_x509(std::move(x509)) {}

long COpenSSLCertificate::Open(uint32_t length, const uint8_t* der) {
    if (!der)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    const zp::ErrorQueueGuard errors;
    m_x509 = zp::DecodeDer<zp::X509Ptr>(d2i_X509, der, length);
    if (!m_x509) {
        return FAIL_WITH(CERTIFICATE_ERROR_PROVIDER_ERROR, "d2i_X509 %s",
                         COpensslUtility::GetLastOpenSSLError().c_str());
    }
    return 0;
}

long COpenSSLCertificate::Open(const X509* x509) {
    if (!x509)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    const zp::ErrorQueueGuard errors;
    m_x509.reset(X509_dup(x509));
    if (!m_x509)
        return LOG_FAILURE("X509_dup", CERTIFICATE_ERROR_PROVIDER_ERROR,
                           "Failed to duplicate X509 certificate.");
    return 0;
}

long COpenSSLCertificate::DeleteFromStore() {
    return CERTIFICATE_ERROR_NOT_IMPLEMENTED;
}

long COpenSSLCertificate::SetPassword(const char* /*unused*/) {
    return 0;
}

long COpenSSLCertificate::Verify(eCertContextID /*unused*/, bool /*unused*/, const char* /*unused*/,
                                 uint32_t& /*unused*/) {
    return CERTIFICATE_ERROR_NOT_IMPLEMENTED;
}

long COpenSSLCertificate::AddVerificationCert(uint32_t /*unused*/, const uint8_t* /*unused*/) {
    return CERTIFICATE_ERROR_NOT_IMPLEMENTED;
}

long COpenSSLCertificate::GetCertDER(uint32_t& length, uint8_t* buffer) const {
    return CopyEncoding(*this, &COpenSSLCertificate::GetCertDERAlloc, "COpenSSLCertificate::GetCertDERAlloc",
                        length, buffer);
}

long COpenSSLCertificate::GetCertDERAlloc(uint32_t& length, uint8_t*& buffer) const {
    length = 0;
    buffer = nullptr;
    if (!m_x509)
        return CERTIFICATE_ERROR_NULL_POINTER;
    RETURN_IF_FAILED("COpenSSLCertUtils::GetDERFromX509",
                     COpenSSLCertUtils::GetDERFromX509(m_x509.get(), length, buffer));
    return 0;
}

long COpenSSLCertificate::GetSubjDistNameDER(uint32_t& length, uint8_t* buffer) const {
    return CopyEncoding(*this, &COpenSSLCertificate::GetSubjDistNameDERAlloc,
                        "COpenSSLCertificate::GetSubjDistNameDERAlloc", length, buffer);
}

long COpenSSLCertificate::GetSubjDistNameDERAlloc(uint32_t& length, uint8_t*& buffer) const {
    return EncodeName(m_x509.get(), X509_get_subject_name, "X509_get_subject_name", length, buffer);
}

long COpenSSLCertificate::GetIssuerDistNameDER(uint32_t& length, uint8_t* buffer) const {
    return CopyEncoding(*this, &COpenSSLCertificate::GetIssuerDistNameDERAlloc,
                        "COpenSSLCertificate::GetIssuerDistNameDERAlloc", length, buffer);
}

long COpenSSLCertificate::GetIssuerDistNameDERAlloc(uint32_t& length, uint8_t*& buffer) const {
    return EncodeName(m_x509.get(), X509_get_issuer_name, "X509_get_issuer_name", length, buffer);
}

long COpenSSLCertificate::GetFingerprint(CERT_HASH& hash, eHashAlg algorithm) const {
    hash = {};
    if (!m_x509)
        return CERTIFICATE_ERROR_NULL_POINTER;
    const EVP_MD* digest = COpenSSLCertUtils::HashEnumToOpenSSLMD(algorithm, CERT_KEY_RSA);
    if (!digest)
        return CERTIFICATE_ERROR_NULL_POINTER;
    const zp::ErrorQueueGuard errors;
    if (X509_digest(m_x509.get(), digest, hash.digest, &hash.length) != 1)
        return LOG_FAILURE("X509_digest", CERTIFICATE_ERROR_PROVIDER_ERROR);
    hash.algorithm = algorithm;
    return 0;
}

long COpenSSLCertificate::GetCertType(eCertType& type) const {
    type = CERT_TYPE_UNKNOWN;
    if (!m_x509)
        return CERTIFICATE_ERROR_NULL_POINTER;
    const zp::ErrorQueueGuard errors;
    bool selfSigned = false;
    RETURN_IF_FAILED("COpenSSLCertUtils::IsSelfSigned",
                     COpenSSLCertUtils::IsSelfSigned(m_x509.get(), selfSigned));
    if (selfSigned)
        type = CERT_TYPE_SELF_SIGNED;
    else
        type = X509_check_ca(m_x509.get()) != 0 ? CERT_TYPE_CA : CERT_TYPE_CLIENT;
    return 0;
}

long COpenSSLCertificate::GetKeyInfo(eCertKeyType& type, uint32_t& bits, uint32_t& signatureSize) const {
    type = CERT_KEY_UNKNOWN;
    bits = 0;
    signatureSize = 0;
    if (!m_x509)
        return FAIL_WITH(CERTIFICATE_ERROR_NULL_POINTER, "X509 pointer has not been initialized");
    const zp::ErrorQueueGuard errors;
    const EVP_PKEY* key = X509_get0_pubkey(m_x509.get());
    if (!key)
        return FAIL_WITH(CERTIFICATE_ERROR_BAD_KEYTYPE, "X509_get_pubkey returned NULL");
    const int id = EVP_PKEY_get_base_id(key);
    if (id != EVP_PKEY_RSA && id != EVP_PKEY_EC)
        return CERTIFICATE_ERROR_BAD_KEYTYPE;
    type = id == EVP_PKEY_RSA ? CERT_KEY_RSA : CERT_KEY_EC;
    bits = EVP_PKEY_get_bits(key);
    signatureSize = EVP_PKEY_get_size(key);
    return 0;
}

long COpenSSLCertificate::getKeyType(eCertKeyType& type) const {
    uint32_t bits = 0;
    uint32_t signatureSize = 0;
    RETURN_IF_FAILED("COpenSSLCertificate::GetKeyInfo", GetKeyInfo(type, bits, signatureSize));
    return 0;
}

long COpenSSLCertificate::GetEKUFromCert(std::list<std::string>& usages) const {
    usages.clear();
    if (!m_x509)
        return CERTIFICATE_ERROR_NULL_POINTER;
    RETURN_IF_FAILED("COpenSSLCertUtils::GetEKUFromCert",
                     COpenSSLCertUtils::GetEKUFromCert(m_x509.get(), usages));
    return 0;
}

long COpenSSLCertificate::GetKUFromCert(unsigned long& usage) const {
    usage = 0;
    RETURN_IF_FAILED("COpenSSLCertUtils::GetKUFromCert",
                     COpenSSLCertUtils::GetKUFromCert(m_x509.get(), usage));
    return 0;
}

uint32_t COpenSSLCertificate::GetStoreType() const {
    return CERT_STORE_OSSL;
}

long COpenSSLCertificate::GetSubjectAltName(CSubjectAltName& names) const {
    names.Clear();
    if (!m_x509)
        return CERTIFICATE_ERROR_NULL_POINTER;
    RETURN_IF_FAILED("CSubjectAltNameParser::ParseContext",
                     CSubjectAltNameParser<x509_st>::ParseContext(names, m_x509.get()));
    return 0;
}

long COpenSSLCertificate::GetAltNameExtensions(CSubjectAltName& names) const {
    names.Clear();
    return m_x509 ? GetSubjectAltName(names) : CERTIFICATE_ERROR_NOT_INITIALIZED;
}

long COpenSSLCertificate::GetCNList(std::list<std::string>& commonNames) const {
    RETURN_IF_FAILED("COpenSSLCertUtils::GetCNList", COpenSSLCertUtils::GetCNList(m_x509.get(), commonNames));
    return 0;
}

bool COpenSSLCertificate::InFipsMode() {
    return FIPS_mode() != 0;
}

bool COpenSSLCertificate::InStrictMode() {
    return CFipsVerifier::IsStrict();
}
