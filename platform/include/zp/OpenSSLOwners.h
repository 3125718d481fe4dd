// Owners of OpenSSL's handles. Every handle goes into one of them in the statement that makes it.
#pragma once

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <zp/Owner.h>

namespace zp {

namespace detail {

// OpenSSL offers these only as macros.
inline void FreeOpenSSLMemory(void* memory) {
    OPENSSL_free(memory);
}
inline void FreeStackAndCertificates(STACK_OF(X509) * stack) {
    sk_X509_pop_free(stack, X509_free);
}
inline void FreeStackOnly(STACK_OF(X509) * stack) {
    sk_X509_free(stack);
}
inline void FreePkcs7Stack(STACK_OF(PKCS7) * stack) {
    sk_PKCS7_pop_free(stack, PKCS7_free);
}
inline void FreeSafeBagStack(STACK_OF(PKCS12_SAFEBAG) * stack) {
    sk_PKCS12_SAFEBAG_pop_free(stack, PKCS12_SAFEBAG_free);
}
inline void FreeStackAndInfos(STACK_OF(X509_INFO) * stack) {
    sk_X509_INFO_pop_free(stack, X509_INFO_free);
}

}  // namespace detail

using Asn1BitStringPtr = Owner<ASN1_BIT_STRING, ASN1_BIT_STRING_free>;
using Asn1ObjectPtr = Owner<ASN1_OBJECT, ASN1_OBJECT_free>;
using Asn1StringPtr = Owner<ASN1_STRING, ASN1_STRING_free>;
using Asn1TimePtr = Owner<ASN1_TIME, ASN1_TIME_free>;
using BignumPtr = Owner<BIGNUM, BN_clear_free>;
using BioPtr = Owner<BIO, BIO_free_all>;
using CmsPtr = Owner<CMS_ContentInfo, CMS_ContentInfo_free>;
using CrlDistPointsPtr = Owner<CRL_DIST_POINTS, CRL_DIST_POINTS_free>;
using EcdsaSigPtr = Owner<ECDSA_SIG, ECDSA_SIG_free>;
using EvpCipherCtxPtr = Owner<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
using EvpMdCtxPtr = Owner<EVP_MD_CTX, EVP_MD_CTX_free>;
using EvpPkeyCtxPtr = Owner<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using EvpPkeyPtr = Owner<EVP_PKEY, EVP_PKEY_free>;
using ExtendedKeyUsagePtr = Owner<EXTENDED_KEY_USAGE, EXTENDED_KEY_USAGE_free>;
using GeneralNamesPtr = Owner<GENERAL_NAMES, GENERAL_NAMES_free>;
using Pkcs12Ptr = Owner<PKCS12, PKCS12_free>;
using Pkcs7StackPtr = Owner<STACK_OF(PKCS7), detail::FreePkcs7Stack>;
using Pkcs8KeyPtr = Owner<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>;
using SafeBagStackPtr = Owner<STACK_OF(PKCS12_SAFEBAG), detail::FreeSafeBagStack>;
using StringStackPtr = Owner<STACK_OF(OPENSSL_STRING), X509_email_free>;
using X509ExtensionPtr = Owner<X509_EXTENSION, X509_EXTENSION_free>;
using X509InfoStackPtr = Owner<STACK_OF(X509_INFO), detail::FreeStackAndInfos>;
using X509NamePtr = Owner<X509_NAME, X509_NAME_free>;
using X509Ptr = Owner<X509, X509_free>;
using X509SigPtr = Owner<X509_SIG, X509_SIG_free>;
using X509StoreCtxPtr = Owner<X509_STORE_CTX, X509_STORE_CTX_free>;
using X509StorePtr = Owner<X509_STORE, X509_STORE_free>;

// A stack that holds a reference to each of its certificates, and one that only borrows them.
using X509StackPtr = Owner<STACK_OF(X509), detail::FreeStackAndCertificates>;
using BorrowingX509StackPtr = Owner<STACK_OF(X509), detail::FreeStackOnly>;

// Memory that OpenSSL allocated.
template <typename T>
using OpenSSLMemoryPtr = Owner<T, detail::FreeOpenSSLMemory>;

// A further reference to a certificate or key; null for null.
inline X509Ptr Share(X509* certificate) {
    return X509Ptr(certificate && X509_up_ref(certificate) == 1 ? certificate : nullptr);
}
inline EvpPkeyPtr Share(EVP_PKEY* key) {
    return EvpPkeyPtr(key && EVP_PKEY_up_ref(key) == 1 ? key : nullptr);
}

// Hands `certificate` over to an owning stack. On failure it is freed.
inline bool Push(STACK_OF(X509) * stack, X509Ptr certificate) {
    if (!certificate || sk_X509_push(stack, certificate.get()) <= 0)
        return false;
    static_cast<void>(certificate.release());
    return true;
}

// Gives an owning stack a reference to each certificate of `source`, which may be null or hold nulls.
inline bool ShareAll(STACK_OF(X509) * stack, const STACK_OF(X509) * source) {
    for (int i = 0; stack && i < sk_X509_num(source); ++i) {
        X509* certificate = sk_X509_value(source, i);
        if (certificate && !Push(stack, Share(certificate)))
            return false;
    }
    return stack != nullptr;
}

}  // namespace zp
