#pragma once

#include <utility>

#include <CoreFoundation/CoreFoundation.h>
#include <zp/Export.h>

// Owns one retain count of a CoreFoundation or Security reference, which may be null:
//
//     const auto_cfref<CFDataRef> der(SecCertificateCopyData(certificate));
//     auto_cfref<SecKeyRef> key;
//     status = SecIdentityCopyPrivateKey(identity, key.receive());
template <typename T>
class ZP_EXPORT auto_cfref {
public:
    // Adopts the result of a "Create" or "Copy" call, without retaining it.
    explicit auto_cfref(T reference = nullptr) noexcept : m_reference(reference) {}
    auto_cfref(const auto_cfref& other) noexcept : m_reference(other.m_reference) { retain(); }
    auto_cfref& operator=(auto_cfref other) noexcept {
        std::swap(m_reference, other.m_reference);
        return *this;
    }
    ~auto_cfref() { release(); }

    explicit operator bool() const noexcept { return m_reference != nullptr; }
    T get() const noexcept { return m_reference; }

    // Gives up what it holds and adopts `reference`.
    void reset(T reference = nullptr) noexcept { *this = auto_cfref(reference); }

    // Gives up what it holds, and is the place where a call stores a reference for its caller.
    T* receive() noexcept {
        reset();
        return &m_reference;
    }

    // These change the count and keep the pointer: unlike unique_ptr's, this release hands nothing over.
    void retain() const noexcept {
        if (m_reference)
            CFRetain(m_reference);
    }
    void release() const noexcept {
        if (m_reference)
            CFRelease(m_reference);
    }

private:
    T m_reference;
};
