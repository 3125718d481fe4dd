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

uint64_t CManualLock::Lock() {
    pthread_mutex_lock(&m_mutex);
    return ++m_count;
}

uint64_t CManualLock::Unlock() {
    // Taking the mutex once more tells whether another thread holds it, and makes the count safe to read.
    if (pthread_mutex_trylock(&m_mutex) != 0)
        return 0;
    if (m_count > 0) {
        --m_count;
        pthread_mutex_unlock(&m_mutex);
    }
    const uint64_t count = m_count;
    pthread_mutex_unlock(&m_mutex);
    return count;
}

bool CManualLock::TryLock() {
    if (pthread_mutex_trylock(&m_mutex) != 0)
        return false;
    ++m_count;
    return true;
}
