// CCollectiveCertStore: verification.
#define ZP_LOG_SOURCE "vpn/CommonCrypt/Certificates/CollectiveCertStore.cpp"

#include <algorithm>

#include "vpn/CommonCrypt/Certificates/CollectiveCertStore.h"
#include "vpn/CommonCrypt/Certificates/OpenSSLCertUtils.h"
#include "vpn/CommonCrypt/Certificates/OpenSSLCertificate.h"
#include "vpn/CommonCrypt/Certificates/StoreVerdicts.h"

namespace {

// Decides two things: whether Screening compares name and dates, and whether the pins are kept for
// the stores.
bool IsServer(eCertContextID context) {
    return context == CERT_CONTEXT_TLS_SERVER || context == CERT_CONTEXT_IPSEC_SERVER;
}

// The checks that need only the leaf, made before any store is asked.
class Screening {
public:
    explicit Screening(bool collectReasons) : m_collectReasons(collectReasons) {}

    // A failure ends the verification. `reasons` then gets its bit, if it has one.
    long Run(COpenSSLCertificate& leaf, eCertContextID context, const char* serverName, uint32_t& reasons) {
        // This failure is returned as it is, even when reasons are being collected, and sets no
        // reason bit.
        RETURN_IF_FAILED("COpenSSLCertificate::AnalyzeForSecurityThreat", leaf.AnalyzeForSecurityThreat());
        if (IsServer(context)) {
            if (!serverName)
                return FAIL_WITH(CERTSTORE_ERROR_BAD_PARAMETER,
                                 "Server name is NULL and a policy check is required");
            const X509* x509 = leaf.GetX509Cert();
            // For an expired certificate with the wrong name, a run that doesn't collect stops
            // here with the name's code and bit. A collecting run notes the name, goes on to the
            // date, notes that too, and returns 0 if the usage fits.
            PROPAGATE_FAILURE(weigh("COpenSSLCertUtils::VerifyCertName",
                                    COpenSSLCertUtils::VerifyCertName(x509, serverName), reasons));
            PROPAGATE_FAILURE(
                weigh("COpenSSLCertUtils::VerifyCertDate", COpenSSLCertUtils::VerifyCertDate(x509), reasons));
        }
        return weigh("COpenSSLCertificate::VerifyIPSecPolicy", leaf.VerifyUsagePolicy(context), reasons);
    }

    // Stays 0 unless reasons are collected, since weigh otherwise writes to the caller's
    // `reasons`.
    uint32_t Collected() const { return m_collected; }

private:
    // Gives 0 for success and for a failure that has no bit. The caller tells the two apart by the
    // code.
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

    long weigh(const char* check, long code, uint32_t& reasons) {
        const uint32_t reason = reasonOf(code);
        // A failure without a reason bit can't be collected, because its trace would be lost. It
        // ends the run in both modes.
        if (code != 0 && reason == 0)
            return LOG_FAILURE(check, code);
        (m_collectReasons ? m_collected : reasons) |= reason;
        // When collecting, the failure lives on only in `m_collected`, which
        // VerifyServerCertificate must hand to the verdicts.
        return m_collectReasons ? 0 : code;
    }

    const bool m_collectReasons;
    uint32_t m_collected = 0;
};

}  // namespace

// Screens the leaf once, then asks the stores in the order of `m_priorities` until the verdicts
// need no more. The lock is held throughout, as the pin lists of this object and of the stores
// change on the way.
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

    // Without priorities the loop below would ask no store at all, so this is refused as an error.
    if (m_priorities.empty())
        return FAIL_WITH(CERTIFICATE_ERROR_UNEXPECTED, "Unexpected empty priority list");
    uint32_t allowedStores = 0;
    PROPAGATE_FAILURE(findAllowedStores(context, allowedStores));
    // Pins apply to server contexts only. Verifying for another context discards those that were
    // set.
    if (!IsServer(context))
        m_pinList.clear();
    // Removes pins left from an earlier verification. A store gets them again only if it is asked
    // while they are still needed.
    for (const auto& store : m_stores)
        store->SetCertificatePinList({});

    zp::StoreVerdicts verdicts(screening.Collected());
    for (const uint32_t type : m_priorities) {
        // The AND gives 0 for a type outside the mask. With an allowed mask of 4, priority 1 gives
        // 0 and priority 4 gives 4.
        zp::MemberCertStore* store = findStore(type & allowedStores);
        if (!store)
            continue;
        logStore(type);
        // Asked anew before each store, since the verdict added last may have settled the pins.
        if (verdicts.NeedsPins())
            store->SetCertificatePinList(m_pinList);
        uint32_t storeReasons = 0;
        // The decoded leaf goes along with its bytes, so that a store such as CFileCertStore
        // needn't decode them again. `leaf` keeps it alive during the loop.
        result = store->VerifyPresented({length, der, leaf.GetX509Cert()}, context, serverName, storeReasons);
        if (!verdicts.Add(result, storeReasons))
            break;
    }
    // Pins that were met are used up. Otherwise they stay for the next server verification.
    if (verdicts.PinsPassed())
        m_pinList.clear();
    // The outcome is weighed from all verdicts and the collected reasons, not taken from the last
    // store's `result`.
    return verdicts.Conclude(reasons);
}

// The stores are not told here. VerifyServerCertificate passes the pins on to each store that
// needs them.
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
    // A self-signed certificate is accepted but handed to no store, so presenting one never adds
    // it to the issuers.
    if (selfSigned)
        return 0;

    // Decoding and the self-signed check use only local objects, so the lock is taken just for the
    // walk over the stores.
    const zp::ScopedLock lock(getLock());
    for (const auto& store : m_stores) {
        result = store->AddPresented({length, der, issuer.GetX509Cert()});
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
        // A store that doesn't support this has nothing to clear and doesn't count as a failure.
        // The others are still cleared after a real failure, whose code is returned.
        if (code != 0 && code != CERTSTORE_ERROR_NOT_IMPLEMENTED)
            result = WARN_FAILURE("CCertStore::ClearVerificationCertificates", code);
    }
    return result;
}

bool CCollectiveCertStore::ExternalVerificationNeeded() {
    const zp::ScopedLock lock(getLock());
    // One store that needs it is enough. Without stores the answer is false.
    return std::any_of(m_stores.begin(), m_stores.end(),
                       [](const auto& store) { return store->ExternalVerificationNeeded(); });
}
