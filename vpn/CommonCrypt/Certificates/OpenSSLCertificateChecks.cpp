// COpenSSLCertificate: the selection filters, and the policies for usage, FIPS, pins and names.
#define ZP_LOG_SOURCE "vpn/CommonCrypt/Certificates/OpenSSLCertificate.cpp"

#include <algorithm>
#include <vector>

#include <zp/ErrorQueueGuard.h>

#include "vpn/Common/Logging/Log.h"
#include "vpn/CommonCrypt/Certificates/Asn1Text.h"
#include "vpn/CommonCrypt/Certificates/OpenSSLCertUtils.h"
#include "vpn/CommonCrypt/Certificates/OpenSSLCertificate.h"
#include "vpn/CommonCrypt/Certificates/VerifyDistName.h"
#include "vpn/CommonCrypt/Certificates/VerifyTemplateIdentifier.h"
#include "vpn/CommonCrypt/Certificates/X509Extensions.h"
#include "vpn/CommonCrypt/OpenSSLHash.h"
#include "vpn/include/Join.h"

namespace {

// Judges one certificate against rules that the caller supplies and against built-in policies for
// server usage, FIPS, pins and hidden characters. The selection filters check their arguments and
// hand the rule to a helper that reads the certificate. The server policy runs the key usage check
// before the extended one, and the first failure ends it. A result of 0 means that the certificate
// passes, except in IsFIPSCompliant, which answers through bits added to `reasons`. No check needs
// another to have run first.
constexpr uint32_t kFipsMinimumRsaBits = 2048;
// A signature digest outside this list, such as MD5, makes IsFIPSCompliant report a weak signature
// algorithm. SHA-1 is listed, so it alone does not.
constexpr int kFipsDigests[] = {NID_sha1,     NID_sha224,     NID_sha256,     NID_sha384,
                                NID_sha512,   NID_sha512_224, NID_sha512_256, NID_sha3_224,
                                NID_sha3_256, NID_sha3_384,   NID_sha3_512};

// False for a time that cannot be read.
bool IsEpochOrEarlier(const ASN1_TIME* time) {
    const zp::ErrorQueueGuard errors;
    const int order = ASN1_TIME_cmp_time_t(time, 0);
    // ASN1_TIME_cmp_time_t gives -2 on an error, so testing for `order <= 0` would let an
    // unreadable time pass for an early one.
    return order == -1 || order == 0;
}

// An EC key only has to sign. An RSA key must also allow key encipherment or key agreement:
// KU=0x80 (digital signature alone) passes for EC and fails for RSA, while 0xa0 (with key
// encipherment) passes for both. Any other key type fails, whatever its usage bits.
long JudgeServerKeyUsage(eCertKeyType type, uint32_t usage) {
    const bool signs = (usage & KU_DIGITAL_SIGNATURE) != 0;
    const bool exchangesKeys = (usage & (KU_KEY_ENCIPHERMENT | KU_KEY_AGREEMENT)) != 0;
    switch (type) {
    case CERT_KEY_EC:
        if (signs)
            return 0;
        LOG_WARN("Unacceptable key usage extension (KU=0x%x) in ECDSA server certificate", usage);
        break;
    case CERT_KEY_RSA:
        if (signs && exchangesKeys)
            return 0;
        LOG_WARN("Unacceptable key usage extension (KU=0x%x) in RSA server certificate", usage);
        break;
    default:
        LOG_ERROR("Unable to determine server certificate key type - %d", type);
    }
    return CERTIFICATE_ERROR_VERIFY_POLICY_FAILED;
}

// A TLS server must have serverAuth, while for an IPsec server either of the two usages is enough.
// A mismatch is turned into the same policy error that JudgeServerKeyUsage gives, and an absent
// extension is accepted.
long VerifyServerExtKeyUsage(const X509* x509, eCertContextID context) {
    const long result =
        context == CERT_CONTEXT_TLS_SERVER
            ? COpenSSLCertUtils::VerifyExtKeyUsage(x509, "serverAuth", /*matchAll=*/true)
            : COpenSSLCertUtils::VerifyExtKeyUsage(x509, "serverAuth,ikeIntermediate", /*matchAll=*/false);
    if (result == CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED)
        return CERTIFICATE_ERROR_VERIFY_POLICY_FAILED;
    if (result == CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND) {
        LOG_NOTE("No enhanced key usage extension (EKU) in server certificate");
        return 0;
    }
    RETURN_IF_FAILED("COpenSSLCertUtils::VerifyExtKeyUsage", result);
    return 0;
}

// `names` is for the log.
long ComputePin(const X509* x509, const char* names, std::string& pin) {
    std::vector<uint8_t> key;
    RETURN_IF_FAILED("COpenSSLCertUtils::GetSubjectPublicKeyInfo",
                     COpenSSLCertUtils::GetSubjectPublicKeyInfo(x509, key), "CN: %s", names);
    long result = 0;
    COpenSSLHash hash(result, "sha512");
    RETURN_IF_FAILED("COpenSSLHash", result, "CN: %s", names);
    RETURN_IF_FAILED("COpenSSLHash::Update", hash.Update(key.data(), static_cast<uint32_t>(key.size())),
                     "CN: %s", names);
    RETURN_IF_FAILED("CHash::GetHash", hash.GetHash(pin), "CN: %s", names);
    return 0;
}

// A NUL as the last character hides nothing.
bool HidesNul(const ASN1_STRING* name) {
    const std::string_view text = zp::TextOf(name);
    // A BMPString has two bytes for each character, and a plain Latin letter has a zero byte in
    // each of them. Searching such text byte by byte would find a NUL in nearly every name.
    const size_t width = ASN1_STRING_type(name) == V_ASN1_BMPSTRING ? 2 : 1;
    if (text.size() % width != 0)
        return FAIL_WITH(false, "Bad Parameter");
    // The width is passed explicitly because a view built from the literal alone would end at its
    // first NUL and be empty.
    const std::string_view nul("\0\0", width);
    // The bound leaves out the last character. With width 1, "a\0b" is caught at index 1, but for
    // "ab\0" the loop ends before index 2. Stepping by the width also keeps two zero bytes from
    // neighbouring characters from counting as one NUL.
    for (size_t at = 0; at + width < text.size(); at += width) {
        if (text.substr(at, width) == nul)
            return true;
    }
    return false;
}

bool AnyHidesNul(const GENERAL_NAMES* names) {
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        // The type must be tested first, as `d` is a union and `ia5` is valid only for kinds such
        // as these two.
        if ((name->type == GEN_EMAIL || name->type == GEN_DNS) && HidesNul(name->d.ia5))
            return true;
    }
    return false;
}

