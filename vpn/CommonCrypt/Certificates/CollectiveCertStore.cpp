// CCollectiveCertStore: the instance and its members; listing, verifying and importing.
#include "vpn/CommonCrypt/Certificates/CollectiveCertStore.h"

#include <algorithm>
#include <map>

#include "vpn/CommonCrypt/Certificates/CertPKCS12OpenSSL.h"
#include "vpn/CommonCrypt/Certificates/FileCertStore.h"
#include "vpn/CommonCrypt/Certificates/MacCertStore.h"
#include "vpn/CommonCrypt/Certificates/OpenSSLCertUtils.h"
#include "vpn/CommonCrypt/Certificates/OpenSSLCertificate.h"
#include "vpn/CommonCrypt/Certificates/StoreVerdicts.h"

namespace {

// Presents several certificate stores as one. A single counted instance owns the member stores:
// AcquireStore creates or extends it and notes which stores a context may use, and releaseInstance
// ends it with the last acquisition. One lock, kept outside the instance, guards members, count
// and context map; nested calls take it again, so it has to be recursive. Verification screens the
// leaf certificate first and then asks the allowed members in the order of kPriorities. Listing,
// opening, importing and deleting go through the members in the order in which they were opened.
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
    // Built on first use, so the map can be reached from other static initialisers too.
    // releaseInstance empties it, and the next instance fills the same map again.
    static std::map<eCertContextID, uint32_t> sm_ContextIdToAllowedStoresMap;
    return sm_ContextIdToAllowedStoresMap;
}

// Never read. Made when the library is loaded, the two outlive a holder among the host's own statics.
[[maybe_unused]] const CManualLock& kLockMadeAtLoad = CCollectiveCertStore::getLock();
[[maybe_unused]] const auto& kAllowedStoresMadeAtLoad = AllowedStores();

}  // namespace

CCollectiveCertStore::INSTANCE_INFO& CCollectiveCertStore::instanceInfo() {
    // Lock, count and pointer live here and not in the instance, because they are needed before it
    // exists and after it has gone: releaseInstance deletes the instance while it still holds this
    // lock.
    static INSTANCE_INFO sm_InstanceInfo;
    return sm_InstanceInfo;
}

CManualLock& CCollectiveCertStore::getLock() {
    return instanceInfo().lock;
}

// The first call builds the instance. Later calls only open the members that are still lacking, so
// the stores of earlier masks stay open. If none of the requested stores can be had, the call
// returns before the count, the holder or the context map changes.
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

    // try_emplace leaves a known context's entry alone and returns it, so `allowed` is either the
    // old mask or the one just inserted. A different mask then replaces the old one and is not
    // merged with it: a context acquired first for keychain and files, and later for files alone,
    // verifies with files alone, although the keychain stays open.
    uint32_t& allowed = AllowedStores().try_emplace(context, storeMask).first->second;
    if (allowed != storeMask) {
        LOG_NOTE("Changing cert stores for context ID %d from 0x%x to 0x%x", static_cast<int>(context),
                 allowed, storeMask);
        allowed = storeMask;
    }
    return 0;
}

// Gives back one acquisition. With two of them the count goes from 2 to 1 and the instance stays;
// the next call takes it to 0 and tears everything down.
void CCollectiveCertStore::releaseInstance() {
    INSTANCE_INFO& info = instanceInfo();
    const zp::ScopedLock lock(info.lock);
    // An object that is not the shared instance has no part in the count, the map or a loan, so
    // only the object itself is deleted.
    if (this != info.instance) {
        LOG_WARN("Releasing a collective cert store instance that does not match the instance pointer");
    } else {
        if (--info.count > 0)
            return;
        // Cleared under the lock, so that the next AcquireStore builds a new instance instead of
        // finding a deleted one.
        info.instance = nullptr;
        AllowedStores().clear();
        // A member that is still lent out could never be given back.
        ReleaseCollectiveLock(info.lentStore);
    }
    // The ScopedLock is still active here and unlocks afterwards, which works because the lock is
    // static. No member may be used behind this line.
    delete this;
}

