// CCertStore: selecting and opening certificates, and the confirm reasons.
#include "vpn/CommonCrypt/Certificates/CertStore.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include <zp/Owner.h>

#include "vpn/Common/Conversion/BinHex.h"
#include "vpn/Common/Utility/TranslateFromMap.h"
#include "vpn/Common/i18n/UITranslator.h"
#include "vpn/CommonCrypt/Certificates/CertNameList.h"
#include "vpn/include/BitmapData.h"

namespace {

// A filter comes from another component, which may have filled a field to its last byte.
template <size_t Size>
std::string TextOf(const char (&field)[Size]) {
    return {field, strnlen(field, Size)};
}

template <size_t Size>
bool IsEmptyOrEqual(const char (&wanted)[Size], const char (&actual)[Size]) {
    return wanted[0] == '\0' || TextOf(wanted) == TextOf(actual);
}

using RuleCheck = long (CCertificate::*)(const char*) const;

struct UsageKind {
    RuleCheck verify;
    long absent;
    const char* absentLine;
    const char* mismatchLine;
};

constexpr UsageKind kKeyUsage{
    &CCertificate::VerifyKeyUsage, CERTIFICATE_ERROR_VERIFY_KEYUSAGE_NOT_FOUND,
    "Ignoring client certificate because it does not have KU extension. Certificate details:\n %s",
    "Ignoring client certificate because it does not contain the required KU extension. Certificate "
    "details:\n%s"};

constexpr UsageKind kExtKeyUsage{
    &CCertificate::VerifyExtKeyUsage, CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND,
    "Ignoring client certificate because it does not have EKU extension. Certificate details:\n%s",
    "Ignoring client certificate because it does not contain the required EKU extension. Certificate "
    "details:\n%s"};

// One certificate on its way through a selection. Each check says whether it is still in the running.
class Candidate {
public:
    // Every check that is made leaves its code in `lastResult`.
    Candidate(CCertificate& certificate, long& lastResult)
        : m_certificate(certificate), m_lastResult(lastResult) {}

    bool PassesRules(const CERT_ENTRY& filter) {
        return passesUsage(kKeyUsage, TextOf(filter.keyUsageRule), filter.dropWithoutKU) &&
               passesUsage(kExtKeyUsage, TextOf(filter.extKeyUsageRule), filter.dropWithoutEKU) &&
               passesCriteria(&CCertificate::VerifyDistName, TextOf(filter.distNameRule)) &&
               passesCriteria(&CCertificate::VerifyTemplateIdentifier, TextOf(filter.templateRule));
    }

    bool IsFullMatch() const { return !m_lacksExtension; }

private:
    bool passesUsage(const UsageKind& kind, const std::string& rule, bool dropIfAbsent) {
        if (rule.empty())
            return true;
        m_lastResult = (m_certificate.*kind.verify)(rule.c_str());
        const bool absent = m_lastResult == kind.absent;
        m_lacksExtension = m_lacksExtension || absent;
        if (m_lastResult == 0 || (absent && !dropIfAbsent))
            return true;
        LOG_NOTE(absent ? kind.absentLine : kind.mismatchLine, details().c_str());
        return false;
    }

    bool passesCriteria(RuleCheck verify, const std::string& rule) {
        if (rule.empty())
            return true;
        m_lastResult = (m_certificate.*verify)(rule.c_str());
        LOG_NOTE(m_lastResult == 0 ? "Certificate matches criteria: %s\n\nCertificate details:\n%s"
                                   : "Certificate does not match criteria: %s\n\nCertificate details:\n%s",
                 rule.c_str(), details().c_str());
        return m_lastResult == 0;
    }

    std::string details() const { return m_certificate.ToString(CERT_DETAIL_SUMMARY); }

    CCertificate& m_certificate;
    long& m_lastResult;
    bool m_lacksExtension = false;
};

long FetchEntry(const CCertificate& certificate, zp::MallocPtr<CERT_ENTRY>& entry) {
    CERT_ENTRY* made = nullptr;
    const long result = certificate.GetEntry(made);
    entry.reset(made);
    RETURN_IF_FAILED("GetEntry", result);
    return entry ? 0 : CERTSTORE_ERROR_NULL_POINTER;
}

}  // namespace

CCertStore::CCertStore(uint32_t storeType) : m_storeType(storeType) {}

CCertStore::~CCertStore() = default;

long CCertStore::GetSystemCertRevocationFlag(bool& checkRevocation) {
    checkRevocation = false;
    return 0;
}

