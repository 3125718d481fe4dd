// For members of CCertificate and its subclasses. The macros' value is the result of the inner
// certificate's `Operation`, or CERTIFICATE_ERROR_NULL_POINTER if there is no inner certificate.
#pragma once

#include "vpn/Common/Logging/Log.h"
#include "vpn/CommonCrypt/Certificates/OpenSSLCertificate.h"

// The operation's failure is logged.
#define FORWARD(Operation, ...) FORWARD_EXPECTING(0, Operation, __VA_ARGS__)

// The code `expected` is an ordinary answer, and gets no line.
#define FORWARD_EXPECTING(expected, Operation, ...)                                                   \
    (m_pOSSLCert                                                                                      \
         ? zp::LogUnexpected(zp::FailureLine{ZP_LOG_SITE(Error)}, "COpenSSLCertificate::" #Operation, \
                             m_pOSSLCert->Operation(__VA_ARGS__), expected)                           \
         : CERTIFICATE_ERROR_NULL_POINTER)

namespace zp {

inline long LogUnexpected(const FailureLine& line, const char* invoked, long result, long expected) {
    return result == 0 || result == expected ? result : line(invoked, result);
}

}  // namespace zp