// The caller must hold the lock. A context without a mask of its own falls back to the one
// acquired under CERT_CONTEXT_ANY, which thus serves as a default here, although
// VerifyServerCertificate refuses it as a context. On failure `storeMask` is not written.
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

// The outcome is reported through `result`, which the creator must check before using the object.
// The priorities are filled only on success, and VerifyServerCertificate refuses to work with an
// empty list.
CCollectiveCertStore::CCollectiveCertStore(long& result, uint32_t storeMask, const std::string& userName)
    : CCertStore(storeMask) {
    result = OpenStores(storeMask, userName);
    if (result == 0)
        m_priorities.assign(std::begin(kPriorities), std::end(kPriorities));
    else
        LOG_FAILURE("CCollectiveCertStore::OpenStores", result);
}

// Succeeds if at least one requested store is open afterwards, including one that was open before;
// failures of the others are only logged. Bits outside the five types below are ignored, so a mask
// made up of those alone gives CERTSTORE_ERROR_NO_STORE.
long CCollectiveCertStore::OpenStores(uint32_t storeMask, const std::string& userName) {
    const zp::ScopedLock lock(getLock());
    long result = CERTSTORE_ERROR_NO_STORE;
    // This becomes the order of m_stores, which decides who is asked first when listing, opening
    // and importing. Stores that a later call adds go to the end, whatever their type.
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

// Adds a member of a type once. Asking for the type again succeeds without building anything, and
// the user name given then has no effect. The store joins m_stores only after its constructor has
// reported success, so a half-built one is never asked.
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
    // addStore already holds the lock when it calls this, which is one of the places that need it
    // to be recursive.
    const zp::ScopedLock lock(getLock());
    return findStore(storeType) != nullptr;
}

// Takes no lock, so callers must hold it. The type must match exactly, and therefore has to be a
// single type and not a mask. 0 finds nothing, because OpenStores opens no member under it;
// VerifyServerCertificate relies on that.
zp::MemberCertStore* CCollectiveCertStore::findStore(uint32_t storeType) const {
    for (const auto& store : m_stores) {
        if (store->GetStoreType() == storeType)
            return store.get();
    }
    return nullptr;
}

// Unlike findStore, takes a mask and accepts any common bit. The pointers are borrowed from
// m_stores, so they may be used only while the lock is held.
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

// The lock stays held when the call returns: it is lent to the caller with the store, until the caller
// hands the store to ReleaseCollectiveLock.
long CCollectiveCertStore::GetCertStoreWithCollectiveLock(uint32_t storeType,
                                                          CCertStore*& store) ZP_NO_THREAD_SAFETY_ANALYSIS {
    store = nullptr;
    INSTANCE_INFO& info = instanceInfo();
    // While a store is lent, other threads wait here. The refusal below thus reaches only the
    // thread that already has a store and asks for another.
    const zp::ScopedLock lock(info.lock);
    if (info.lentStore)
        return CERTSTORE_ERROR_COLLECTIVE_ALREADY_LOCKED_FOR_STORE;
    store = findStore(storeType);
    if (!store)
        return CERTSTORE_ERROR_CERT_NOT_FOUND;
    info.lentStore = store;
    // A second level on top of the ScopedLock. The return gives up the scoped level and leaves
    // this one, which keeps other threads out until ReleaseCollectiveLock.
    info.lock.Lock();
    return 0;
}

// Has to be called on the thread that borrowed the store: any other would wait at the ScopedLock
// for a loan that only this call can end. A null pointer or a store that is not the lent one is
// refused, and the loan goes on.
long CCollectiveCertStore::ReleaseCollectiveLock(const CCertStore* store) ZP_NO_THREAD_SAFETY_ANALYSIS {
    INSTANCE_INFO& info = instanceInfo();
    const zp::ScopedLock lock(info.lock);
    if (!store || store != info.lentStore)
        return CERTSTORE_ERROR_BAD_PARAMETER;
    info.lentStore = nullptr;
    // Undoes the extra level of GetCertStoreWithCollectiveLock. The ScopedLock keeps its own level
    // until the return.
    info.lock.Unlock();
    return 0;
}