long CCertStore::GetCertificates(const CERT_ENTRY* filter, const CCertNameList* issuers,
                                 std::list<CCertificate*>& selection) {
    if (!filter && !issuers)
        return CERTSTORE_ERROR_BAD_PARAMETER;
    zp::OwnedCertificates listed;
    RETURN_IF_FAILED("Enumerate", Enumerate(CERT_TYPE_CLIENT, listed.list));

    const size_t sizeBefore = selection.size();
    long result = 0;
    for (CCertificate*& certificate : listed.list) {
        zp::MallocPtr<CERT_ENTRY> entry;
        if (!certificate)
            result = CERTSTORE_ERROR_NULL_POINTER;
        else
            result = filter ? FetchEntry(*certificate, entry) : 0;
        if (result != 0)
            break;

        Candidate candidate(*certificate, result);
        if (filter && !(candidate.PassesRules(*filter) && compareCertEntry(*filter, *entry)))
            continue;
        if (issuers) {
            result = certFromIssuerList(certificate, issuers);
            if (result == CERTSTORE_ERROR_CERT_NOT_FOUND)
                continue;
        }
        selection.insert(candidate.IsFullMatch() ? selection.begin() : selection.end(),
                         std::exchange(certificate, nullptr));
    }
    return selection.size() > sizeBefore ? 0 : result;
}

bool CCertStore::compareCertEntry(const CERT_ENTRY& filter, const CERT_ENTRY& entry) {
    const bool comparable = filter.hash.algorithm != HASH_ALG_NONE &&
                            filter.hash.algorithm == entry.hash.algorithm &&
                            filter.hash.length == entry.hash.length;
    return (!comparable || compareCertHash(filter.hash, entry.hash)) &&
           IsEmptyOrEqual(filter.commonName, entry.commonName) &&
           IsEmptyOrEqual(filter.subject, entry.subject);
}

bool CCertStore::compareCertHash(const CERT_HASH& first, const CERT_HASH& second) {
    return first.algorithm == second.algorithm && first.length == second.length &&
           first.length <= CERT_HASH::kLongestDigest &&
           std::equal(first.digest, first.digest + first.length, second.digest);
}

long CCertStore::certFromIssuerList(CCertificate* certificate, const CCertNameList* issuers) {
    if (!certificate || !issuers)
        return CERTSTORE_ERROR_BAD_PARAMETER;
    zp::OwnedCertificates chain;
    RETURN_IF_FAILED("CCertStore::GetCertChain", GetCertChain(certificate, chain.list));

    for (const CCertificate* link : chain.list) {
        if (!link)
            return CERTSTORE_ERROR_NULL_POINTER;
        CCertDistName* name = nullptr;
        RETURN_IF_FAILED("CCertificate::GetIssuerDistName", link->GetIssuerDistName(name));
        const std::unique_ptr<CCertDistName> issuer(name);
        if (issuers->FindName(issuer.get()) == 0)
            return 0;
    }
    return CERTSTORE_ERROR_CERT_NOT_FOUND;
}

long CCertStore::OpenCertificate(const CERT_ENTRY* filter, CCertificate*& certificate) {
    certificate = nullptr;
    if (!filter)
        return CERTSTORE_ERROR_BAD_PARAMETER;
    zp::OwnedCertificates selection;
    RETURN_IF_FAILED("GetCertifcates", GetCertificates(filter, nullptr, selection.list));
    if (selection.list.empty())
        return CERTSTORE_ERROR_CERT_NOT_FOUND;
    certificate = std::exchange(selection.list.front(), nullptr);
    return 0;
}

long CCertStore::OpenCertificate(const CERT_HASH* fingerprint, CCertificate*& certificate) {
    certificate = nullptr;
    if (!fingerprint)
        return CERTSTORE_ERROR_BAD_PARAMETER;
    zp::OwnedCertificates listed;
    RETURN_IF_FAILED("Enumerate", Enumerate(CERT_TYPE_CLIENT, listed.list));

    for (CCertificate*& candidate : listed.list) {
        if (!candidate)
            break;
        CERT_HASH hash{};
        RETURN_IF_FAILED("GetHash", candidate->GetFingerprint(hash, fingerprint->algorithm));
        if (compareCertHash(*fingerprint, hash)) {
            certificate = std::exchange(candidate, nullptr);
            return 0;
        }
    }
    return CERTSTORE_ERROR_CERT_NOT_FOUND;
}

long CCertStore::OpenCertificate(const std::string& thumbprint, CCertificate*& certificate,
                                 eHashAlg algorithm) {
    certificate = nullptr;
    if (thumbprint.empty() || thumbprint.size() / 2 > CERT_HASH::kLongestDigest)
        return CERTSTORE_ERROR_BAD_PARAMETER;
    CERT_HASH fingerprint{algorithm, static_cast<uint32_t>(thumbprint.size() / 2), {}};
    RETURN_IF_FAILED("CBinHex::hex2bin", CBinHex::hex2bin(thumbprint.c_str(), fingerprint.length * 2,
                                                          fingerprint.digest, fingerprint.length));
    RETURN_IF_FAILED("CCertStore::OpenCertificate", OpenCertificate(&fingerprint, certificate));
    return 0;
}

