#include <cerrno>
#include <cstring>

#include <zp/ErrorText.h>

namespace zp {

std::string ErrorText(int error) {
    const int callersError = errno;
    char buffer[256];
    // The C library's strerror_r makes a text up for a number that it does not know.
    std::string text = strerrordesc_np(error) ? strerror_r(error, buffer, sizeof buffer) : "";
    errno = callersError;
    return text;
}

}  // namespace zp