// Listing and opening certificates, and their chains.

namespace {

// A certificate whose key is neither RSA nor EC is of no type.
long IsOfType(const CCertificate& certificate, eCertType type, bool& matches) {
    zp::ScopedProperties properties(certificate);
    const long result = properties.Fetch();
    matches = result == 0 && properties->certType == type;
    // An unsupported key type is reported as "no match" with result 0, so that filterCertTypes
    // drops this certificate and goes on with the next instead of stopping.
    return result == CERTIFICATE_ERROR_BAD_KEYTYPE ? 0 : result;
}

// Deletes the certificate and returns the position behind it. Callers must continue from there, as
// the old iterator is no longer valid. A null entry may be dropped too, since deleting null does
// nothing.
std::list<CCertificate*>::iterator Drop(std::list<CCertificate*>& certificates,
                                        std::list<CCertificate*>::iterator position) {
    delete *position;
    return certificates.erase(position);
}

}  // namespace

// The members share the caller's list, and the filters then work on all of it, including what it
// held before the call. One member that answers is enough for 0, even if it found nothing, so 0
// can come with an empty list. CERTSTORE_ERROR_CERT_NOT_FOUND remains if no member could answer.
long CCollectiveCertStore::Enumerate(eCertType type, std::list<CCertificate*>& certificates) {
    const zp::ScopedLock lock(getLock());
    long result = CERTSTORE_ERROR_CERT_NOT_FOUND;
    for (const auto& store : m_stores) {
        logStore(store->GetStoreType());
        const long code = store->Enumerate(type, certificates);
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
        bool matches = false;
        if (*next)
            RETURN_IF_FAILED("CCertificate::GetProperties", IsOfType(**next, type, matches));
        next = matches ? std::next(next) : Drop(certificates, next);
    }
    return 0;
}

long CCollectiveCertStore::filterFIPS(std::list<CCertificate*>& certificates) {
    // Outside FIPS mode the list stays as it is.
    if (!COpenSSLCertificate::InFipsMode())
        return 0;
    LOG_NOTE("Filtering FIPS compliant client certificates");
    for (auto next = certificates.begin(); next != certificates.end();) {
        uint32_t reasons = 0;
        // IsFIPSCompliant gives its verdict in the bits and not in its result, so both are looked
        // at. A check that could not be made counts as not compliant, and a null entry goes as
        // well.
        const bool compliant = *next && (*next)->IsFIPSCompliant(reasons) == 0 &&
                               (reasons & CONFIRM_REASON_NOT_FIPS_COMPLIANT) == 0;
        next = compliant ? std::next(next) : Drop(certificates, next);
    }
    LOG_NOTE("Filtering FIPS compliant certificates complete");
    return 0;
}

long CCollectiveCertStore::GetCertificates(const CERT_ENTRY* filter, const CCertNameList* issuers,
                                           std::list<CCertificate*>& selection) {
    // Held over the whole selection of the base class, so that no member is added or removed
    // between its steps.
    const zp::ScopedLock lock(getLock());
    return CCertStore::GetCertificates(filter, issuers, selection);
}

long CCollectiveCertStore::OpenCertificate(uint32_t length, const uint8_t* der, CCertificate*& certificate) {
    certificate = nullptr;
    if (!der)
        return CERTSTORE_ERROR_BAD_PARAMETER;
    const zp::ScopedLock lock(getLock());
    long result = CERTSTORE_ERROR_CERT_NOT_FOUND;
    // If the user's keychain is open, it alone is asked, and a failure there does not lead on to
    // the file stores. Otherwise the members are tried in order until one opens the certificate,
    // and the last failure is returned if none does.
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
    // Only empties the list. Certificates that it still points to are not deleted, so the caller
    // must not pass the sole pointers to them.
    chain.clear();
    long result = 0;
    for (const auto& store : m_stores) {
        zp::OwnedCertificates built;
        result = store->GetCertChain(certificate, built.list);
        // Keeps the longest chain, and the earlier one if two are equally long: lengths of 1, 3
        // and 3 leave the second member's chain. The swap moves the shorter, former chain into
        // `built`, which ends with this pass.
        if (result == 0 && built.list.size() > chain.size())
            chain.swap(built.list);
    }
    return result;
}

