// Bounded functions on C strings. `size` is the whole size of the destination, terminator included;
// none of them writes past it, and whatever they write is terminated.
#pragma once

#include <cstdarg>
#include <cstddef>

#include <zp/Export.h>

extern "C" {

// The length of `text`, at most `max`; 0 for null.
ZP_EXPORT size_t safe_strnlenA(const char* text, size_t max);

// Returns the source's length, at most `size`: a result of `size` means that the copy was cut.
ZP_EXPORT size_t safe_strlcpyA(char* destination, const char* source, size_t size);

// Returns both lengths together: a result of `size` or more means that the text was cut, or that
// nothing could be appended.
ZP_EXPORT size_t safe_strlcatA(char* destination, const char* source, size_t size);

// The first of the first `max` characters of `text` that occurs in `set`, or null.
ZP_EXPORT const char* safe_strlcspnA(const char* text, const char* set, size_t max);

// Return the length that the whole text has, or `size` after an error or for a null argument.
ZP_EXPORT size_t safe_vsnprintfA(char* buffer, size_t size, const char* format, va_list arguments)
    ZP_PRINTF(3, 0);
ZP_EXPORT size_t safe_snprintfA(char* buffer, size_t size, const char* format, ...) ZP_PRINTF(3, 4);

}  // extern "C"
