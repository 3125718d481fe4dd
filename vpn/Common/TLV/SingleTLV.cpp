/*
 * Holds one attribute, converts it to and from its wire form, and manages the bytes behind it.
 * Those bytes are either a copy that SetAttribute made, which clear wipes and frees, or the
 * record's, which borrow merely points at. Every way of giving the attribute a new value goes
 * through clear first, so the old bytes are released exactly once. The public operations that
 * alter it also count a change, while the private ones leave that out.
 */
#include "vpn/Common/TLV/SingleTLV.h"

#include <algorithm>

#include <zp/Wipe.h>

#include "vpn/Common/Logging/Log.h"
#include "vpn/Common/TLV/AttributeHeader.h"
#include "vpn/include/SizeQuery.h"

using zp::tlv::AttributeHeader;

std::atomic<uint64_t> CSingleTLV::sm_changes{0};

CSingleTLV::~CSingleTLV() {
    clear();
}

void CSingleTLV::Clear() {
    changed();
    clear();
}

void CSingleTLV::clear() {
    if (m_ownsData) {
        // The cast is sound because owned bytes were allocated as non-const by SetAttribute.
        // Wiping must precede the resets below, since dataLength() is worked out from m_basic and
        // m_lengthOrValue.
        auto* owned = const_cast<uint8_t*>(m_data);
        zp::Wipe(owned, dataLength());
        delete[] owned;
        m_ownsData = false;
    }
    m_data = nullptr;
    m_type = 0;
    m_basic = false;
    m_lengthOrValue = 0;
}

// The bytes 00 02 00 03 and three more give a data attribute of type 2 and consume 7. The bytes 80
// 05 01 00 give a basic attribute of type 5 with the value 256 and consume 4.
long CSingleTLV::SetBuffer(const uint8_t* buffer, uint32_t& length) {
    changed();
    AttributeHeader header{};
    if (!zp::tlv::ReadHeader(buffer, length, header)) {
        clear();
        return TLV_ERROR_INVALID_BUFFER;
    }
    const long result =
        header.basic() ? SetAttribute(header.type(), header.lengthOrValue)
                       : SetAttribute(header.type(), header.lengthOrValue, buffer + zp::tlv::kHeaderSize);
    length = GetSize();
    return result;
}

long CSingleTLV::GetBuffer(uint8_t* buffer, uint32_t& length) const {
    // Decided before `length` is overwritten with the size needed, which the caller gets whether
    // or not the buffer was large enough.
    const bool fits = buffer && length >= GetSize();
    length = GetSize();
    if (!fits)
        return TLV_ERROR_INSUFFICIENT_BUFFER;

    const auto typeWord = static_cast<uint16_t>(m_basic ? m_type | zp::tlv::kBasicFlag : m_type);
    zp::tlv::WriteHeader({typeWord, m_lengthOrValue}, buffer);
    // Copies nothing for a basic attribute, whose dataLength() is 0: its value is already in the
    // header's second field.
    std::copy_n(m_data, dataLength(), buffer + zp::tlv::kHeaderSize);
    return 0;
}

uint32_t CSingleTLV::GetSize() const {
    return zp::tlv::kHeaderSize + dataLength();
}

long CSingleTLV::SetAttribute(uint16_t type, uint16_t value) {
    if (type > kLargestType)
        return TLV_ERROR_INVALID_TYPE;
    changed();
    setBasic(type, value);
    return 0;
}

void CSingleTLV::setBasic(uint16_t type, uint16_t value) {
    clear();
    m_type = type;
    m_basic = true;
    m_lengthOrValue = value;
}

long CSingleTLV::SetAttribute(uint16_t type, uint16_t length, const uint8_t* data) {
    // Checking and allocating both come before the first change, so a refusal, or an exception
    // from the allocation, leaves the old value whole.
    PROPAGATE_FAILURE(check(type, length, data));

    // Copied before the clearing, because `data` may be this attribute's own.
    auto copy = length > 0 ? std::make_unique<uint8_t[]>(length) : nullptr;
    std::copy_n(data, length, copy.get());
    changed();
    clear();
    m_data = copy.release();
    // An empty attribute has a null pointer and owns nothing.
    m_ownsData = m_data != nullptr;
    m_type = type;
    m_lengthOrValue = length;
    return 0;
}

long CSingleTLV::check(uint16_t type, uint16_t length, const uint8_t* data) {
    if (!data && length > 0)
        return TLV_ERROR_INVALID_BUFFER;
    if (type > kLargestType)
        return TLV_ERROR_INVALID_TYPE;
    return 0;
}

// The bytes must outlive this attribute or its next change. After clear, m_ownsData is false, so
// they are never wiped or freed from here.
void CSingleTLV::borrow(uint16_t type, uint16_t length, const uint8_t* bytes) {
    clear();
    m_data = length > 0 ? bytes : nullptr;
    m_type = type;
    m_lengthOrValue = length;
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
    // Set before the size is checked, so a size query also tells the type.
    type = m_type;
    if (dataLength() == 0) {
        length = 0;
        return 0;
    }
    return zp::CopyToCaller(m_data, dataLength(), buffer, length, TLV_ERROR_INSUFFICIENT_BUFFER);
}

long CSingleTLV::GetAttribute(uint16_t& type, uint16_t& length, const uint8_t** data) const {
    if (m_basic)
        return TLV_ERROR_NOT_TLV_FIELD;
    if (!data)
        return TLV_ERROR_BAD_PARAMETER;
    type = m_type;
    length = dataLength();
    *data = m_data;
    return 0;
}
