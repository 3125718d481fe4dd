#pragma once

#include <pthread.h>

#include <cstddef>
#include <stdexcept>

namespace zp::test {

// The stack of a host's thread may be as small as this: the C library's default is 8 MiB.
inline constexpr size_t kSmallStack = 512 * 1024;

// The C library carves a thread's static thread-local storage from the top of its stack. The thread
// sanitizer keeps about 770 KiB of its own there, which a host's thread would have for its frames.
#if defined(__SANITIZE_THREAD__)
inline constexpr size_t kSanitizersLocalStorage = 1024 * 1024;
#else
inline constexpr size_t kSanitizersLocalStorage = 0;
#endif

// Runs `body` on a thread of its own with a stack of `bytes`, and waits for it.
template <typename Body>
void OnSmallStack(Body body, size_t bytes = kSmallStack) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    const int setting = pthread_attr_setstacksize(&attributes, bytes + kSanitizersLocalStorage);
    pthread_t thread{};
    const auto run = [](void* context) -> void* {
        (*static_cast<Body*>(context))();
        return nullptr;
    };
    const int start = setting == 0 ? pthread_create(&thread, &attributes, run, &body) : setting;
    pthread_attr_destroy(&attributes);
    if (start != 0)
        throw std::runtime_error("no thread with a small stack");
    pthread_join(thread, nullptr);
}

}  // namespace zp::test
