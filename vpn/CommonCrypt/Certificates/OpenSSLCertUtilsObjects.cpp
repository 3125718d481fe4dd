// COpenSSLCertUtils: what takes or makes one of the library's certificate objects.
#define ZP_LOG_SOURCE "vpn/CommonCrypt/Certificates/OpenSSLCertUtils.cpp"

#include <zp/ErrorQueueGuard.h>

#include "vpn/Common/Logging/Log.h"
#include "vpn/CommonCrypt/Certificates/DerBuffer.h"
#include "vpn/CommonCrypt/Certificates/OpenSSLCertUtils.h"
#include "vpn/CommonCrypt/Certificates/OpenSSLCertificate.h"

// Goes through the encoding: the certificate is written out as DER and decoded again into the
// caller's object, so `into` must point to an allocated X509 beforehand.
long COpenSSLCertUtils::GetX509(const CCertificate* certificate, X509*& into) {
    if (!certificate)
        return CERTIFICATE_ERROR_NULL_POINTER;
    zp::DerBuffer der;
    RETURN_IF_FAILED("CCertificate::GetCertDERAlloc", certificate->GetCertDERAlloc(der.length, der.bytes));
    RETURN_IF_FAILED("COpenSSLCertUtils::GetX509FromDER", GetX509FromDER(der.length, der.bytes, into));
    return 0;
}

long COpenSSLCertUtils::GetOpenSSLCertFromDER(uint32_t length, const uint8_t* der,
                                              COpenSSLCertificate*& certificate) {
    long result = 0;
    // The constructor reports through `result`. The pointer is handed out before any check, which
    // is why the caller has an object to delete even after a failure.
    certificate = new COpenSSLCertificate(result);
    RETURN_IF_FAILED("COpenSSLCertificate::COpenSSLCertificate", result);
    RETURN_IF_FAILED("COpenSSLCertificate::Open", certificate->Open(length, der));
    return 0;
}

// Test the result against 0. Other values from X509_cmp give an order, so a negative one does not
// by itself mean that a certificate was missing.
int COpenSSLCertUtils::CompareX509(const COpenSSLCertificate* a, const COpenSSLCertificate* b) {
    constexpr int kIncomparable = -2;
    if (!a || !b)
        return FAIL_WITH(kIncomparable, "Invalid parameter");
    if (!a->GetX509Cert() || !b->GetX509Cert())
        return kIncomparable;
    const zp::ErrorQueueGuard errors;
    return X509_cmp(a->GetX509Cert(), b->GetX509Cert());
}