// Verification.

namespace {

bool IsServer(eCertContextID context) {
    return context == CERT_CONTEXT_TLS_SERVER || context == CERT_CONTEXT_IPSEC_SERVER;
}

// The checks that need only the leaf, made before any store is asked.
class Screening {
public:
    // When collecting, a fault that has a reason bit is noted and the checks go on. Otherwise the
    // first fault ends the run.
    explicit Screening(bool collectReasons) : m_collectReasons(collectReasons) {}

    // A failure ends the verification. `reasons` then gets its bit, if it has one.
    long Run(COpenSSLCertificate& leaf, eCertContextID context, const char* serverName, uint32_t& reasons) {
        // Made for every context, and not passed through `weigh`: a failure here ends the
        // verification even while reasons are being collected.
        RETURN_IF_FAILED("COpenSSLCertificate::AnalyzeForSecurityThreat", leaf.AnalyzeForSecurityThreat());
        if (IsServer(context)) {
            if (!serverName)
                return FAIL_WITH(CERTSTORE_ERROR_BAD_PARAMETER,
                                 "Server name is NULL and a policy check is required");
            const X509* x509 = leaf.GetX509Cert();
            // The names that the threat analysis has decoded, and that the member stores check again.
            CSubjectAltName altNames;
            leaf.GetAltNameExtensions(altNames);
            PROPAGATE_FAILURE(weigh("COpenSSLCertUtils::VerifyCertName",
                                    COpenSSLCertUtils::VerifyCertName(x509, altNames, serverName), reasons));
            PROPAGATE_FAILURE(
                weigh("COpenSSLCertUtils::VerifyCertDate", COpenSSLCertUtils::VerifyCertDate(x509), reasons));
        }
        return weigh("COpenSSLCertificate::VerifyIPSecPolicy", leaf.VerifyUsagePolicy(context), reasons);
    }

    uint32_t Collected() const { return m_collected; }

private:
    // 0 means that a code has no reason bit, which `weigh` takes as a failure that cannot be
    // collected.
    static uint32_t reasonOf(long code) {
        switch (code) {
        case CERTIFICATE_ERROR_VERIFY_NAME_FAILED:
            return CONFIRM_REASON_NAME_MISMATCH;
        case CERTIFICATE_ERROR_NOT_VALID_YET:
            return CONFIRM_REASON_NOT_YET_VALID;
        case CERTIFICATE_ERROR_EXPIRED:
            return CONFIRM_REASON_EXPIRED;
        case CERTIFICATE_ERROR_VERIFY_POLICY_FAILED:
            return CONFIRM_REASON_WRONG_PURPOSE;
        default:
            return 0;
        }
    }

    // Take a server certificate that has expired and carries the wrong name. When collecting, both
    // calls give 0 and m_collected ends with the bits for mismatch and expiry. Otherwise the name
    // check returns its code at once, `reasons` gets the mismatch bit alone, and the date is not
    // looked at. A code without a bit is returned in both modes.
    long weigh(const char* check, long code, uint32_t& reasons) {
        const uint32_t reason = reasonOf(code);
        if (code != 0 && reason == 0)
            return LOG_FAILURE(check, code);
        (m_collectReasons ? m_collected : reasons) |= reason;
        return m_collectReasons ? 0 : code;
    }

    const bool m_collectReasons;
    uint32_t m_collected = 0;
};

}  // namespace

