// CCollectiveCertStore: importing, finding and deleting.
#define ZP_LOG_SOURCE "vpn/CommonCrypt/Certificates/CollectiveCertStore.cpp"

#include <algorithm>

#include "vpn/CommonCrypt/Certificates/CertPKCS12OpenSSL.h"
#include "vpn/CommonCrypt/Certificates/CollectiveCertStore.h"

namespace {

constexpr uint32_t kImportingStores = CERT_STORE_MSCAPI_USER | CERT_STORE_MSCAPI_MACHINE | CERT_STORE_MAC |
                                      CERT_STORE_NSS | CERT_STORE_FILE_USER | CERT_STORE_SNAK |
                                      CERT_STORE_WINAPP;

// A failure that the user can do something about outweighs another store's success.
bool IsForUserToMend(long code) {
    return code == CERTSTORE_ERROR_BAD_PASSWORD || code == CERTSTORE_ERROR_BAD_PKCS12_PASSWORD ||
           code == CERTSTORE_ERROR_VERIFY_TOUCHID_NO_PIN_SET ||
           code == CERTSTORE_ERROR_OPERATION_NOT_SUPPORTED;
}

// Of the certificates that several stores hand back, keeps that of the user's keychain, or else the first.
void KeepOne(const CCertStore& store, CCertificate* imported, std::unique_ptr<CCertificate>& kept) {
    std::unique_ptr<CCertificate> offered(imported);
    if (offered && (!kept || store.GetStoreType() == CERT_STORE_MAC))
        kept = std::move(offered);
}

long WithoutRoots(const std::vector<uint8_t>& bundle, const std::string& password,
                  std::vector<uint8_t>& stripped) {
    long result = 0;
    CCertPKCS12OpenSSL container(result, bundle, password.c_str());
    RETURN_IF_FAILED("CCertPKCS12OpenSSL::CCertPKCS12", result);
    RETURN_IF_FAILED("CCertPKCS12OpenSSL::StripRoot", container.StripRoot());
    RETURN_IF_FAILED("CCertPKCS12OpenSSL::GetPKCS12Der", container.GetPKCS12Der(stripped));
    return 0;
}

}  // namespace

long CCollectiveCertStore::ImportPKCS12(uint32_t /*length*/, const uint8_t* /*bundle*/,
                                        const std::string& /*password*/, const std::string& /*label*/,
                                        CCertificate*& /*certificate*/) {
    return CERTSTORE_ERROR_NOT_IMPLEMENTED;
}

long CCollectiveCertStore::ImportPKCS12(uint32_t length, const uint8_t* bundle, const std::string& password,
                                        const std::string& label, CCertificate*& certificate,
                                        uint32_t storeMask) {
    certificate = nullptr;
    if (length == 0 || !bundle)
        return FAIL_WITH(CERTSTORE_ERROR_BAD_PARAMETER, "DER is empty");
    std::vector<uint8_t> stripped;
    PROPAGATE_FAILURE(WithoutRoots({bundle, bundle + length}, password, stripped));

    const zp::ScopedLock lock(getLock());
    LOG_NOTE("Importing PKCS12 certificate...");
    long result = CERTSTORE_ERROR_CERT_IMPORT_FAILED;
    std::unique_ptr<CCertificate> kept;
    for (CCertStore* store : storesOf(storeMask & kImportingStores)) {
        CCertificate* imported = nullptr;
        const long code = store->ImportPKCS12(static_cast<uint32_t>(stripped.size()), stripped.data(),
                                              password, label, imported);
        KeepOne(*store, imported, kept);
        if (code != 0 && code != CERTSTORE_ERROR_NOT_IMPLEMENTED)
            WARN_FAILURE("CCertStore::ImportPKCS12", code);
        if (code == 0 || IsForUserToMend(code))
            result = code;
    }
    certificate = kept.release();
    return result;
}

long CCollectiveCertStore::ImportCertificate(const std::vector<uint8_t>& der, const std::string& label,
                                             eCertType type, CCertificate** certificate) {
    return ImportCertificate(der, label, m_storeType, type, certificate);
}

long CCollectiveCertStore::ImportCertificate(const std::vector<uint8_t>& der, const std::string& label,
                                             uint32_t storeMask, eCertType type, CCertificate** certificate) {
    if (certificate)
        *certificate = nullptr;
    if (der.empty())
        return CERTSTORE_ERROR_BAD_PARAMETER;

    const zp::ScopedLock lock(getLock());
    LOG_NOTE("Importing DER certificate...");
    long result = CERTSTORE_ERROR_CERT_IMPORT_FAILED;
    std::unique_ptr<CCertificate> kept;
    for (CCertStore* store : storesOf(storeMask & kImportingStores)) {
        CCertificate* imported = nullptr;
        const long code = store->ImportCertificate(der, label, type, certificate ? &imported : nullptr);
        KeepOne(*store, imported, kept);
        if (code == 0)
            result = 0;
        else
            WARN_FAILURE("CCertStore::ImportCertificate", code);
        if (code == CERTSTORE_ERROR_BAD_PASSWORD)
            result = LOG_FAILURE("CCertStore::ImportCertificate", code, "Bad password");
    }
    if (certificate)
        *certificate = kept.release();
    return result;
}

bool CCollectiveCertStore::FindCertInStore(const std::vector<uint8_t>& der, eCertType type) {
    return FindCertInStore(der, m_storeType, type);
}

bool CCollectiveCertStore::FindCertInStore(const std::vector<uint8_t>& der, uint32_t storeMask,
                                           eCertType type) {
    if (der.empty())
        return FAIL_WITH(false, "Bad Parameter");
    const zp::ScopedLock lock(getLock());
    const std::vector<CCertStore*> stores = storesOf(storeMask);
    return std::any_of(stores.begin(), stores.end(),
                       [&](CCertStore* store) { return store->FindCertInStore(der, type); });
}

long CCollectiveCertStore::DeleteCertificate(const std::string& thumbprint, uint32_t storeMask,
                                             const std::string& /*unused*/) {
    const zp::ScopedLock lock(getLock());
    long result = CERTSTORE_ERROR_CERT_DELETE_FAILED;
    for (CCertStore* store : storesOf(storeMask)) {
        CCertificate* opened = nullptr;
        if (store->OpenCertificate(thumbprint, opened, HASH_ALG_SHA1) != 0)
            continue;
        const std::unique_ptr<CCertificate> certificate(opened);
        if (const long code = certificate->DeleteFromStore())
            LOG_FAILURE("CCertificate::Delete", code);
        else
            result = 0;
    }
    return result;
}
