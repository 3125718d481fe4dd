/*
 * Holds a distinguished name as DER bytes and turns to OpenSSL only to encode an X509_NAME or to
 * decode the bytes into one. Bytes that come in through setName are copied without being parsed,
 * so a malformed encoding shows only in GetName. The constructors answer through `result`, which
 * must be 0 before the object is used.
 */
#include "vpn/CommonCrypt/Certificates/CertDistName.h"

#include <openssl/x509.h>

#include <zp/Der.h>
#include <zp/ErrorQueueGuard.h>

#include "vpn/Common/Logging/Log.h"

CCertDistName::CCertDistName(long& result, const uint8_t* der, uint32_t length) {
    result = setName(der, length);
    if (result != 0)
        LOG_FAILURE("CCertDistName::setName", result);
}

CCertDistName::CCertDistName(long& result, const std::vector<uint8_t>& der)
    : CCertDistName(result, der.data(), static_cast<uint32_t>(der.size())) {}

CCertDistName::CCertDistName(long& result, const X509_NAME* name) {
    if (!name) {
        result = CERTSTORE_ERROR_BAD_PARAMETER;
        return;
    }
    const zp::ErrorQueueGuard errors;
    m_der = zp::EncodeDer(i2d_X509_NAME, name);
    result = m_der.empty() ? LOG_FAILURE("i2d_X509_NAME", CERTSTORE_ERROR_NULL_POINTER) : 0;
}

long CCertDistName::setName(const uint8_t* der, uint32_t length) {
    if (!der || length == 0)
        return CERTSTORE_ERROR_BAD_PARAMETER;
    m_der.assign(der, der + length);
    return 0;
}

long CCertDistName::GetDER(std::vector<uint8_t>& der) const {
    if (m_der.empty())
        return CERTSTORE_ERROR_NULL_POINTER;
    der = m_der;
    return 0;
}

long CCertDistName::GetName(X509_NAME*& name) const {
    name = nullptr;
    if (m_der.empty())
        return CERTSTORE_ERROR_NULL_POINTER;
    const zp::ErrorQueueGuard errors;
    name = zp::DecodeDer<zp::X509NamePtr>(d2i_X509_NAME, m_der.data(), m_der.size()).release();
    return name ? 0 : FAIL_WITH(CERTSTORE_ERROR_MEMALLOC_FAILED, "X509_NAME_new failed");
}

bool CCertDistName::operator==(const CCertDistName& other) const {
    // Without the first test two empty names would be equal, and CCertNameList::FindName would
    // report a match between two names that hold nothing.
    return !m_der.empty() && m_der == other.m_der;
}