long ReportThreat() {
    return FAIL_WITH(CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED, "Null character prefix attack detected");
}

}  // namespace

long COpenSSLCertificate::VerifyKeyUsage(const char* rule) const {
    if (!rule || !m_x509)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    RETURN_IF_FAILED("COpenSSLCertUtils::VerifyKeyUsage",
                     COpenSSLCertUtils::VerifyKeyUsage(m_x509.get(), rule));
    return 0;
}

long COpenSSLCertificate::VerifyExtKeyUsage(const char* rule) const {
    if (!rule || !m_x509)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    // Every usage in the rule must be present. Unlike in the server policy, a certificate without
    // the extension is not let through here: the helper's error goes back to the caller.
    RETURN_IF_FAILED("COpenSSLCertUtils::VerifyExtKeyUsage",
                     COpenSSLCertUtils::VerifyExtKeyUsage(m_x509.get(), rule, /*matchAll=*/true));
    return 0;
}

long COpenSSLCertificate::VerifyDistName(const char* rule) const {
    if (!rule || !m_x509)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    return CVerifyDistName::Verify(rule, m_x509.get());
}

long COpenSSLCertificate::VerifyTemplateIdentifier(const char* rule) const {
    if (!rule || !m_x509)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    const long result = CVerifyTemplateIdentifier::Verify(rule, m_x509.get());
    // Only a failed match is translated to this class's own error. Other results, 0 included, pass
    // through unchanged.
    if (result == VERIFYTEMPLATEIDENTIFIER_ERROR_FAILED_MATCH)
        return CERTIFICATE_ERROR_VERIFY_TEMPLATE_IDENTIFIER_FAILED;
    return result;
}

long COpenSSLCertificate::VerifySignDate(unsigned long long time) const {
    zp::ScopedProperties properties(*this);
    // GetProperties fails for an empty object, so `m_x509` is not null in the lines below.
    RETURN_IF_FAILED("COpenSSLCertificate::GetProperties", properties.Fetch());
    // The record has 0 for a time that it could not read, and for both if the certificate names no issuer.
    // That must not pass for 1970.
    const bool hasStart = properties->notBefore != 0 || IsEpochOrEarlier(X509_get0_notBefore(m_x509.get()));
    const bool hasEnd = properties->notAfter != 0;
    // Both ends of the validity period are inclusive. A certificate that really starts at the
    // epoch has notBefore 0 and is still usable, because IsEpochOrEarlier confirms the start;
    // notAfter 0 is refused without such a second look.
    if (!hasStart || !hasEnd || time < properties->notBefore || time > properties->notAfter)
        return CERTIFICATE_ERROR_INVALID_TIMESTAMP;
    return 0;
}

long COpenSSLCertificate::VerifyUsagePolicy(eCertContextID context) const {
    // The context is tested before the certificate, so an empty object gives 0 here for a context
    // that is not a server's.
    if (context != CERT_CONTEXT_TLS_SERVER && context != CERT_CONTEXT_IPSEC_SERVER)
        return 0;
    if (!m_x509)
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    PROPAGATE_FAILURE(verifyServerKeyUsage());
    return VerifyServerExtKeyUsage(m_x509.get(), context);
}

