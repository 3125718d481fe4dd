#pragma once

#include <cstdint>

#include "vpn/Common/Logging/Log.h"
#include "vpn/CommonCrypt/Certificates/CertStore.h"

namespace zp {

// Makes one verdict of what the member stores say about a certificate. One store that trusts its source,
// or that finds a pin, speaks for all; any other objection stands whoever makes it.
class StoreVerdicts {
public:
    // `reasons` is what was found before any store was asked.
    explicit StoreVerdicts(uint32_t reasons) : m_reasons(reasons) {}

    // Takes a store's answer, and says whether the next store is to be asked.
    bool Add(long code, uint32_t reasons) {
        m_consulted = true;
        merge(reasons);
        const bool final = code != CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED &&
                           (isFinal(code) || (reasons & CONFIRM_REASONS_UNRECOVERABLE) != 0);
        if (!final && isBreakdown(code)) {
            m_reasons = 0;
            return stopWith(LOG_FAILURE("CCertStore::VerifyServerCertificate", code));
        }
        // Judged by the reasons alone, this failure would pass for success.
        if (code != 0 && (reasons == 0 || (final && m_reasons == 0)))
            return stopWith(code);

        // The pins of a chain that was refused outright prove nothing: anyone can present a pinned
        // certificate that has signed none of the others.
        if ((reasons & (CONFIRM_REASON_PIN_MISMATCH | CONFIRM_REASON_DISTRUSTED)) == 0)
            m_pinsPassed = true;
        return !final && (code != 0 || m_reasons != 0);
    }

    // Whether no store has yet answered without a pin mismatch.
    bool NeedsPins() const { return (m_overruled & CONFIRM_REASON_PIN_MISMATCH) == 0; }
    // Whether a store has followed the chain to its end and found no pin mismatch.
    bool PinsPassed() const { return m_pinsPassed; }

    long Conclude(uint32_t& reasons) const {
        reasons = m_reasons;
        if (!m_consulted)
            return FAIL_WITH(CERTIFICATE_ERROR_UNEXPECTED, "None of the allowed stores is open");
        if (reasons & (CONFIRM_REASON_EXPIRED | CONFIRM_REASON_NOT_YET_VALID))
            reasons &= ~CONFIRM_REASON_INVALID_DATE;
        return m_failure != 0 ? m_failure : CCertStore::GetStatusCodeFromConfirmReasons(reasons);
    }

private:
    // A finding that neither the user nor another store can overrule.
    static bool isFinal(long code) {
        switch (code) {
        case CERTIFICATE_ERROR_VERIFY_REVOKED:
        case CERTIFICATE_ERROR_NOT_FIPS_COMPLIANT:
        case CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_UNRECOVERABLE:
        case CERTIFICATE_ERROR_EXPLICITLY_DISTRUSTED:
        case CERTIFICATE_ERROR_VERIFY_SIGNATURE_ALGORITHM_FAILED:
        case CERTIFICATE_ERROR_VERIFY_KEYSIZE_FAILED:
        case CERTIFICATE_ERROR_VERIFY_MALFORMED:
        case CERTIFICATE_ERROR_VERIFY_SIGNATURE:
        case CERTIFICATE_ERROR_VERIFY_INVALID_NAME:
        case CERTIFICATE_ERROR_VERIFY_INVALID_POLICY:
            return true;
        default:
            return false;
        }
    }

    // The store could not see its verification through.
    static bool isBreakdown(long code) {
        return code != 0 && code != CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED && !IsAskUserFailure(code);
    }

    // The name is the collective store's own business, and revocation that of the last store.
    void merge(uint32_t reasons) {
        m_overruled |= ~reasons & (CONFIRM_REASON_UNTRUSTED_SOURCE | CONFIRM_REASON_PIN_MISMATCH);
        m_reasons &= ~CONFIRM_REASON_NO_REVOCATION_INFO;
        m_reasons |= reasons & ~CONFIRM_REASON_NAME_MISMATCH;
        m_reasons &= ~m_overruled;
    }

    bool stopWith(long code) {
        m_failure = code;
        return false;
    }

    uint32_t m_reasons;
    uint32_t m_overruled = 0;
    long m_failure = 0;
    bool m_consulted = false;
    bool m_pinsPassed = false;
};

}  // namespace zp
