// CCollectiveCertStore: the instance and its members. Listing, verifying and importing have a source each.
#include "vpn/CommonCrypt/Certificates/CollectiveCertStore.h"

#include <map>

#include "vpn/CommonCrypt/Certificates/FileCertStore.h"
#include "vpn/CommonCrypt/Certificates/MacCertStore.h"

namespace {

constexpr uint32_t kPriorities[] = {
    CERT_STORE_MSCAPI_USER,
    CERT_STORE_MSCAPI_SCARD_USER,
    CERT_STORE_MSCAPI_MACHINE,
    CERT_STORE_MSCAPI_SCARD_MACHINE,
    CERT_STORE_MAC,
    CERT_STORE_MAC_SYSTEM,
    CERT_STORE_MAC_SCARD,
    CERT_STORE_FILE_USER,
    CERT_STORE_FILE_MACHINE,
    CERT_STORE_NSS,
    CERT_STORE_APPLE_SSLVPN,
    CERT_STORE_WINAPP,
    CERT_STORE_OSSL,
    CERT_STORE_OSSL_PKCS12,
    CERT_STORE_SNAK,
    CERT_STORE_YUBIKEY,
};

// The stores that may verify for each context. Guarded by the collective lock.
std::map<eCertContextID, uint32_t>& AllowedStores() {
    static std::map<eCertContextID, uint32_t> sm_ContextIdToAllowedStoresMap;
    return sm_ContextIdToAllowedStoresMap;
}

// Never read. Made when the library is loaded, the two outlive a holder among the host's own statics.
[[maybe_unused]] const CManualLock& kLockMadeAtLoad = CCollectiveCertStore::getLock();
[[maybe_unused]] const auto& kAllowedStoresMadeAtLoad = AllowedStores();

}  // namespace

CCollectiveCertStore::INSTANCE_INFO& CCollectiveCertStore::instanceInfo() {
    static INSTANCE_INFO sm_InstanceInfo;
    return sm_InstanceInfo;
}

CManualLock& CCollectiveCertStore::getLock() {
    return instanceInfo().lock;
}

long CCollectiveCertStore::AcquireStore(CInstanceSmartPtr<CCollectiveCertStore>& holder, uint32_t storeMask,
                                        const std::string& userName, eCertContextID context) {
    INSTANCE_INFO& info = instanceInfo();
    const zp::ScopedLock lock(info.lock);
    if (info.instance) {
        RETURN_IF_FAILED("CCollectiveCertStore::OpenStores", info.instance->OpenStores(storeMask, userName));
    } else {
        long result = 0;
        auto created = std::make_unique<CCollectiveCertStore>(result, storeMask, userName);
        RETURN_IF_FAILED("CCollectiveCertStore", result);
        info.instance = created.release();
    }

    // Counted first, because what the holder lets go of may be the only other acquisition.
    ++info.count;
    holder.reset(info.instance);

    uint32_t& allowed = AllowedStores().try_emplace(context, storeMask).first->second;
    if (allowed != storeMask) {
        LOG_NOTE("Changing cert stores for context ID %d from 0x%x to 0x%x", static_cast<int>(context),
                 allowed, storeMask);
        allowed = storeMask;
    }
    return 0;
}

void CCollectiveCertStore::releaseInstance() {
    INSTANCE_INFO& info = instanceInfo();
    const zp::ScopedLock lock(info.lock);
    if (this != info.instance) {
        LOG_WARN("Releasing a collective cert store instance that does not match the instance pointer");
    } else {
        if (--info.count > 0)
            return;
        info.instance = nullptr;
        AllowedStores().clear();
        // A member that is still lent out could never be given back.
        ReleaseCollectiveLock(info.lentStore);
    }
    delete this;
}

long CCollectiveCertStore::findAllowedStores(eCertContextID context, uint32_t& storeMask) {
    const auto& allowed = AllowedStores();
    auto found = allowed.find(context);
    if (found == allowed.end())
        found = allowed.find(CERT_CONTEXT_ANY);
    if (found == allowed.end()) {
        return FAIL_WITH(CERTIFICATE_ERROR_UNEXPECTED, "No store type defined for context ID %d",
                         static_cast<int>(context));
    }
    storeMask = found->second;
    return 0;
}