long COpenSSLCertificate::verifyServerKeyUsage() const {
    unsigned long usage = 0;
    const long result = COpenSSLCertUtils::GetKUFromCert(m_x509.get(), usage);
    // An absent extension is not a failure: `usage` keeps its 0 and the next test accepts the
    // certificate. The key type is read only after that, so without usage bits the type plays no
    // part.
    if (result != CERTIFICATE_ERROR_NO_SUCH_ENTRY)
        RETURN_IF_FAILED("COpenSSLCertUtils::GetKUFromCert", result);
    if (usage == 0) {
        LOG_NOTE("No key usage extension (KU) in server certificate");
        return 0;
    }

    eCertKeyType type = CERT_KEY_UNKNOWN;
    PROPAGATE_FAILURE(getKeyType(type));
    return JudgeServerKeyUsage(type, static_cast<uint32_t>(usage));
}

long COpenSSLCertificate::IsFIPSCompliant(uint32_t& reasons) const {
    return IsFIPSCompliant(m_x509.get(), reasons);
}

// The result is 0 even for a certificate that is not compliant, so the caller must look at
// `reasons`. Bits are only added, never cleared, and the caller must initialise the value. Both
// checks run, so a certificate can be reported for its digest and its key at once. A check that
// fails for any cause counts as not compliant.
long COpenSSLCertificate::IsFIPSCompliant(const X509* x509, uint32_t& reasons) {
    if (!x509) {
        reasons |= CONFIRM_REASON_NOT_FIPS_COMPLIANT;
        return FAIL_WITH(CERTIFICATE_ERROR_NULL_POINTER, "NULL X509 object pointer");
    }
    if (COpenSSLCertUtils::VerifyDigest(x509, {std::begin(kFipsDigests), std::end(kFipsDigests)}) != 0)
        reasons |= CONFIRM_REASON_NOT_FIPS_COMPLIANT | CONFIRM_REASON_WEAK_SIGNATURE_ALGORITHM;
    if (COpenSSLCertUtils::VerifyKeySize(x509, kFipsMinimumRsaBits) != 0)
        reasons |= CONFIRM_REASON_NOT_FIPS_COMPLIANT | CONFIRM_REASON_WEAK_KEY;
    return 0;
}

long COpenSSLCertificate::VerifyKeySize(uint32_t minimumBits) const {
    RETURN_IF_FAILED("COpenSSLCertUtils::VerifyKeySize",
                     COpenSSLCertUtils::VerifyKeySize(m_x509.get(), minimumBits));
    return 0;
}

long COpenSSLCertificate::VerifyCertificatePinPolicy(const std::list<std::string>& pins, std::string& pin,
                                                     std::string& names) const {
    pin.clear();
    names.clear();
    if (pins.empty())
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    if (!m_x509)
        return FAIL_WITH(CERTIFICATE_ERROR_NULL_POINTER, "X509 pointer has not been initialized");

    std::list<std::string> commonNames;
    // The names serve only the log, so failing to read them does not stop the pin check. They are
    // gathered before ComputePin because its failure messages print them.
    if (const long result = GetCNList(commonNames)) {
        LOG_FAILURE("COpenSSLCertificate::GetCNList", result);
        commonNames = {"Indeterminate"};
    }
    std::for_each(commonNames.begin(), commonNames.end(), zp::CutAtNul);
    names = zp::Join(commonNames, ", ");

    // `pin` is filled before the comparison, so after a mismatch the caller can still log the pin
    // that was computed.
    PROPAGATE_FAILURE(ComputePin(m_x509.get(), names.c_str(), pin));
    if (std::find(pins.begin(), pins.end(), pin) == pins.end())
        return CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED;
    return 0;
}

long COpenSSLCertificate::AnalyzeForSecurityThreat() {
    if (!m_x509)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    const X509_NAME* subject = X509_get_subject_name(m_x509.get());
    if (!subject)
        return FAIL_WITH(CERTIFICATE_ERROR_PROVIDER_ERROR, "X509_get_subject_name");
    std::string printed;
    RETURN_IF_FAILED("COpenSSLCertUtils::GetX509NameString",
                     COpenSSLCertUtils::GetX509NameString(subject, COpenSSLCertUtils::kNameFlags, printed));
    // The printed name shows a control character as a backslash and two hex digits: NUL is \00 and
    // a line feed is \0A. Searching for the backslash and the first 0 therefore finds every value
    // below 0x10.
    if (printed.find("\\0") != std::string::npos)
        return ReportThreat();

    zp::GeneralNamesPtr names;
    const long result = zp::ReadExtension(m_x509.get(), NID_subject_alt_name, names);
    // Without alternative names there is nothing more to search. An extension that is present but
    // cannot be read fails the call instead, so it does not pass as harmless.
    if (result == CERTIFICATE_ERROR_NO_SUCH_ENTRY)
        return 0;
    PROPAGATE_FAILURE(result);
    return AnyHidesNul(names.get()) ? ReportThreat() : 0;
}
