/*
 * Wraps the C string functions so that null arguments and full buffers give defined results.
 * Copying measures the source only as far as the destination's size, appending is a copy into the
 * space left, and both formatting functions share one body.
 */
#include "vpn/Common/Utility/SafeStrings.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

size_t safe_strnlenA(const char* text, size_t max) {
    return text ? strnlen(text, max) : 0;
}

size_t safe_strlcpyA(char* destination, const char* source, size_t size) {
    if (!source || size == 0)
        return 0;
    // Reads no more than `size` characters. With a size of 4, "abcdef" measures 4, "abc" is copied
    // and 4 is returned.
    const size_t length = strnlen(source, size);
    if (destination) {
        const size_t copied = std::min(length, size - 1);
        // memmove, unlike memcpy, allows source and destination to overlap.
        std::memmove(destination, source, copied);
        destination[copied] = '\0';
    }
    return length;
}

size_t safe_strlcatA(char* destination, const char* source, size_t size) {
    if (!destination || !source)
        return size;
    const size_t used = strnlen(destination, size);
    // No terminator within `size`: there is no end to append to, so the buffer is left alone.
    if (used == size)
        return size;
    const size_t added = strnlen(source, size);
    safe_strlcpyA(destination + used, source, size - used);
    // With a size of 8, "abcde" and "wxyz" leave "abcdewx" and return 9.
    return used + added;
}

const char* safe_strlcspnA(const char* text, const char* set, size_t max) {
    if (!text || !set)
        return nullptr;
    const char* end = text + strnlen(text, max);
    const char* found = std::find_first_of(text, end, set, set + std::strlen(set));
    return found == end ? nullptr : found;
}

size_t safe_vsnprintfA(char* buffer, size_t size, const char* format, va_list arguments) {
    if (!buffer || size == 0 || !format)
        return size;
    const int length = std::vsnprintf(buffer, size, format, arguments);
    // After an error vsnprintf may have left the buffer without a terminator.
    buffer[size - 1] = '\0';
    return length < 0 ? size : static_cast<size_t>(length);
}

size_t safe_snprintfA(char* buffer, size_t size, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const size_t length = safe_vsnprintfA(buffer, size, format, arguments);
    va_end(arguments);
    return length;
}
