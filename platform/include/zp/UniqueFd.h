#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

#include <zp/Export.h>

namespace zp {

// Owns one file descriptor; -1 is none.
class ZP_EXPORT UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int descriptor) : m_descriptor(descriptor) {}
    UniqueFd(UniqueFd&& other) noexcept : m_descriptor(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        reset(other.release());
        return *this;
    }
    ~UniqueFd() { reset(); }

    explicit operator bool() const { return m_descriptor >= 0; }
    int get() const { return m_descriptor; }
    int release() { return std::exchange(m_descriptor, -1); }

    // Leaves errno alone, so that an owner going out of scope hides no earlier failure.
    void reset(int descriptor = -1) {
        const int previous = std::exchange(m_descriptor, descriptor);
        if (previous >= 0) {
            const int error = errno;
            ::close(previous);
            errno = error;
        }
    }

private:
    int m_descriptor = -1;
};

}  // namespace zp
