#pragma once

#include <zp/ErrorQueueGuard.h>
#include <zp/OpenSSLOwners.h>

#include "vpn/Common/Logging/Log.h"

namespace zp {

// Decodes a certificate's extension into an owner of the type that goes with `nid`. An absent one gives
// CERTIFICATE_ERROR_NO_SUCH_ENTRY. One that is malformed or repeated gives
// CERTIFICATE_ERROR_PROVIDER_ERROR: taken for absent, it would lift the limits that it is there to set.
template <typename Pointer>
long ReadExtension(const X509* x509, int nid, Pointer& extension) {
    constexpr int kAbsent = -1;
    const ErrorQueueGuard errors;
    int critical = 0;
    extension.reset(static_cast<typename Pointer::pointer>(X509_get_ext_d2i(x509, nid, &critical, nullptr)));
    if (extension)
        return 0;
    if (critical == kAbsent)
        return CERTIFICATE_ERROR_NO_SUCH_ENTRY;
    return LOG_FAILURE("X509_get_ext_d2i", CERTIFICATE_ERROR_PROVIDER_ERROR, "Extension (%s)",
                       OBJ_nid2sn(nid));
}

}  // namespace zp
