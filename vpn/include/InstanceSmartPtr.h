#pragma once

#include <utility>

#include <zp/Export.h>

// Holds one acquisition of a process-wide singleton and releases it at the end of the scope:
//
//     const CInstanceSmartPtr<CStoragePath> paths(CStoragePath::acquireInstance());
//     if (!paths) ...
template <typename T>
class ZP_EXPORT CInstanceSmartPtr {
public:
    // `instance` is null or counts as one acquisition already.
    explicit CInstanceSmartPtr(T* instance = nullptr) : m_instance(instance) {}
    CInstanceSmartPtr(const CInstanceSmartPtr&) = delete;
    CInstanceSmartPtr& operator=(const CInstanceSmartPtr&) = delete;
    virtual ~CInstanceSmartPtr() { reset(nullptr); }

    explicit operator bool() const { return m_instance != nullptr; }
    T* get() const { return m_instance; }
    T* operator->() const { return m_instance; }
    T& operator*() const { return *m_instance; }

    // For an operation that fills its caller's holder.
    void reset(T* instance) {
        if (T* previous = std::exchange(m_instance, instance))
            previous->releaseInstance();
    }

private:
    T* m_instance;
};
