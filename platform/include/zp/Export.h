#pragma once

// Marks the public interface of libzpwebhelper and libzpplatform. Everything else is hidden.
#define ZP_EXPORT __attribute__((visibility("default")))

// Has the compiler check a printf-style call. Positions count from 1, and `this` counts.
#define ZP_PRINTF(formatPosition, firstArgument) \
    __attribute__((format(printf, formatPosition, firstArgument)))
