#pragma once

#include <cstdint>

#include "vpn/Common/IPC/ManualLock.h"

namespace zp {

// The instance of a reference-counted singleton class, its count and the lock that guards both. A
// class keeps one as a function-local static of its source file and forwards acquireInstance,
// releaseInstance and GetAcquisitionCount to it. The lock is recursive, and held while the instance
// is constructed or deleted.
template <typename T>
class SingletonRecord {
public:
    // To be held from the test for an existing instance until Register.
    CManualLock& getLock() ZP_RETURN_CAPABILITY(m_instanceLock) { return m_instanceLock; }

    // Makes a new object the instance, with its creator as the one holder.
    void Register(T* instance) {
        const ScopedLock lock(m_instanceLock);
        m_pInstance = instance;
        m_uiAcquisitionCount = 1;
    }

    // Null if there is no instance: acquiring never creates one.
    T* Acquire() {
        const ScopedLock lock(m_instanceLock);
        if (m_pInstance)
            ++m_uiAcquisitionCount;
        return m_pInstance;
    }

    // Deletes the instance with its last holder, and any other object at once.
    void Release(T* object) {
        const ScopedLock lock(m_instanceLock);
        if (object == m_pInstance) {
            if (--m_uiAcquisitionCount > 0)
                return;
            m_pInstance = nullptr;
        }
        delete object;
    }

    uint32_t Count() {
        const ScopedLock lock(m_instanceLock);
        return m_uiAcquisitionCount;
    }

private:
    CManualLock m_instanceLock;
    T* m_pInstance ZP_GUARDED_BY(m_instanceLock) = nullptr;
    uint32_t m_uiAcquisitionCount ZP_GUARDED_BY(m_instanceLock) = 0;
};

}  // namespace zp
