// COpenSSLCertUtils: conversions, stacks and chains. The other topics have a source each.
#include "vpn/CommonCrypt/Certificates/OpenSSLCertUtils.h"

#include <zp/Der.h>
#include <zp/ErrorQueueGuard.h>
#include <zp/MemoryBio.h>

#include "vpn/Common/Logging/Log.h"
#include "vpn/CommonCrypt/Certificates/DerBuffer.h"
#include "vpn/CommonCrypt/Certificates/ParsedPkcs12.h"
#include "vpn/CommonCrypt/OpensslUtility.h"

namespace {

bool IsIssuedBy(X509* x509, X509* issuer) {
    const zp::ErrorQueueGuard errors;
    return X509_check_issued(issuer, x509) == X509_V_OK;
}

bool Holds(const STACK_OF(X509) * stack, const X509* x509) {
    for (int i = 0; i < sk_X509_num(stack); ++i) {
        if (X509_cmp(sk_X509_value(stack, i), x509) == 0)
            return true;
    }
    return false;
}

long ReadPkcs12(uint32_t length, const uint8_t* der, const std::string& password,
                zp::ParsedPkcs12& contents) {
    const zp::BioPtr input = zp::BioOver(der, length);
    if (!input)
        return FAIL_WITH(CERTIFICATE_ERROR_PROVIDER_ERROR, "BIO_new_mem_buf failed");
    const zp::Pkcs12Ptr bundle(d2i_PKCS12_bio(input.get(), nullptr));
    if (!bundle)
        return FAIL_WITH(CERTIFICATE_ERROR_PROVIDER_ERROR, "d2i_PKCS12_bio failed");

    contents = zp::ParsePkcs12(bundle.get(), password.c_str());
    if (!contents.key)
        return FAIL_WITH(CERTIFICATE_ERROR_PROVIDER_ERROR, "PKCS12_parse failed");
    return 0;
}

}  // namespace

long COpenSSLCertUtils::GetDERFromX509(const X509* x509, uint32_t& length, uint8_t*& der) {
    if (!x509)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    if (!zp::EncodeDerAlloc(i2d_X509, x509, length, der))
        return LOG_FAILURE("i2d_X509", CERTIFICATE_ERROR_PROVIDER_ERROR);
    return 0;
}

long COpenSSLCertUtils::GetX509FromDER(uint32_t length, const uint8_t* der, X509* into) {
    if (!into) {
        LOG_WARN("COpenSSLCertUtils::GetX509FromDER pX509 equal NULL");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const zp::ErrorQueueGuard errors;
    // A failing d2i_X509 frees its target. It gets a reference of its own to give up, so that the
    // caller's stays good.
    X509* target = der ? zp::Share(into).release() : nullptr;
    if (!target || !d2i_X509(&target, &der, length))
        return FAIL_WITH(CERTIFICATE_ERROR_PROVIDER_ERROR, "d2i_X509 return NULL");
    X509_free(target);
    return 0;
}

long COpenSSLCertUtils::CreateX509Stack(STACK_OF(X509) * &stack) {
    stack = sk_X509_new_null();
    if (!stack) {
        return FAIL_WITH(CERTIFICATE_ERROR_PROVIDER_ERROR, "sk_X509_new_null %s",
                         COpensslUtility::GetLastOpenSSLError().c_str());
    }
    return 0;
}

long COpenSSLCertUtils::AddToX509Stack(const std::list<std::vector<uint8_t>>& ders, STACK_OF(X509) * stack) {
    if (!stack)
        return FAIL_WITH(CERTIFICATE_ERROR_BAD_PARAMETER, "Stack is NULL");
    const zp::ErrorQueueGuard errors;
    for (const std::vector<uint8_t>& der : ders) {
        auto x509 = zp::DecodeDer<zp::X509Ptr>(d2i_X509, der.data(), der.size());
        if (x509 && !zp::Push(stack, std::move(x509)))
            return LOG_FAILURE("sk_X509_push", CERTIFICATE_ERROR_MEMALLOC_FAILED);
    }
    return 0;
}

void COpenSSLCertUtils::FreeX509Stack(STACK_OF(X509) * &stack) {
    sk_X509_pop_free(stack, X509_free);
    stack = nullptr;
}

long COpenSSLCertUtils::ChangeCSPName(uint32_t length, const uint8_t* der, const std::string& password,
                                      const std::string& cspName, std::vector<uint8_t>& rebuilt) {
    if (!der)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    const zp::ErrorQueueGuard errors;
    zp::ParsedPkcs12 contents;
    PROPAGATE_FAILURE(ReadPkcs12(length, der, password, contents));

    if (EVP_PKEY_add1_attr_by_NID(contents.key.get(), NID_ms_csp_name, MBSTRING_ASC,
                                  reinterpret_cast<const uint8_t*>(cspName.c_str()),
                                  static_cast<int>(cspName.size())) != 1)
        return FAIL_WITH(CERTIFICATE_ERROR_PROVIDER_ERROR, "X509at_add1_attr_by_NID failed");

    constexpr int kDefault = 0;
    const zp::Pkcs12Ptr bundle(PKCS12_create(
        password.c_str(), nullptr, contents.key.get(), contents.certificate.get(), contents.authorities.get(),
        kDefault, NID_pbe_WithSHA1And3_Key_TripleDES_CBC, kDefault, kDefault, kDefault));
    if (!bundle)
        return FAIL_WITH(CERTIFICATE_ERROR_PROVIDER_ERROR, "PKCS12_create failed");
    rebuilt = zp::EncodeDer(i2d_PKCS12, bundle.get());
    return rebuilt.empty() ? FAIL_WITH(CERTIFICATE_ERROR_PROVIDER_ERROR, "i2d_PKCS12 failed") : 0;
}

long COpenSSLCertUtils::IsSelfSigned(X509* x509, bool& selfSigned) {
    selfSigned = x509 && IsIssuedBy(x509, x509);
    return x509 ? 0 : CERTIFICATE_ERROR_NULL_POINTER;
}

X509* COpenSSLCertUtils::FindIssuer(const STACK_OF(X509) * pool, X509* x509) {
    for (int i = 0; x509 && i < sk_X509_num(pool); ++i) {
        X509* candidate = sk_X509_value(pool, i);
        if (candidate && IsIssuedBy(x509, candidate))
            return candidate;
    }
    return nullptr;
}

long COpenSSLCertUtils::GetCertChain(X509* leaf, const STACK_OF(X509) * pool, STACK_OF(X509) * &chain) {
    if (!leaf || !pool || !chain)
        return CERTIFICATE_ERROR_NULL_POINTER;
    X509* current = leaf;
    do {
        if (!zp::Push(chain, zp::Share(current)))
            return LOG_FAILURE("sk_X509_push", CERTIFICATE_ERROR_MEMALLOC_FAILED);
        current = IsIssuedBy(current, current) ? nullptr : FindIssuer(pool, current);
    } while (current && !Holds(chain, current));
    return 0;
}
