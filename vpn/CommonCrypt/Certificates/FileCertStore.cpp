// CFileCertStore: chains and verification. The folders and their files have a source of their own.
#include "vpn/CommonCrypt/Certificates/FileCertStore.h"

#include "vpn/CommonCrypt/Certificates/FileCertificate.h"
#include "vpn/CommonCrypt/Certificates/OpenSSLCertUtils.h"
#include "vpn/CommonCrypt/OpensslUtility.h"

namespace {

// Null after a failure, whose code is left in `result`.
zp::X509Ptr Decode(uint32_t length, const uint8_t* der, long& result) {
    zp::X509Ptr x509(X509_new());
    if (!x509)
        result = LOG_FAILURE("X509_new", CERTSTORE_ERROR_PROVIDER_ERROR);
    else if ((result = COpenSSLCertUtils::GetX509FromDER(length, der, x509.get())) != 0)
        WARN_FAILURE("COpenSSLCertUtils::GetX509FromDER", result);
    return result == 0 ? std::move(x509) : nullptr;
}

}  // namespace

CFileCertStore::CFileCertStore(long& result, std::string userName, uint32_t storeType)
    : MemberCertStore(storeType), m_userName(std::move(userName)) {
    COpensslUtility::InitOpenSSL(/*cryptoOnly=*/true);
    result = determineStoreLocation();
    if (result != 0)
        LOG_FAILURE("CFileCertStore::determineStoreLocation", result);
}

long CFileCertStore::Enumerate(eCertType type, std::list<CCertificate*>& certificates) {
    if (type == CERT_TYPE_UNKNOWN)
        return CERTSTORE_ERROR_BAD_PARAMETER;
    const long result = enumerateCert(certificates, nullptr, type);
    if (result != 0 && result != CERTSTORE_ERROR_CERT_NOT_FOUND)
        LOG_FAILURE("CFileCertStore::enumerateCert", result);
    return result;
}

long CFileCertStore::OpenCertificate(uint32_t length, const uint8_t* der, CCertificate*& certificate) {
    certificate = nullptr;
    std::unique_ptr<CFileCertificate> opened;
    PROPAGATE_FAILURE(open({length, der, nullptr}, opened));
    certificate = opened.release();
    return 0;
}

long CFileCertStore::open(const zp::PresentedCertificate& presented,
                          std::unique_ptr<CFileCertificate>& opened) const {
    if (presented.length == 0 || !presented.der)
        return CERTSTORE_ERROR_BAD_PARAMETER;
    long result = 0;
    opened = presented.decoded ? std::make_unique<CFileCertificate>(result, m_storeType, presented.decoded)
                               : std::make_unique<CFileCertificate>(result, m_storeType);
    RETURN_IF_FAILED("CFileCertificate", result);
    if (!presented.decoded)
        RETURN_IF_FAILED("CFileCertificate::Open", opened->Open(presented.length, presented.der));
    return 0;
}

long CFileCertStore::GetCertChain(CCertificate* certificate, std::list<CCertificate*>& chain) {
    if (!certificate || !chain.empty())
        return CERTSTORE_ERROR_BAD_PARAMETER;
    const zp::X509StackPtr issuers(sk_X509_new_null());
    const zp::X509StackPtr built(sk_X509_new_null());
    if (!issuers || !built)
        return LOG_FAILURE("sk_X509_new_null", CERTSTORE_ERROR_PROVIDER_ERROR);
    gatherIssuers(issuers.get());

    zp::DerBuffer der;
    RETURN_IF_FAILED("GetCertDERAlloc", certificate->GetCertDERAlloc(der.length, der.bytes));
    long result = 0;
    const zp::X509Ptr leaf = Decode(der.length, der.bytes, result);
    PROPAGATE_FAILURE(result);
    STACK_OF(X509)* links = built.get();
    RETURN_IF_FAILED("COpenSSLCertUtils::GetCertChain",
                     COpenSSLCertUtils::GetCertChain(leaf.get(), issuers.get(), links));

    zp::OwnedCertificates made;
    for (int i = 0; i < sk_X509_num(links); ++i) {
        made.list.push_back(new CFileCertificate(result, m_storeType, sk_X509_value(links, i)));
        RETURN_IF_FAILED("CFileCertificate", result);
    }
    chain.swap(made.list);
    return 0;
}

// An issuer that is left out only makes the chain shorter.
void CFileCertStore::gatherIssuers(STACK_OF(X509) * issuers) const {
    long result = readAuthorities(issuers);
    if (result != 0)
        WARN_FAILURE("enumerateCert", result);
    for (const auto& [der, decoded] : m_verificationCerts) {
        zp::Push(issuers, decoded ? zp::Share(decoded.get())
                                  : Decode(static_cast<uint32_t>(der.size()), der.data(), result));
    }
}

long CFileCertStore::readAuthorities(STACK_OF(X509) * authorities) const {
    zp::OwnedCertificates ofDamagedFiles;
    return enumerateCert(ofDamagedFiles.list, authorities, CERT_TYPE_CA);
}

long CFileCertStore::VerifyPresented(const zp::PresentedCertificate& leaf, eCertContextID context,
                                     const char* serverName, uint32_t& reasons) {
    const long result = verify(leaf, context, serverName, reasons);
    if (reasons & CONFIRM_REASONS_FIPS)
        reasons |= CONFIRM_REASON_NOT_FIPS_COMPLIANT;
    return result;
}

long CFileCertStore::verify(const zp::PresentedCertificate& leaf, eCertContextID context,
                            const char* serverName, uint32_t& reasons) const {
    std::unique_ptr<CFileCertificate> certificate;
    PROPAGATE_FAILURE(open(leaf, certificate));
    for (const auto& [der, decoded] : m_verificationCerts) {
        const long result =
            decoded ? certificate->ShareVerificationCert(decoded.get())
                    : certificate->AddVerificationCert(static_cast<uint32_t>(der.size()), der.data());
        if (result != 0)
            WARN_FAILURE("CFileCertificate::AddVerificationCert", result);
    }

    const zp::X509StackPtr trusted(sk_X509_new_null());
    if (!trusted)
        return LOG_FAILURE("sk_X509_new_null", CERTSTORE_ERROR_PROVIDER_ERROR);
    long result = readAuthorities(trusted.get());
    if (result != 0 && result != CERTSTORE_ERROR_CERT_NOT_FOUND)
        WARN_FAILURE("CFileCertStore::enumerateCert", result);
    result = sk_X509_num(trusted.get()) > 0 ? certificate->SetTrusted(trusted.get()) : 0;
    if (result != 0)
        WARN_FAILURE("CFileCertificate::setTrusted", result);
    certificate->SetCertificatePinList(m_pinList);

    result = certificate->Verify(context, /*checkRevocation=*/false, serverName, reasons);
    if (result != 0 && !zp::IsAskUserFailure(result))
        LOG_FAILURE("CFileCertificate::Verify", result);
    return result;
}

long CFileCertStore::ImportPKCS12(uint32_t /*length*/, const uint8_t* /*bundle*/,
                                  const std::string& /*password*/, const std::string& /*label*/,
                                  CCertificate*& /*certificate*/) {
    return CERTSTORE_ERROR_NOT_IMPLEMENTED;
}

long CFileCertStore::ImportCertificate(const std::vector<uint8_t>& /*der*/, const std::string& /*label*/,
                                       eCertType /*type*/, CCertificate** /*certificate*/) {
    return CERTSTORE_ERROR_NOT_IMPLEMENTED;
}

bool CFileCertStore::FindCertInStore(const std::vector<uint8_t>& /*der*/, eCertType /*type*/) {
    return false;
}
