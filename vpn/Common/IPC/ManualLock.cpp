/*
 * Wraps a recursive pthread mutex and adds a count and an owner, which Lock, TryLock and Unlock
 * change only while holding the mutex.
 */
#include "vpn/Common/IPC/ManualLock.h"

CManualLock::CManualLock(unsigned long /*spinCount*/) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

CManualLock::~CManualLock() {
    for (; m_count > 0; --m_count)
        pthread_mutex_unlock(&m_mutex);
    pthread_mutex_destroy(&m_mutex);
}

bool CManualLock::heldHere() const {
    return pthread_equal(m_owner.load(std::memory_order_relaxed), pthread_self()) != 0;
}

uint64_t CManualLock::Lock() {
    pthread_mutex_lock(&m_mutex);
    m_owner.store(pthread_self(), std::memory_order_relaxed);
    return ++m_count;
}

uint64_t CManualLock::Unlock() {
    if (!heldHere())
        return 0;
    const uint64_t count = --m_count;
    // Cleared before the mutex is let go, since the next holder may store itself at once and this
    // would wipe it out. After two locks, the first Unlock returns 1 and keeps the owner.
    if (count == 0)
        m_owner.store(0, std::memory_order_relaxed);
    pthread_mutex_unlock(&m_mutex);
    return count;
}

bool CManualLock::TryLock() {
    if (pthread_mutex_trylock(&m_mutex) != 0)
        return false;
    m_owner.store(pthread_self(), std::memory_order_relaxed);
    ++m_count;
    return true;
}
