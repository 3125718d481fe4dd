// What the keychain classes share for calling the Security framework.
#pragma once

#include <cstdint>

#include <Security/SecTrust.h>
#include <zp/SecCertificateX509.h>

#include "vpn/Common/Logging/Log.h"
#include "vpn/include/auto_cfref.h"

// Makes the call. A status other than 0 is logged, but `code` is returned: no status leaves the library.
#define RETURN_IF_STATUS(invoked, call, code)        \
    do {                                             \
        if (const OSStatus failureStatus = (call)) { \
            LOG_FAILURE(invoked, failureStatus);     \
            return (code);                           \
        }                                            \
    } while (false)

namespace zp {

// An element of an array, as the reference that it is known to be.
template <typename Ref>
Ref ElementAt(CFArrayRef array, CFIndex index) {
    return static_cast<Ref>(const_cast<void*>(CFArrayGetValueAtIndex(array, index)));
}

// Returns 0, or the caller's module's `providerError` code.
inline long FindPolicy(const CSSM_OID& identifier, auto_cfref<SecPolicyRef>& policy, long providerError) {
    auto_cfref<SecPolicySearchRef> search;
    RETURN_IF_STATUS("SecPolicySearchCreate",
                     SecPolicySearchCreate(CSSM_CERT_X_509v3, &identifier, nullptr, search.receive()),
                     providerError);
    RETURN_IF_STATUS("SecPolicySearchCopyNext", SecPolicySearchCopyNext(search.get(), policy.receive()),
                     providerError);
    return 0;
}

// What a keychain certificate holds, decoded, which stays the certificate's. One that holds nothing is
// logged as its bytes failing to be copied, and gives CERTIFICATE_ERROR_PROVIDER_ERROR.
inline long DecodedCertificate(SecCertificateRef certificate, X509*& decoded) {
    decoded = SecCertificateGetX509(certificate);
    return decoded ? 0 : FAIL_WITH(CERTIFICATE_ERROR_PROVIDER_ERROR, "SecCertificateCopyData failed");
}

}  // namespace zp