// Works in stages: open the leaf, screen it, look up the allowed stores, and only then ask the
// members. A failure in an earlier stage means that no member is asked at all. The lock is held
// throughout, since pins, context map and members must not change in between.
long CCollectiveCertStore::VerifyServerCertificate(uint32_t length, const uint8_t* der,
                                                   eCertContextID context, const char* serverName,
                                                   uint32_t& reasons,
                                                   eCertVerifyRevocationType /*revocationType*/,
                                                   bool collectReasons) {
    const zp::ScopedLock lock(getLock());
    reasons = 0;
    if (context == CERT_CONTEXT_ANY)
        return FAIL_WITH(CERTIFICATE_ERROR_BAD_PARAMETER,
                         "CERT_CONTEXT_ANY is not supported for verification.");

    long result = 0;
    COpenSSLCertificate leaf(result);
    RETURN_IF_FAILED("COpenSSLCertificate", result);
    if (const long failure = leaf.Open(length, der)) {
        reasons = CONFIRM_REASON_NOT_FIPS_COMPLIANT;
        return LOG_FAILURE("COpenSSLCertificate::Open", failure);
    }
    Screening screening(collectReasons);
    PROPAGATE_FAILURE(screening.Run(leaf, context, serverName, reasons));

    if (m_priorities.empty())
        return FAIL_WITH(CERTIFICATE_ERROR_UNEXPECTED, "Unexpected empty priority list");
    uint32_t allowedStores = 0;
    PROPAGATE_FAILURE(findAllowedStores(context, allowedStores));
    // Pins apply to servers only, so those still waiting are dropped when something else is
    // verified.
    if (!IsServer(context))
        m_pinList.clear();
    // Wipes what an earlier call may have left in the members. In the loop a member gets the pins
    // only if the verdicts so far still need them.
    for (const auto& store : m_stores)
        store->SetCertificatePinList({});

    // Takes over the bits that the screening has collected, which are not in `reasons` yet;
    // Conclude writes that at the end.
    zp::StoreVerdicts verdicts(screening.Collected());
    for (const uint32_t type : m_priorities) {
        // For a type that is not allowed the AND gives 0, which no member has, so it is passed
        // over just like a type that is not open.
        zp::MemberCertStore* store = findStore(type & allowedStores);
        if (!store)
            continue;
        logStore(type);
        if (verdicts.NeedsPins())
            store->SetCertificatePinList(m_pinList);
        uint32_t storeReasons = 0;
        // The leaf that was opened above goes along with its bytes. It is a local object, so a
        // member must not keep the pointer beyond the call.
        result = store->VerifyPresented({length, der, &leaf}, context, serverName, storeReasons);
        if (!verdicts.Add(result, storeReasons))
            break;
    }
    // Pins that have been met are used up. Otherwise they stay for the next verification of a
    // server.
    if (verdicts.PinsPassed())
        m_pinList.clear();
    return verdicts.Conclude(reasons);
}

// The members are not told here. They get the pins from VerifyServerCertificate, so the pins have
// to be set before that call.
void CCollectiveCertStore::SetCertificatePinList(const std::list<std::string>& pins) {
    const zp::ScopedLock lock(getLock());
    CCertStore::SetCertificatePinList(pins);
}

long CCollectiveCertStore::AddVerificationCertificate(uint32_t length, const uint8_t* der) {
    long result = 0;
    COpenSSLCertificate issuer(result);
    RETURN_IF_FAILED("COpenSSLCertificate", result);
    RETURN_IF_FAILED("COpenSSLCertificate::Open", issuer.Open(length, der));
    bool selfSigned = false;
    RETURN_IF_FAILED("COpenSSLCertUtils::IsSelfSigned",
                     COpenSSLCertUtils::IsSelfSigned(issuer.GetX509Cert(), selfSigned));
    // A self-signed certificate is not handed to any member, yet the caller gets 0. Success
    // therefore does not mean that the stores have received it.
    if (selfSigned)
        return 0;

    // Taken only now, because opening and judging the certificate uses nothing shared.
    const zp::ScopedLock lock(getLock());
    for (const auto& store : m_stores) {
        result = store->AddPresented({length, der, &issuer});
        if (result != 0)
            WARN_FAILURE("CCertStore::AddVerificationCertificate", result, "length : %d",
                         static_cast<int>(length));
    }
    return result;
}

