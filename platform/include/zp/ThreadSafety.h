// Clang's thread-safety annotations, which let the compiler check that guarded data is touched only
// with its lock held. Other compilers see nothing.
#pragma once

#include <mutex>

#if defined(__clang__)
#define ZP_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZP_THREAD_ANNOTATION(x)
#endif

#define ZP_CAPABILITY(name) ZP_THREAD_ANNOTATION(capability(name))
#define ZP_SCOPED_CAPABILITY ZP_THREAD_ANNOTATION(scoped_lockable)
#define ZP_GUARDED_BY(lock) ZP_THREAD_ANNOTATION(guarded_by(lock))
#define ZP_REQUIRES(...) ZP_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ZP_EXCLUDES(...) ZP_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ZP_ACQUIRE(...) ZP_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ZP_RELEASE(...) ZP_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define ZP_TRY_ACQUIRE(...) ZP_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define ZP_RETURN_CAPABILITY(lock) ZP_THREAD_ANNOTATION(lock_returned(lock))
#define ZP_NO_THREAD_SAFETY_ANALYSIS ZP_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace zp {

// A plain mutex that the analysis knows, since the standard library's carries no annotation. Not
// recursive.
class ZP_CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void Lock() ZP_ACQUIRE() { m_mutex.lock(); }
    void Unlock() ZP_RELEASE() { m_mutex.unlock(); }

private:
    std::mutex m_mutex;
};

// Holds a Mutex for as long as it lives.
class ZP_SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) ZP_ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.Lock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;
    ~MutexLock() ZP_RELEASE() { m_mutex.Unlock(); }

private:
    Mutex& m_mutex;
};

}  // namespace zp
