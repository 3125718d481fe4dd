// CCertStore: selecting and opening certificates. The confirm reasons have a source of their own.
#include "vpn/CommonCrypt/Certificates/CertStore.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <zp/Owner.h>

#include "vpn/Common/Conversion/BinHex.h"
#include "vpn/CommonCrypt/Certificates/CertNameList.h"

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