uint32_t CCertStore::FreeCertList(std::list<CCertificate*>& certificates) {
    const auto count = static_cast<uint32_t>(certificates.size());
    for (const CCertificate* certificate : certificates)
        delete certificate;
    certificates.clear();
    return count;
}

void CCertStore::SetCertificatePinList(const std::list<std::string>& pins) {
    m_pinList = pins;
}

// Confirm reasons as status codes and as texts.

namespace {

struct Correspondence {
    long code;
    uint32_t reason;
};

constexpr Correspondence kReasonsOfCodes[] = {
    {0, 0},
    {CERTIFICATE_ERROR_VERIFY_REVOKED, CONFIRM_REASON_REVOKED},
    {CERTIFICATE_ERROR_VERIFY_REVOKED_ASKUSER, CONFIRM_REASON_UNTRUSTED_SOURCE},
    {CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED, CONFIRM_REASON_UNTRUSTED_SOURCE},
    {CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER, CONFIRM_REASON_UNTRUSTED_SOURCE},
    {CERTIFICATE_ERROR_BUILD_CHAIN_FAILED, CONFIRM_REASON_UNTRUSTED_SOURCE},
    {CERTIFICATE_ERROR_VERIFY_NAME_FAILED, CONFIRM_REASON_NAME_MISMATCH},
    {CERTIFICATE_ERROR_VERIFY_SAN_NOT_FOUND, CONFIRM_REASON_NAME_MISMATCH},
    {CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED, CONFIRM_REASON_WRONG_PURPOSE},
    {CERTIFICATE_ERROR_VERIFY_KEYUSAGE_NOT_FOUND, CONFIRM_REASON_WRONG_PURPOSE},
    {CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED, CONFIRM_REASON_WRONG_PURPOSE},
    {CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND, CONFIRM_REASON_WRONG_PURPOSE},
    {CERTIFICATE_ERROR_NOT_FIPS_COMPLIANT, CONFIRM_REASON_NOT_FIPS_COMPLIANT},
    {CERTIFICATE_ERROR_EXPIRED, CONFIRM_REASON_EXPIRED},
    {CERTIFICATE_ERROR_NOT_VALID_YET, CONFIRM_REASON_NOT_YET_VALID},
    {CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED, CONFIRM_REASON_PIN_MISMATCH},
    {CERTIFICATE_ERROR_VERIFY_OCSP_RESPONDER_TIMEOUT, CONFIRM_REASON_OCSP_UNAVAILABLE},
    {CERTIFICATE_ERROR_VERIFY_OCSP_REQUEST_ERROR, CONFIRM_REASON_OCSP_INVALID_REQUEST},
    {CERTIFICATE_ERROR_VERIFY_CONFIRM_NO_REVOKE_INFO, CONFIRM_REASON_NO_REVOCATION_INFO},
    {CERTIFICATE_ERROR_VERIFY_OCSP_PARSING_URL, CONFIRM_REASON_OCSP_INVALID_RESPONDER},
    {CERTIFICATE_ERROR_VERIFY_OCSP_CERTIFICATE_NOT_FOUND, CONFIRM_REASON_OCSP_SIGNER_NOT_FOUND},
    {CERTIFICATE_ERROR_VERIFY_OCSP_CERT_VERIFY_ERROR, CONFIRM_REASON_OCSP_RESPONSE_UNTRUSTED},
    {CERTIFICATE_ERROR_VERIFY_OCSP_CLIENT_ERROR, CONFIRM_REASON_OCSP_CLIENT_ERROR},
};

// The gravest first.
constexpr Correspondence kCodesOfReasons[] = {
    {CERTIFICATE_ERROR_NOT_FIPS_COMPLIANT, CONFIRM_REASON_NOT_FIPS_COMPLIANT},
    {CERTIFICATE_ERROR_VERIFY_REVOKED, CONFIRM_REASON_REVOKED},
    {CERTIFICATE_ERROR_VERIFY_KEYSIZE_FAILED, CONFIRM_REASON_WEAK_KEY},
    {CERTIFICATE_ERROR_EXPLICITLY_DISTRUSTED, CONFIRM_REASON_DISTRUSTED},
    {CERTIFICATE_ERROR_VERIFY_SIGNATURE_ALGORITHM_FAILED, CONFIRM_REASON_WEAK_SIGNATURE_ALGORITHM},
    {CERTIFICATE_ERROR_VERIFY_SIGNATURE, CONFIRM_REASON_INVALID_SIGNATURE},
    {CERTIFICATE_ERROR_VERIFY_INVALID_NAME, CONFIRM_REASON_INVALID_NAME},
    {CERTIFICATE_ERROR_VERIFY_INVALID_POLICY, CONFIRM_REASON_INVALID_POLICY},
    {CERTIFICATE_ERROR_VERIFY_MALFORMED, CONFIRM_REASON_MALFORMED},
    {CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED, CONFIRM_REASON_PIN_MISMATCH},
    {CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED_ASKUSER, CONFIRM_REASONS_ASK_USER},
};

}  // namespace

