#include "platform/linux/Security/CodeSigningRules.h"

#include <openssl/evp.h>
#include <openssl/x509v3.h>

namespace zp::security {
namespace {

// OpenSSL's security level that asks for 112 bits of strength.
constexpr int kCodeSigningSecurityLevel = 2;
constexpr int kCodeSigningStrengthBits = 112;

// To OpenSSL a certificate without extended key usages has them all; here the purpose must be named.
bool NamesCodeSigning(X509* certificate) {
    return (X509_get_extension_flags(certificate) & EXFLAG_XKUSAGE) != 0 &&
           (X509_get_extended_key_usage(certificate) & XKU_CODE_SIGN) != 0;
}

}  // namespace

bool MaySignCode(X509* certificate) {
    // Without the extension, X509_get_key_usage answers every usage.
    return X509_check_ca(certificate) == 0 && NamesCodeSigning(certificate) &&
           (X509_get_key_usage(certificate) & KU_DIGITAL_SIGNATURE) != 0;
}

bool MayVouchForCode(X509* authority) {
    return (X509_get_extension_flags(authority) & EXFLAG_XKUSAGE) == 0 || NamesCodeSigning(authority);
}

// A digest withstands collisions for half its length in bits. The two weak ones joined are no better.
bool IsStrongDigest(const X509_ALGOR* digest) {
    const ASN1_OBJECT* object = nullptr;
    X509_ALGOR_get0(&object, nullptr, nullptr, digest);
    const int nid = OBJ_obj2nid(object);
    const EVP_MD* algorithm = nid == NID_md5_sha1 ? nullptr : EVP_get_digestbynid(nid);
    return algorithm && EVP_MD_get_size(algorithm) * 8 / 2 >= kCodeSigningStrengthBits;
}

void RequireCodeSigningStrength(X509_STORE_CTX* context) {
    X509_VERIFY_PARAM_set_auth_level(X509_STORE_CTX_get0_param(context), kCodeSigningSecurityLevel);
}

}  // namespace zp::security