CCollectiveCertStore::CCollectiveCertStore(long& result, uint32_t storeMask, const std::string& userName)
    : CCertStore(storeMask) {
    result = OpenStores(storeMask, userName);
    if (result == 0)
        m_priorities.assign(std::begin(kPriorities), std::end(kPriorities));
    else
        LOG_FAILURE("CCollectiveCertStore::OpenStores", result);
}

long CCollectiveCertStore::OpenStores(uint32_t storeMask, const std::string& userName) {
    const zp::ScopedLock lock(getLock());
    long result = CERTSTORE_ERROR_NO_STORE;
    for (const uint32_t type : {CERT_STORE_MAC_SCARD, CERT_STORE_MAC, CERT_STORE_MAC_SYSTEM,
                                CERT_STORE_FILE_USER, CERT_STORE_FILE_MACHINE}) {
        if ((storeMask & type) == 0)
            continue;
        const bool file = type == CERT_STORE_FILE_USER || type == CERT_STORE_FILE_MACHINE;
        if (const long failure = file ? addFileStore(userName, type) : addMacStore(userName, type))
            WARN_FAILURE(file ? "CCollectiveCertStore::addFileStore" : "CCollectiveCertStore::addMacStore",
                         failure);
        else
            result = 0;
    }
    return result;
}

template <typename Store>
long CCollectiveCertStore::addStore(const char* constructorName, const std::string& userName,
                                    uint32_t storeType) {
    const zp::ScopedLock lock(getLock());
    if (haveStore(storeType))
        return 0;
    long result = 0;
    auto store = std::make_unique<Store>(result, userName, storeType);
    RETURN_IF_FAILED(constructorName, result);
    m_stores.push_back(std::move(store));
    return 0;
}

long CCollectiveCertStore::addMacStore(const std::string& userName, uint32_t storeType) {
    return addStore<CMacCertStore>("CMacCertStore::CMacCertStore", userName, storeType);
}

long CCollectiveCertStore::addFileStore(const std::string& userName, uint32_t storeType) {
    return addStore<CFileCertStore>("CFileCertStore::CFileCertStore", userName, storeType);
}

bool CCollectiveCertStore::haveStore(uint32_t storeType) const {
    const zp::ScopedLock lock(getLock());
    return findStore(storeType) != nullptr;
}

zp::MemberCertStore* CCollectiveCertStore::findStore(uint32_t storeType) const {
    for (const auto& store : m_stores) {
        if (store->GetStoreType() == storeType)
            return store.get();
    }
    return nullptr;
}

std::vector<CCertStore*> CCollectiveCertStore::storesOf(uint32_t storeMask) const {
    std::vector<CCertStore*> stores;
    for (const auto& store : m_stores) {
        if (store->GetStoreType() & storeMask)
            stores.push_back(store.get());
    }
    return stores;
}

void CCollectiveCertStore::logStore(uint32_t storeType) {
    LOG_VERBOSE(CUST_LOG_CERTIFICATE, CUST_LOG_LEVEL_1, Information, "%s (%u)",
                zp::DescribeStoreType(storeType).name, storeType);
}

// The lock is lent to the caller beyond the call, which the compiler's lock analysis cannot follow.
long CCollectiveCertStore::GetCertStoreWithCollectiveLock(uint32_t storeType,
                                                          CCertStore*& store) ZP_NO_THREAD_SAFETY_ANALYSIS {
    store = nullptr;
    INSTANCE_INFO& info = instanceInfo();
    const zp::ScopedLock lock(info.lock);
    if (info.lentStore)
        return CERTSTORE_ERROR_COLLECTIVE_ALREADY_LOCKED_FOR_STORE;
    store = findStore(storeType);
    if (!store)
        return CERTSTORE_ERROR_CERT_NOT_FOUND;
    info.lentStore = store;
    info.lock.Lock();
    return 0;
}

long CCollectiveCertStore::ReleaseCollectiveLock(const CCertStore* store) ZP_NO_THREAD_SAFETY_ANALYSIS {
    INSTANCE_INFO& info = instanceInfo();
    const zp::ScopedLock lock(info.lock);
    if (!store || store != info.lentStore)
        return CERTSTORE_ERROR_BAD_PARAMETER;
    info.lentStore = nullptr;
    info.lock.Unlock();
    return 0;
}
