// The first four bytes of an attribute on the wire, as CSingleTLV describes them.
#pragma once

#include <cstdint>

namespace zp::tlv {

constexpr uint32_t kWordSize = 2;
constexpr uint32_t kHeaderSize = 2 * kWordSize;
constexpr uint16_t kBasicFlag = 0x8000;

struct AttributeHeader {
    uint16_t typeWord;
    uint16_t lengthOrValue;

    bool basic() const { return (typeWord & kBasicFlag) != 0; }
    uint16_t type() const { return static_cast<uint16_t>(typeWord & ~kBasicFlag); }
    uint16_t dataLength() const { return basic() ? 0 : lengthOrValue; }
    uint32_t size() const { return kHeaderSize + dataLength(); }
};

inline uint16_t ReadWord(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

inline void WriteWord(uint16_t word, uint8_t* bytes) {
    bytes[0] = static_cast<uint8_t>(word >> 8);
    bytes[1] = static_cast<uint8_t>(word & 0xFF);
}

// False unless the `available` bytes at `bytes` hold a whole attribute. `bytes` may be null.
inline bool ReadHeader(const uint8_t* bytes, uint32_t available, AttributeHeader& header) {
    if (!bytes || available < kHeaderSize)
        return false;
    header = {ReadWord(bytes), ReadWord(bytes + kWordSize)};
    return header.dataLength() <= available - kHeaderSize;
}

inline void WriteHeader(const AttributeHeader& header, uint8_t* bytes) {
    WriteWord(header.typeWord, bytes);
    WriteWord(header.lengthOrValue, bytes + kWordSize);
}

}  // namespace zp::tlv