long CCollectiveCertStore::ClearVerificationCertificates() {
    const zp::ScopedLock lock(getLock());
    long result = 0;
    for (const auto& store : m_stores) {
        const long code = store->ClearVerificationCertificates();
        // CERTSTORE_ERROR_NOT_IMPLEMENTED is no failure here. After a real one the loop goes on,
        // so that the remaining members are still cleared, and the last failure is returned.
        if (code != 0 && code != CERTSTORE_ERROR_NOT_IMPLEMENTED)
            result = WARN_FAILURE("CCertStore::ClearVerificationCertificates", code);
    }
    return result;
}

bool CCollectiveCertStore::ExternalVerificationNeeded() {
    const zp::ScopedLock lock(getLock());
    // One member that needs it is enough; without members the answer is false.
    return std::any_of(m_stores.begin(), m_stores.end(),
                       [](const auto& store) { return store->ExternalVerificationNeeded(); });
}

// Importing, finding and deleting.

namespace {

// Limits every import, whatever mask the caller gives. Of these types OpenStores opens only
// CERT_STORE_MAC and CERT_STORE_FILE_USER, so smart cards, the system keychain and the machine's
// file store get no imports from here.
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
    // Takes ownership at once, so an offer that is not kept is deleted on return. Moving it into
    // `kept` deletes the certificate that was there before.
    std::unique_ptr<CCertificate> offered(imported);
    if (offered && (!kept || store.GetStoreType() == CERT_STORE_MAC))
        kept = std::move(offered);
}

// Opens the bundle with its password, removes the roots and encodes the rest again. The members
// are given only this reduced bundle.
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
    // This form names no stores. The overload with a store mask does the import.
    return CERTSTORE_ERROR_NOT_IMPLEMENTED;
}

long CCollectiveCertStore::ImportPKCS12(uint32_t length, const uint8_t* bundle, const std::string& password,
                                        const std::string& label, CCertificate*& certificate,
                                        uint32_t storeMask) {
    certificate = nullptr;
    if (length == 0 || !bundle)
        return FAIL_WITH(CERTSTORE_ERROR_BAD_PARAMETER, "DER is empty");
    std::vector<uint8_t> stripped;
    // Comes before the lock and the loop, so a bundle that cannot be opened or stripped ends the
    // import before any store has been changed.
    PROPAGATE_FAILURE(WithoutRoots({bundle, bundle + length}, password, stripped));

    const zp::ScopedLock lock(getLock());
    LOG_NOTE("Importing PKCS12 certificate...");
    // Remains if no open store matches the mask, or if all that do fail with codes that
    // IsForUserToMend does not list.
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
    // The caller owns the certificate from here on. It may be null even after a success, if no
    // store handed one back.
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
        // A caller that wants no certificate passes null, and so do the stores get null.
        // `imported` then stays null and KeepOne has nothing to keep.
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
    // Stops at the first store that has the certificate. False can also mean that the mask matched
    // no open store, so that nothing was searched.
    return std::any_of(stores.begin(), stores.end(),
                       [&](CCertStore* store) { return store->FindCertInStore(der, type); });
}

// Goes through all matching stores and does not stop at the first hit, so copies in several stores
// are all tried. One deletion is enough for 0; CERTSTORE_ERROR_CERT_DELETE_FAILED remains if no
// store has the certificate or no deletion succeeds.
long CCollectiveCertStore::DeleteCertificate(const std::string& thumbprint, uint32_t storeMask,
                                             const std::string& /*unused*/) {
    const zp::ScopedLock lock(getLock());
    long result = CERTSTORE_ERROR_CERT_DELETE_FAILED;
    for (CCertStore* store : storesOf(storeMask)) {
        CCertificate* opened = nullptr;
        if (store->OpenCertificate(thumbprint, opened, HASH_ALG_SHA1) != 0)
            continue;
        // Owns only the opened object. The stored certificate is removed by DeleteFromStore, and
        // the object is freed whether or not that succeeds.
        const std::unique_ptr<CCertificate> certificate(opened);
        if (const long code = certificate->DeleteFromStore())
            LOG_FAILURE("CCertificate::Delete", code);
        else
            result = 0;
    }
    return result;
}
