#pragma once

#include <cstdint>

#include <zp/Export.h>

// Bytes as hexadecimal text. Every failure is GLOBAL_ERROR_BAD_PARAMETER. A call with input but no
// output buffer sets `size` to what is needed and returns 0; no other call changes `size`.
class ZP_EXPORT CBinHex {
public:
    // Upper case and terminated, so `size` must be at least 2 * length + 1. For a length of 0 nothing
    // is written, not even the terminator.
    static long bin2hex(const uint8_t* data, uint32_t length, char* text, uint32_t& size);

    // Reads an even number of digits of either case. The bytes before a bad digit stay in `data`.
    static long hex2bin(const char* text, uint32_t length, uint8_t* data, uint32_t& size);

    static long hexCharToInt(char digit, uint8_t& value);
};
