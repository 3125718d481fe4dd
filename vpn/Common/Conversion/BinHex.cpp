#include "vpn/Common/Conversion/BinHex.h"

#include "vpn/Common/Logging/Log.h"

long CBinHex::bin2hex(const uint8_t* data, uint32_t length, char* text, uint32_t& size) {
    constexpr char kDigits[] = "0123456789ABCDEF";

    const uint64_t needed = uint64_t{length} * 2 + 1;
    if (!data || needed > UINT32_MAX)
        return GLOBAL_ERROR_BAD_PARAMETER;
    if (!text) {
        size = static_cast<uint32_t>(needed);
        return 0;
    }
    if (size < needed)
        return GLOBAL_ERROR_BAD_PARAMETER;
    if (length == 0)
        return 0;

    for (uint32_t i = 0; i < length; ++i) {
        *text++ = kDigits[data[i] >> 4];
        *text++ = kDigits[data[i] & 0x0F];
    }
    *text = '\0';
    return 0;
}

long CBinHex::hex2bin(const char* text, uint32_t length, uint8_t* data, uint32_t& size) {
    if (!text || length % 2 != 0)
        return GLOBAL_ERROR_BAD_PARAMETER;
    if (!data) {
        size = length / 2;
        return 0;
    }
    if (size < length / 2)
        return GLOBAL_ERROR_BAD_PARAMETER;

    for (uint32_t i = 0; i < length; i += 2) {
        uint8_t high = 0;
        uint8_t low = 0;
        RETURN_IF_FAILED("CBinHex::hexCharToInt", hexCharToInt(text[i], high));
        RETURN_IF_FAILED("CBinHex::hexCharToInt", hexCharToInt(text[i + 1], low));
        *data++ = high << 4 | low;
    }
    return 0;
}

long CBinHex::hexCharToInt(char digit, uint8_t& value) {
    if (digit >= '0' && digit <= '9')
        value = digit - '0';
    else if (digit >= 'a' && digit <= 'f')
        value = digit - 'a' + 10;
    else if (digit >= 'A' && digit <= 'F')
        value = digit - 'A' + 10;
    else
        return GLOBAL_ERROR_BAD_PARAMETER;
    return 0;
}
