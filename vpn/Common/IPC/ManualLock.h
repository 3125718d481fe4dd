#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include <zp/Export.h>
#include <zp/ThreadSafety.h>

// A recursive mutex that counts how often it is held.
class ZP_EXPORT ZP_CAPABILITY("mutex") CManualLock {
public:
    // The spin count has no effect on this platform.
    explicit CManualLock(unsigned long spinCount = 500);
    CManualLock(const CManualLock&) = delete;
    CManualLock& operator=(const CManualLock&) = delete;
    virtual ~CManualLock();

    // Both return the new count. Unlock does nothing, and returns 0, unless this thread holds the lock.
    uint64_t Lock() ZP_ACQUIRE();
    uint64_t Unlock() ZP_RELEASE();
    bool TryLock() ZP_TRY_ACQUIRE(true);

private:
    bool heldHere() const;

    pthread_mutex_t m_mutex{};
    uint64_t m_count = 0;  // guarded by the mutex
    // The holding thread, or 0 while nobody holds the lock. Only the holder writes it, so a thread that
    // finds itself here holds the lock, and one that does not cannot be named by a stale value.
    std::atomic<pthread_t> m_owner{0};
};

namespace zp {

// Holds a lock for as long as it lives.
class ZP_SCOPED_CAPABILITY ScopedLock {
public:
    explicit ScopedLock(CManualLock& lock) ZP_ACQUIRE(lock) : m_lock(lock) { m_lock.Lock(); }
    // Takes over a hold that the caller has already.
    ScopedLock(CManualLock& lock, std::adopt_lock_t) ZP_REQUIRES(lock) : m_lock(lock) {}
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;
    ~ScopedLock() ZP_RELEASE() { m_lock.Unlock(); }

private:
    CManualLock& m_lock;
};

// Gives up one hold of a lock for as long as it lives.
class ZP_SCOPED_CAPABILITY ScopedUnlock {
public:
    explicit ScopedUnlock(CManualLock& lock) ZP_RELEASE(lock) : m_lock(lock) { m_lock.Unlock(); }
    ScopedUnlock(const ScopedUnlock&) = delete;
    ScopedUnlock& operator=(const ScopedUnlock&) = delete;
    ~ScopedUnlock() ZP_RELEASE() { m_lock.Lock(); }

private:
    CManualLock& m_lock;
};

}  // namespace zp
