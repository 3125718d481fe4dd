#include "vpn/Common/TLV/SingleTLV.h"

#include <algorithm>

#include <zp/Wipe.h>

#include "vpn/Common/Logging/ResultCodes.h"
#include "vpn/include/SizeQuery.h"

namespace {

constexpr uint32_t kWordSize = 2;
constexpr uint32_t kHeaderSize = 2 * kWordSize;
constexpr uint16_t kBasicFlag = 0x8000;

uint16_t ReadWord(const uint8_t* bytes) {
    return bytes[0] << 8 | bytes[1];
}

void WriteWord(uint16_t word, uint8_t* bytes) {
    bytes[0] = word >> 8;
    bytes[1] = word & 0xFF;
}

bool HoldsWholeAttribute(const uint8_t* buffer, uint32_t length) {
    if (!buffer || length < kHeaderSize)
        return false;
    return (ReadWord(buffer) & kBasicFlag) != 0 || ReadWord(buffer + kWordSize) <= length - kHeaderSize;
}

}  // namespace

CSingleTLV::~CSingleTLV() {
    Clear();
}

void CSingleTLV::Clear() {
    zp::Wipe(m_data.get(), dataLength());
    m_data.reset();
    m_type = 0;
    m_basic = false;
    m_lengthOrValue = 0;
}

long CSingleTLV::SetBuffer(const uint8_t* buffer, uint32_t& length) {
    if (!HoldsWholeAttribute(buffer, length)) {
        Clear();
        return TLV_ERROR_INVALID_BUFFER;
    }
    const uint16_t typeWord = ReadWord(buffer);
    const uint16_t lengthOrValue = ReadWord(buffer + kWordSize);
    const long result = (typeWord & kBasicFlag) != 0
                            ? SetAttribute(typeWord & kLargestType, lengthOrValue)
                            : SetAttribute(typeWord, lengthOrValue, buffer + kHeaderSize);
    length = GetSize();
    return result;
}

long CSingleTLV::GetBuffer(uint8_t* buffer, uint32_t& length) const {
    const bool fits = buffer && length >= GetSize();
    length = GetSize();
    if (!fits)
        return TLV_ERROR_INSUFFICIENT_BUFFER;

    WriteWord(m_basic ? m_type | kBasicFlag : m_type, buffer);
    WriteWord(m_lengthOrValue, buffer + kWordSize);
    std::copy_n(m_data.get(), dataLength(), buffer + kHeaderSize);
    return 0;
}

uint32_t CSingleTLV::GetSize() const {
    return kHeaderSize + dataLength();
}

long CSingleTLV::SetAttribute(uint16_t type, uint16_t value) {
    if (type > kLargestType)
        return TLV_ERROR_INVALID_TYPE;
    Clear();
    m_type = type;
    m_basic = true;
    m_lengthOrValue = value;
    return 0;
}

long CSingleTLV::SetAttribute(uint16_t type, uint16_t length, const uint8_t* data) {
    if (!data && length > 0)
        return TLV_ERROR_INVALID_BUFFER;
    if (type > kLargestType)
        return TLV_ERROR_INVALID_TYPE;

    // Copied before the clearing, because `data` may be this attribute's own.
    auto copy = length > 0 ? std::make_unique<uint8_t[]>(length) : nullptr;
    std::copy_n(data, length, copy.get());
    Clear();
    m_data = std::move(copy);
    m_type = type;
    m_lengthOrValue = length;
    return 0;
}

long CSingleTLV::GetType(uint16_t& type) const {
    type = m_type;
    return 0;
}

long CSingleTLV::GetAttribute(uint16_t& type, uint16_t& value) const {
    if (!m_basic)
        return TLV_ERROR_NOT_TV_FIELD;
    type = m_type;
    value = m_lengthOrValue;
    return 0;
}

long CSingleTLV::GetAttribute(uint16_t& type, uint16_t& length, uint8_t* buffer) const {
    if (m_basic)
        return TLV_ERROR_NOT_TLV_FIELD;
    type = m_type;
    if (dataLength() == 0) {
        length = 0;
        return 0;
    }
    return zp::CopyToCaller(m_data.get(), dataLength(), buffer, length, TLV_ERROR_INSUFFICIENT_BUFFER);
}

long CSingleTLV::GetAttribute(uint16_t& type, uint16_t& length, const uint8_t** data) const {
    if (m_basic)
        return TLV_ERROR_NOT_TLV_FIELD;
    if (!data)
        return TLV_ERROR_BAD_PARAMETER;
    type = m_type;
    length = dataLength();
    *data = m_data.get();
    return 0;
}
