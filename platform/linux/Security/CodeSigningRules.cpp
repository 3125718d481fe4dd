#include "platform/linux/Security/CodeSigningRules.h"

#include <openssl/x509v3.h>

namespace zp::security {
namespace {

// OpenSSL's security level that asks for 112 bits of strength.
constexpr int kCodeSigningSecurityLevel = 2;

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

void RequireCodeSigningStrength(X509_STORE_CTX* context) {
    X509_VERIFY_PARAM_set_auth_level(X509_STORE_CTX_get0_param(context), kCodeSigningSecurityLevel);
}

}  // namespace zp::security
