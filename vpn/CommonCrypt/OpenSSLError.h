// OpenSSL's errors in log lines.
#pragma once

#include <cstdint>

#include "vpn/Common/Logging/Log.h"
#include "vpn/CommonCrypt/OpensslUtility.h"

// An OpenSSL call failed: logs it with OpenSSL's own code and text and empties the error queue. The
// expression's value is `code`.
#define LOG_OPENSSL_FAILURE(invoked, code) (zp::LogOpenSSLError({ZP_LOG_SITE(Error)}, invoked), (code))
#define WARN_OPENSSL_FAILURE(invoked) zp::LogOpenSSLError({ZP_LOG_SITE(Warning)}, invoked)

namespace zp {

struct OpenSSLError {
    uint64_t code = 0;
    char text[512] = {};
};

// The oldest error on this thread's queue, which is left empty.
inline OpenSSLError TakeOpenSSLError() {
    OpenSSLError error;
    COpensslUtility::GetLastOpenSSLError(error.code, error.text, sizeof error.text);
    return error;
}

inline void LogOpenSSLError(FailureLine line, const char* invoked) {
    const OpenSSLError error = TakeOpenSSLError();
    line.description = error.text;
    line(invoked, static_cast<long>(error.code));
}

}  // namespace zp
