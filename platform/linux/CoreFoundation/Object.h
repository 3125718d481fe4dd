// What stands behind every CoreFoundation and Security reference. A new type is declared as
//
//     struct Keychain final : cf::Counted<Keychain> { ... };    // SecKeychainRef is Keychain*
//
// made with cf::Make<Keychain>(...), handed to a caller with release(), and recognised among untyped
// references with cf::Cast<Keychain>(reference). Counted must be its only base.
#pragma once

#include <atomic>
#include <utility>

#include <CoreFoundation/CoreFoundation.h>
#include <zp/Owner.h>

namespace zp::cf {

// By itself an object is a constant: it is not counted and never freed. The destructor is trivial and
// not virtual so that a constant can be constexpr.
class Object {
public:
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    virtual CFTypeID TypeId() const = 0;
    virtual void Retain() const {}
    virtual void Release() const {}
    virtual CFIndex RetainCount() const { return 1; }

protected:
    constexpr Object() = default;
    ~Object() = default;
};

template <typename T>
CFTypeID TypeIdOf() {
    static char tag;
    return reinterpret_cast<CFTypeID>(&tag);
}

template <typename T>
class Typed : public Object {
public:
    CFTypeID TypeId() const final { return TypeIdOf<T>(); }
};

// Starts with one reference and deletes itself with the last.
template <typename T, typename Base = Typed<T>>
class Counted : public Base {
public:
    virtual ~Counted() = default;

    void Retain() const final { ++m_references; }
    void Release() const final {
        if (--m_references == 0)
            delete this;
    }
    CFIndex RetainCount() const final { return m_references; }

private:
    mutable std::atomic<CFIndex> m_references{1};
};

// Owns one reference. Ref<const void> holds an object of any type.
template <typename T>
using Ref = Owner<T, CFRelease>;

template <typename T, typename... Arguments>
Ref<T> Make(Arguments&&... arguments) {
    return Ref<T>(new T(std::forward<Arguments>(arguments)...));
}

// A further reference; null for null.
template <typename T>
Ref<T> Share(T* object) {
    if (object)
        CFRetain(object);
    return Ref<T>(object);
}

// Null when `object` is null or of another type.
template <typename T>
T* Cast(CFTypeRef object) {
    if (!object || CFGetTypeID(object) != TypeIdOf<T>())
        return nullptr;
    return static_cast<T*>(const_cast<Object*>(static_cast<const Object*>(object)));
}

}  // namespace zp::cf
