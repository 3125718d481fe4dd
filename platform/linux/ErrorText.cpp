/*
 * Gives the message for an errno value while keeping the caller's own errno unchanged.
 */
#include <cerrno>
#include <cstring>

#include <zp/ErrorText.h>

namespace zp {

std::string ErrorText(int error) {
    const int callersError = errno;
    char buffer[256];
    std::string text = strerror_r(error, buffer, sizeof buffer);
    errno = callersError;
    return text;
}

}  // namespace zp
