// COpenSSLCertUtils: distinguished names.
#define ZP_LOG_SOURCE "vpn/CommonCrypt/Certificates/OpenSSLCertUtils.cpp"

#include <zp/Der.h>
#include <zp/ErrorQueueGuard.h>

#include "vpn/Common/Logging/Log.h"
#include "vpn/CommonCrypt/Certificates/Asn1Text.h"
#include "vpn/CommonCrypt/Certificates/OpenSSLCertUtils.h"

namespace {

// The next entry as UTF-8, with any NUL that it hides.
long ReadNextEntry(const X509_NAME* name, int nid, std::string& text, int& position) {
    const zp::ErrorQueueGuard errors;
    // The search starts just after `position`, so -1 begins at the first entry. When nothing is
    // left, `position` turns negative, and a further call would start over; loops must stop at
    // CERTIFICATE_ERROR_NO_SUCH_ENTRY.
    position = X509_NAME_get_index_by_NID(name, nid, position);
    if (position < 0)
        return CERTIFICATE_ERROR_NO_SUCH_ENTRY;
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, position);
    if (!entry)
        return LOG_FAILURE("X509_NAME_get_entry", CERTSTORE_ERROR_NULL_POINTER);
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
    if (!data)
        return LOG_FAILURE("X509_NAME_ENTRY_get_data", CERTSTORE_ERROR_NULL_POINTER);

    // Entries may be stored in several ASN.1 string types. OpenSSL converts them into a buffer
    // that it allocates, which the smart pointer below takes over before the length is checked.
    uint8_t* converted = nullptr;
    const int length = ASN1_STRING_to_UTF8(&converted, data);
    const zp::OpenSSLMemoryPtr<char> utf8(reinterpret_cast<char*>(converted));
    if (length < 0)
        return LOG_FAILURE("ASN1_STRING_to_UTF8", CERTSTORE_ERROR_UNEXPECTED);
    // The text is built from the explicit length, not up to the first NUL, so a NUL in the middle
    // survives for the callers to deal with.
    text = zp::WithoutFinalNul({utf8.get(), static_cast<size_t>(length)});
    return 0;
}

}  // namespace

// Call it repeatedly with the same `position` to walk through the entries. An entry that holds
// "host", a NUL and "rest" comes out as "host".
long COpenSSLCertUtils::GetDistNameStringByNID(const X509_NAME* name, int nid, std::string& text,
                                               int& position) {
    if (!name)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    PROPAGATE_FAILURE(ReadNextEntry(name, nid, text, position));
    zp::CutAtNul(text);
    return 0;
}

long COpenSSLCertUtils::GetDistNameListByNID(const X509_NAME* name, int nid, std::list<std::string>& texts) {
    if (!name)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    texts.clear();
    // Each round moves `position` forward, so the loop ends when the entries run out. Running out
    // is an error only if nothing was collected. If a later entry fails to convert, the earlier
    // ones stay in `texts`.
    for (int position = -1;;) {
        std::string text;
        const long result = ReadNextEntry(name, nid, text, position);
        if (result == CERTIFICATE_ERROR_NO_SUCH_ENTRY)
            return texts.empty() ? result : 0;
        RETURN_IF_FAILED("ReadNextEntry", result);
        texts.push_back(std::move(text));
    }
}

// Searches the subject, not the issuer. The name belongs to the certificate and must not be freed
// here.
long COpenSSLCertUtils::GetDistNameListByNID(const X509* x509, int nid, std::list<std::string>& texts) {
    if (!x509)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    RETURN_IF_FAILED("COpenSSLCertUtils::GetDistNameListByNID",
                     GetDistNameListByNID(X509_get_subject_name(x509), nid, texts));
    return 0;
}

// Clears the list before the null check, so old names do not remain after any failure that comes
// before the first entry.
long COpenSSLCertUtils::GetCNList(const X509* x509, std::list<std::string>& commonNames) {
    commonNames.clear();
    if (!x509)
        return FAIL_WITH(CERTIFICATE_ERROR_NULL_POINTER, "X509 is NULL");
    RETURN_IF_FAILED("COpenSSLCertUtils::GetDistNameListByNID",
                     GetDistNameListByNID(X509_get_subject_name(x509), NID_commonName, commonNames));
    return 0;
}

long COpenSSLCertUtils::GetX509NameString(const X509_NAME* name, unsigned long flags, std::string& text) {
    if (!name)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    const zp::ErrorQueueGuard errors;
    const zp::BioPtr memory(BIO_new(BIO_s_mem()));
    if (!memory) {
        LOG_FAILURE("new", ENOMEM);
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    // Only a negative result is a failure here: with flags such as kNameFlags the call returns the
    // number of characters written, which is 0 for an empty name.
    if (X509_NAME_print_ex(memory.get(), name, 0, flags) < 0)
        return LOG_FAILURE("X509_NAME_print_ex", CERTIFICATE_ERROR_PROVIDER_ERROR);
    text = zp::TextOf(memory.get());
    return 0;
}

long COpenSSLCertUtils::GetX509NameString(uint32_t length, const uint8_t* der, std::string& text) {
    text.clear();
    if (length == 0 || !der)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    const zp::ErrorQueueGuard errors;
    const auto name = zp::DecodeDer<zp::X509NamePtr>(d2i_X509_NAME, der, length);
    if (!name)
        return FAIL_WITH(CERTIFICATE_ERROR_NULL_POINTER, "d2i_X509_NAME failed");
    // With these flags the entries keep their encoded order, as in "C=US, CN=host".
    return GetX509NameString(name.get(), kNameFlags, text);
}
