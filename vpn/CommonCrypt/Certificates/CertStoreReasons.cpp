// CCertStore: confirm reasons as status codes and as texts.
#define ZP_LOG_SOURCE "vpn/CommonCrypt/Certificates/CertStore.cpp"

#include <iterator>

#include "vpn/Common/Utility/TranslateFromMap.h"
#include "vpn/Common/i18n/UITranslator.h"
#include "vpn/CommonCrypt/Certificates/CertStore.h"
#include "vpn/include/BitmapData.h"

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
