#pragma once

#include <cstdint>
#include <iosfwd>

#include <zp/Export.h>

// Base64 with the standard alphabet of RFC 4648.
class ZP_EXPORT lBase64 {
public:
    // A line feed follows every `lineLength` characters, but never a character that is padded. With a
    // `lineLength` of 0 there are none.
    static void Encode(std::istream& in, std::ostream& out, int lineLength);

    // Validates nothing, and signed files rely on that: line feeds are skipped, any other byte outside
    // the alphabet (a carriage return too) counts as 'A', and missing padding adds a last byte.
    static void Decode(std::istream& in, std::ostream& out);

    static constexpr char BCTable[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // The value of each byte as a character; 0 outside the alphabet.
    static const uint8_t (&CBTable)[256];
    // What follows a text, by its number of characters modulo 4.
    static constexpr const char* Pad[] = {"", "", "==", "="};

private:
    struct Init;
    static const Init init;
};
