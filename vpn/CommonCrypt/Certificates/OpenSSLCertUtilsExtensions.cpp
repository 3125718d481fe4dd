// COpenSSLCertUtils: key usage, extended key usage and OCSP responders.
#define ZP_LOG_SOURCE "vpn/CommonCrypt/Certificates/OpenSSLCertUtils.cpp"

#include <zp/ErrorQueueGuard.h>

#include "vpn/Common/Logging/Log.h"
#include "vpn/CommonCrypt/Certificates/OpenSSLCertUtils.h"
#include "vpn/CommonCrypt/Certificates/VerifyExtKeyUsage.h"
#include "vpn/CommonCrypt/Certificates/VerifyKeyUsage.h"
#include "vpn/CommonCrypt/Certificates/X509Extensions.h"

namespace {

// Empty if the identifier cannot be read.
std::string DottedText(const ASN1_OBJECT* identifier) {
    // Without this flag OpenSSL would write a name for each identifier it knows, and callers that
    // expect dotted numbers would get words instead.
    constexpr int kNumbersOnly = 1;
    const zp::ErrorQueueGuard errors;
    // With no buffer the call only measures. The length leaves out the final NUL, so
    // "1.3.6.1.5.5.7.3.1" gives 17.
    const int length = OBJ_obj2txt(nullptr, 0, identifier, kNumbersOnly);
    if (length <= 0)
        return {};
    std::string text(static_cast<size_t>(length), '\0');
    // The size passed here counts the NUL, which lands on the string's own terminator. A result
    // other than the measured length is treated as unreadable.
    if (OBJ_obj2txt(text.data(), length + 1, identifier, kNumbersOnly) != length)
        return {};
    return text;
}

}  // namespace

// Writes `usage` only on success, so a caller has to look at the result before the bits.
long COpenSSLCertUtils::GetKUFromCert(const X509* x509, unsigned long& usage) {
    if (!x509)
        return CERTIFICATE_ERROR_NULL_POINTER;
    zp::Asn1BitStringPtr bits;
    PROPAGATE_FAILURE(zp::ReadExtension(x509, NID_key_usage, bits));
    const int length = ASN1_STRING_length(bits.get());
    // An extension that is there but holds no bits counts as absent, which VerifyKeyUsage then
    // reports as a key usage that was not found.
    if (length == 0)
        return CERTIFICATE_ERROR_NO_SUCH_ENTRY;
    const uint8_t* bytes = ASN1_STRING_get0_data(bits.get());
    // The first byte goes into the low eight bits, the second above it, as the KU_ constants
    // expect. Bytes A0 give 0xA0, digital signature and key encipherment; bytes 00 80 give 0x8000,
    // decipher only.
    usage = length > 1 ? bytes[0] | bytes[1] << 8 : bytes[0];
    return 0;
}

// An identifier that cannot be read is logged and left out, and the call still succeeds. The list
// can therefore be shorter than the extension, or even empty, with a result of 0.
long COpenSSLCertUtils::GetEKUFromCert(const X509* x509, std::list<std::string>& usages) {
    usages.clear();
    if (!x509)
        return FAIL_WITH(CERTIFICATE_ERROR_BAD_PARAMETER, "X509 is NULL");
    zp::ExtendedKeyUsagePtr identifiers;
    PROPAGATE_FAILURE(zp::ReadExtension(x509, NID_ext_key_usage, identifiers));
    for (int i = 0; i < sk_ASN1_OBJECT_num(identifiers.get()); ++i) {
        const ASN1_OBJECT* identifier = sk_ASN1_OBJECT_value(identifiers.get(), i);
        if (!identifier)
            LOG_WARN("EKU object is NULL");
        else if (std::string text = DottedText(identifier); text.empty())
            LOG_WARN("Error while reading EKU object");
        else
            usages.push_back(std::move(text));
    }
    return 0;
}

long COpenSSLCertUtils::VerifyKeyUsage(const X509* x509, const std::string& rule) {
    if (!x509)
        return FAIL_WITH(CERTIFICATE_ERROR_BAD_PARAMETER, "X509 is NULL");
    if (rule.empty())
        return FAIL_WITH(CERTIFICATE_ERROR_BAD_PARAMETER, "Key Usage is empty");
    unsigned long usage = 0;
    const long result = GetKUFromCert(x509, usage);
    // A missing extension gets a code of its own, so that callers can tell "no key usage at all"
    // from "the wrong key usage".
    if (result == CERTIFICATE_ERROR_NO_SUCH_ENTRY)
        return CERTIFICATE_ERROR_VERIFY_KEYUSAGE_NOT_FOUND;
    RETURN_IF_FAILED("COpenSSLCertUtils::GetKUFromCert", result);
    RETURN_IF_FAILED("CVerifyKeyUsage::Verify", CVerifyKeyUsage::Verify(rule, usage));
    return 0;
}

long COpenSSLCertUtils::VerifyExtKeyUsage(const X509* x509, const std::string& rule, bool matchAll) {
    if (!x509)
        return FAIL_WITH(CERTIFICATE_ERROR_BAD_PARAMETER, "X509 is NULL");
    if (rule.empty())
        return FAIL_WITH(CERTIFICATE_ERROR_BAD_PARAMETER, "Extended Key Usage to verify is empty");
    std::list<std::string> usages;
    const long result = GetEKUFromCert(x509, usages);
    // As in VerifyKeyUsage, absence is translated before the general failure check, which would
    // otherwise return the getter's code.
    if (result == CERTIFICATE_ERROR_NO_SUCH_ENTRY)
        return CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND;
    RETURN_IF_FAILED("COpenSSLCertUtils::GetEKUFromCert", result);
    // `matchAll` selects the matching routine; both get the same rule and the same dotted texts.
    if (matchAll)
        RETURN_IF_FAILED("CVerifyExtKeyUsage::Verify", CVerifyExtKeyUsage::Verify(rule, usages));
    else
        RETURN_IF_FAILED("CVerifyExtKeyUsage::VerifyMatchOne",
                         CVerifyExtKeyUsage::VerifyMatchOne(rule, usages));
    return 0;
}

// Does not clear `urls`, so results from several certificates can be gathered in one list.
long COpenSSLCertUtils::GetOCSPExtensions(X509* x509, std::list<std::string>& urls) {
    if (!x509)
        return FAIL_WITH(CERTIFICATE_ERROR_BAD_PARAMETER, "X509 is NULL");
    const zp::ErrorQueueGuard errors;
    const zp::StringStackPtr responders(X509_get1_ocsp(x509));
    // OpenSSL gives a null stack when it finds no responder, and the count of a null stack is -1.
    // The loop then does not run, and the last line reports that nothing was found.
    const int count = sk_OPENSSL_STRING_num(responders.get());
    for (int i = 0; i < count; ++i)
        urls.emplace_back(sk_OPENSSL_STRING_value(responders.get(), i));
    return count > 0 ? 0 : CERTIFICATE_ERROR_OCSP_RESPONDER_NOT_FOUND;
}
