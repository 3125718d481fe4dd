// Clang's thread-safety annotations, which let the compiler check that guarded data is touched only
// with its lock held. Other compilers see nothing.
#pragma once

#if defined(__clang__)
#define ZP_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define ZP_THREAD_ANNOTATION(x)
#endif

#define ZP_CAPABILITY(name) ZP_THREAD_ANNOTATION(capability(name))
#define ZP_SCOPED_CAPABILITY ZP_THREAD_ANNOTATION(scoped_lockable)
#define ZP_GUARDED_BY(lock) ZP_THREAD_ANNOTATION(guarded_by(lock))
#define ZP_PT_GUARDED_BY(lock) ZP_THREAD_ANNOTATION(pt_guarded_by(lock))
#define ZP_REQUIRES(...) ZP_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ZP_EXCLUDES(...) ZP_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ZP_ACQUIRE(...) ZP_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ZP_RELEASE(...) ZP_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define ZP_TRY_ACQUIRE(...) ZP_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define ZP_RETURN_CAPABILITY(lock) ZP_THREAD_ANNOTATION(lock_returned(lock))
#define ZP_NO_THREAD_SAFETY_ANALYSIS ZP_THREAD_ANNOTATION(no_thread_safety_analysis)
