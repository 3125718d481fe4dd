#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <zp/Export.h>

#include "vpn/Common/IPC/ManualLock.h"
#include "vpn/CommonCrypt/Certificates/MemberCertStore.h"
#include "vpn/include/InstanceSmartPtr.h"

// The process's one certificate store, which answers every operation across its keychain and file stores:
//
//     CInstanceSmartPtr<CCollectiveCertStore> store;
//     RETURN_IF_FAILED("CCollectiveCertStore::AcquireStore",
//                      CCollectiveCertStore::AcquireStore(store, mask, user, CERT_CONTEXT_TLS_SERVER));
//
// Any thread may call it. Its pins, its verification certificates and its stores for each context are
// shared by all holders, so hold getLock() from setting them until the verification is over.
class ZP_EXPORT CCollectiveCertStore : public CCertStore {
public:
    // Opens the stores of `storeMask`; one is enough. A store that is open already stays that of the user it
    // was opened for. From now on only the stores of this mask verify for `context`. The mask of
    // CERT_CONTEXT_ANY serves the contexts that have none of their own.
    static long AcquireStore(CInstanceSmartPtr<CCollectiveCertStore>& holder, uint32_t storeMask,
                             const std::string& userName, eCertContextID context);
    void releaseInstance();

    // Recursive, and to be taken before any other lock of the certificate code.
    static CManualLock& getLock() ZP_RETURN_CAPABILITY(instanceInfo().lock);

    CCollectiveCertStore(long& result, uint32_t storeMask, const std::string& userName);

    // CERTSTORE_ERROR_NO_STORE if no store of the mask is open afterwards.
    long OpenStores(uint32_t storeMask, const std::string& userName);
    long addMacStore(const std::string& userName, uint32_t storeType);
    long addFileStore(const std::string& userName, uint32_t storeType);
    bool haveStore(uint32_t storeType) const;
    static void logStore(uint32_t storeType);

    // Lends out one member store at a time. The lock stays held until the same thread gives it back.
    long GetCertStoreWithCollectiveLock(uint32_t storeType, CCertStore*& store);
    static long ReleaseCollectiveLock(const CCertStore* store);

    // The list keeps only certificates of this type and, in FIPS mode, only compliant ones. That goes for
    // what it held before too.
    long Enumerate(eCertType type, std::list<CCertificate*>& certificates) override;
    long GetCertificates(const CERT_ENTRY* filter, const CCertNameList* issuers,
                         std::list<CCertificate*>& selection);
    using CCertStore::OpenCertificate;
    long OpenCertificate(uint32_t length, const uint8_t* der, CCertificate*& certificate) override;
    // The longest chain that any member builds. The result is the last member's, so there may be a chain to
    // delete after a failure too.
    long GetCertChain(CCertificate* certificate, std::list<CCertificate*>& chain) override;

    // The pins serve until a verification has passed them, which empties the list: set them again before
    // each one. A verification for a context that is not a server's empties the list too.
    void SetCertificatePinList(const std::list<std::string>& pins);
    // A self-signed certificate is accepted and dropped.
    long AddVerificationCertificate(uint32_t length, const uint8_t* der) override;
    // 0 only if a store was asked and no objection remains; a failure need not have a reason bit.
    // Revocation is not checked.
    long VerifyServerCertificate(uint32_t length, const uint8_t* der, eCertContextID context,
                                 const char* serverName, uint32_t& reasons,
                                 eCertVerifyRevocationType revocationType, bool collectReasons) override;
    long ClearVerificationCertificates() override;
    bool ExternalVerificationNeeded() override;

    // CERTSTORE_ERROR_NOT_IMPLEMENTED: the import needs a mask.
    long ImportPKCS12(uint32_t length, const uint8_t* bundle, const std::string& password,
                      const std::string& label, CCertificate*& certificate) override;
    // Imports the bundle without its roots. It needs the process's obfuscation manager.
    long ImportPKCS12(uint32_t length, const uint8_t* bundle, const std::string& password,
                      const std::string& label, CCertificate*& certificate, uint32_t storeMask);
    // The forms without a mask use the one that the store was created with.
    long ImportCertificate(const std::vector<uint8_t>& der, const std::string& label, eCertType type,
                           CCertificate** certificate) override;
    long ImportCertificate(const std::vector<uint8_t>& der, const std::string& label, uint32_t storeMask,
                           eCertType type, CCertificate** certificate);
    bool FindCertInStore(const std::vector<uint8_t>& der, eCertType type) override;
    bool FindCertInStore(const std::vector<uint8_t>& der, uint32_t storeMask, eCertType type);
    // By its SHA-1 thumbprint. 0 if any store of the mask has deleted it.
    long DeleteCertificate(const std::string& thumbprint, uint32_t storeMask, const std::string& /*unused*/);

    // These delete the certificates that they take out of the list.
    static long filterCertTypes(eCertType type, std::list<CCertificate*>& certificates);
    static long filterFIPS(std::list<CCertificate*>& certificates);

private:
    struct INSTANCE_INFO {
        CManualLock lock;
        CCollectiveCertStore* instance ZP_GUARDED_BY(lock) = nullptr;
        uint32_t count ZP_GUARDED_BY(lock) = 0;
        const CCertStore* lentStore ZP_GUARDED_BY(lock) = nullptr;
    };

    static INSTANCE_INFO& instanceInfo();
    static long findAllowedStores(eCertContextID context, uint32_t& storeMask) ZP_REQUIRES(getLock());

    template <typename Store>
    long addStore(const char* constructorName, const std::string& userName, uint32_t storeType);
    zp::MemberCertStore* findStore(uint32_t storeType) const;
    std::vector<CCertStore*> storesOf(uint32_t storeMask) const;

    // In the order in which they were opened. None is ever removed, and none is null.
    std::vector<std::unique_ptr<zp::MemberCertStore>> m_stores;
    // The order in which they verify. Empty after a failed construction.
    std::vector<uint32_t> m_priorities;
};
