// CCollectiveCertStore: listing and opening certificates, and their chains.
#define ZP_LOG_SOURCE "vpn/CommonCrypt/Certificates/CollectiveCertStore.cpp"

#include "vpn/CommonCrypt/Certificates/CollectiveCertStore.h"
#include "vpn/CommonCrypt/Certificates/OpenSSLCertificate.h"

namespace {

// A certificate whose key is neither RSA nor EC is of no type.
long IsOfType(const CCertificate& certificate, eCertType type, bool& matches) {
    // A failed Fetch leaves `matches` false, so `certType` is read only after the properties were
    // fetched.
    zp::ScopedProperties properties(certificate);
    const long result = properties.Fetch();
    matches = result == 0 && properties->certType == type;
    // A bad key type becomes success with `matches` false, so filterCertTypes drops that
    // certificate and goes on. Another failure code ends the filtering.
    return result == CERTIFICATE_ERROR_BAD_KEYTYPE ? 0 : result;
}

// Deletes the certificate and gives the position after it, so that a loop never touches the
// iterator that erase made invalid. A null entry is simply unlinked, as deleting null does
// nothing.
std::list<CCertificate*>::iterator Drop(std::list<CCertificate*>& certificates,
                                        std::list<CCertificate*>::iterator position) {
    delete *position;
    return certificates.erase(position);
}

}  // namespace

// The stores add to one list, and the filters then run over all of it, including entries that the
// caller had put there.
long CCollectiveCertStore::Enumerate(eCertType type, std::list<CCertificate*>& certificates) {
    const zp::ScopedLock lock(getLock());
    long result = CERTSTORE_ERROR_CERT_NOT_FOUND;
    for (const auto& store : m_stores) {
        logStore(store->GetStoreType());
        const long code = store->Enumerate(type, certificates);
        // A store that was searched and held nothing counts as success. If one store answers not
        // implemented and another not found, the result is 0, perhaps with an empty list.
        if (code == 0 || code == CERTSTORE_ERROR_CERT_NOT_FOUND)
            result = 0;
        else if (code != CERTSTORE_ERROR_NOT_IMPLEMENTED)
            WARN_FAILURE("CCertStore::Enumerate", code, "Cert store type: %i",
                         static_cast<int>(store->GetStoreType()));
    }
    filterCertTypes(type, certificates);
    filterFIPS(certificates);
    return result;
}

long CCollectiveCertStore::filterCertTypes(eCertType type, std::list<CCertificate*>& certificates) {
    for (auto next = certificates.begin(); next != certificates.end();) {
        // Starts false for each entry, so a null one counts as no match and is dropped.
        bool matches = false;
        if (*next)
            RETURN_IF_FAILED("CCertificate::GetProperties", IsOfType(**next, type, matches));
        next = matches ? std::next(next) : Drop(certificates, next);
    }
    return 0;
}

long CCollectiveCertStore::filterFIPS(std::list<CCertificate*>& certificates) {
    if (!COpenSSLCertificate::InFipsMode())
        return 0;
    LOG_NOTE("Filtering FIPS compliant client certificates");
    for (auto next = certificates.begin(); next != certificates.end();) {
        uint32_t reasons = 0;
        // An entry is kept only if the check itself succeeds and leaves the reason bit unset. A
        // check that fails drops the certificate just as a negative answer does.
        const bool compliant = *next && (*next)->IsFIPSCompliant(reasons) == 0 &&
                               (reasons & CONFIRM_REASON_NOT_FIPS_COMPLIANT) == 0;
        next = compliant ? std::next(next) : Drop(certificates, next);
    }
    LOG_NOTE("Filtering FIPS compliant certificates complete");
    return 0;
}

long CCollectiveCertStore::GetCertificates(const CERT_ENTRY* filter, const CCertNameList* issuers,
                                           std::list<CCertificate*>& selection) {
    const zp::ScopedLock lock(getLock());
    return CCertStore::GetCertificates(filter, issuers, selection);
}

long CCollectiveCertStore::OpenCertificate(uint32_t length, const uint8_t* der, CCertificate*& certificate) {
    certificate = nullptr;
    if (!der)
        return CERTSTORE_ERROR_BAD_PARAMETER;
    const zp::ScopedLock lock(getLock());
    long result = CERTSTORE_ERROR_CERT_NOT_FOUND;
    // With a Mac store present, only that type is asked. Otherwise the mask has every bit set, and
    // the stores are tried until one opens the certificate.
    for (CCertStore* store : storesOf(haveStore(CERT_STORE_MAC) ? CERT_STORE_MAC : UINT32_MAX)) {
        result = store->OpenCertificate(length, der, certificate);
        if (result == 0)
            break;
        WARN_FAILURE("CCertStore::OpenCertificate", result);
    }
    return result;
}

long CCollectiveCertStore::GetCertChain(CCertificate* certificate, std::list<CCertificate*>& chain) {
    const zp::ScopedLock lock(getLock());
    chain.clear();
    long result = 0;
    for (const auto& store : m_stores) {
        zp::OwnedCertificates built;
        result = store->GetCertChain(certificate, built.list);
        // Only a strictly longer chain replaces the one kept: with lengths 2, 3 and 3, the second
        // store's chain stays. The swap leaves the shorter chain in `built`, which ends with this
        // pass.
        if (result == 0 && built.list.size() > chain.size())
            chain.swap(built.list);
    }
    return result;
}
