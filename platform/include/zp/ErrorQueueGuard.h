#pragma once

#include <openssl/err.h>

namespace zp {

// At the end of the scope, takes off OpenSSL's error queue whatever was put there within it. Left there,
// the errors would be blamed on a later call, perhaps the host's.
class ErrorQueueGuard {
public:
    ErrorQueueGuard() { ERR_set_mark(); }
    ErrorQueueGuard(const ErrorQueueGuard&) = delete;
    ErrorQueueGuard& operator=(const ErrorQueueGuard&) = delete;
    ~ErrorQueueGuard() { ERR_pop_to_mark(); }
};

}  // namespace zp