const CCertStore::ReasonTexts CCertStore::sm_certErrorStringMap = createCertErrorStringMap();

const CCertStore::ReasonTexts& CCertStore::createCertErrorStringMap() {
    static const ReasonTexts texts = {
        {CONFIRM_REASON_NAME_MISMATCH, "Certificate does not match the server name."},
        {CONFIRM_REASON_EXPIRED, "Certificate has expired."},
        {CONFIRM_REASON_NOT_YET_VALID, "Certificate is not yet valid."},
        {CONFIRM_REASON_UNTRUSTED_SOURCE, "Certificate is from an untrusted source."},
        {CONFIRM_REASON_WRONG_PURPOSE, "Certificate is not identified for this purpose."},
        {CONFIRM_REASON_REVOKED, "Certificate has been revoked."},
        {CONFIRM_REASON_MALFORMED, "Certificate is malformed."},
        {CONFIRM_REASON_NOT_FIPS_COMPLIANT, "Certificate is not compliant with FIPS policy."},
        {CONFIRM_REASON_INVALID_DATE, "Certificate has an invalid date."},
        {CONFIRM_REASON_DISTRUSTED, "Certificate is explicitly distrusted."},
        {CONFIRM_REASON_NO_REVOCATION_INFO,
         "Certificate cannot be verified, unable to retrieve revocation information for certificate."},
        {CONFIRM_REASON_PIN_MISMATCH, "Certificate pin verification failed."},
        {CONFIRM_REASON_OCSP_UNAVAILABLE, "Certificate cannot be verified, OCSP service is unavailable."},
        {CONFIRM_REASON_OCSP_SIGNER_NOT_FOUND,
         "Certificate cannot be verified, signer or issuer CA not found."},
        {CONFIRM_REASON_OCSP_RESPONSE_UNTRUSTED,
         "Certificate cannot be verified, OCSP response was untrusted."},
        {CONFIRM_REASON_OCSP_INVALID_RESPONDER,
         "Certificate cannot be verified, source responder is invalid."},
        {CONFIRM_REASON_OCSP_INVALID_REQUEST, "Certificate cannot be verified, invalid OCSP request."},
        {CONFIRM_REASON_OCSP_CLIENT_ERROR,
         "Certificate cannot be verified, currently OCSP client cannot validate the certificate for "
         "revocation."},
    };
    return texts;
}

uint32_t CCertStore::GetConfirmReasonFromStatusCode(long code) {
    for (const Correspondence& row : kReasonsOfCodes) {
        if (row.code == code)
            return row.reason;
    }
    NOTE_FAILURE("CCertStore::GetConfirmReasonFromStatusCode", code, "unhandled status code conversion");
    return CONFIRM_REASON_UNSPECIFIED;
}

long CCertStore::GetStatusCodeFromConfirmReasons(uint32_t reasons) {
    for (const Correspondence& row : kCodesOfReasons) {
        if (reasons & row.reason)
            return row.code;
    }
    return reasons == 0 ? 0 : CERTIFICATE_ERROR_VERIFY_SERVERCERT_FAILED;
}

std::list<std::string> CCertStore::GetConfirmReasonStrings(uint32_t reasons, bool translate) {
    const CTranslateFromMap<uint32_t, std::string> table(createCertErrorStringMap());
    const CBitmapData<uint32_t> bits(reasons);
    std::list<std::string> texts;
    if (const long result = table.Translate(bits.begin(), bits.end(), std::back_inserter(texts)))
        WARN_FAILURE("CTranslateFromMap::Translate", result);

    if (translate) {
        for (std::string& text : texts)
            text = UITranslator::Translate(text);
    }
    return texts;
}

std::list<std::string> CCertStore::GetFIPSReasonStrings(uint32_t reasons) {
    return GetConfirmReasonStrings(reasons & CONFIRM_REASONS_FIPS, /*translate=*/true);
}

void CCertStore::LogConfirmReasonStrings(uint32_t reasons, bool translate) {
    if (reasons == 0) {
        CAppLog::LogMessage(Logging::MID_TRKCOMMONCRYPT_I_SERVER_CERT_SUCCESS);
        return;
    }
    std::string report = "\n";
    for (const std::string& text : GetConfirmReasonStrings(reasons, translate))
        report.append("\t").append(text).append("\n");
    CAppLog::LogMessage(Logging::MID_TRKCOMMONCRYPT_I_SERVER_CERT_ERRORS, report.c_str());
}
