#include "vpn/Common/TLV/TLV.h"

#include <algorithm>
#include <utility>

#include "vpn/Common/Logging/Log.h"

CTLV::~CTLV() = default;

long CTLV::GetAttribute(uint32_t index, uint16_t& type, uint16_t& length, uint8_t* buffer) const {
    if (!IsValidHandle(index))
        return TLV_ERROR_NO_MORE_DATA;
    return m_attributes[index]->GetAttribute(type, length, buffer);
}

long CTLV::GetAttribute(uint32_t index, uint16_t& type, uint16_t& value) const {
    if (!IsValidHandle(index))
        return TLV_ERROR_NO_MORE_DATA;
    return m_attributes[index]->GetAttribute(type, value);
}

long CTLV::GetAttribute(uint32_t index, uint16_t& type, uint16_t& length, const uint8_t** data) const {
    if (!IsValidHandle(index))
        return TLV_ERROR_NO_MORE_DATA;
    return m_attributes[index]->GetAttribute(type, length, data);
}

long CTLV::AddAttribute(uint16_t type, uint16_t length, const uint8_t* data) {
    auto attribute = std::make_unique<CSingleTLV>();
    PROPAGATE_FAILURE(attribute->SetAttribute(type, length, data));
    m_attributes.push_back(std::move(attribute));
    return 0;
}

long CTLV::AddAttribute(uint16_t type, uint16_t value) {
    auto attribute = std::make_unique<CSingleTLV>();
    PROPAGATE_FAILURE(attribute->SetAttribute(type, value));
    m_attributes.push_back(std::move(attribute));
    return 0;
}

long CTLV::AddSingleTLV(CSingleTLV* attribute) {
    if (!attribute)
        return TLV_ERROR_BAD_PARAMETER;
    m_attributes.push_back(std::unique_ptr<CSingleTLV>(attribute));
    return 0;
}

void CTLV::Clear() {
    m_attributes.clear();
}

long CTLV::SetTLV(const uint8_t* buffer, uint32_t length) {
    if (!buffer)
        return TLV_ERROR_INVALID_BUFFER;

    // Kept until the end, because `buffer` may be the value of one of them.
    const auto previous = std::exchange(m_attributes, {});
    for (uint32_t offset = 0; offset < length;) {
        auto attribute = std::make_unique<CSingleTLV>();
        uint32_t size = length - offset;
        if (const long result = attribute->SetBuffer(buffer + offset, size)) {
            Clear();
            return result;
        }
        m_attributes.push_back(std::move(attribute));
        offset += size;
    }
    return 0;
}

long CTLV::SetTLV(const CTLV& other) {
    if (&other == this)
        return 0;

    Clear();
    long result = 0;
    for (uint32_t index = 0; result == 0; ++index)
        result = appendCopyOf(other, index);
    if (result == TLV_ERROR_NO_MORE_DATA)
        return 0;
    Clear();
    return result;
}

long CTLV::appendCopyOf(const CTLV& other, uint32_t index) {
    uint16_t type = 0;
    if (other.IsBasicValue(index)) {
        uint16_t value = 0;
        PROPAGATE_FAILURE(other.GetAttribute(index, type, value));
        return AddAttribute(type, value);
    }
    uint16_t length = 0;
    const uint8_t* data = nullptr;
    PROPAGATE_FAILURE(other.GetAttribute(index, type, length, &data));
    return AddAttribute(type, length, data);
}

long CTLV::GetTLV(uint8_t* buffer, uint32_t& length) const {
    if (!buffer && length > 0)
        return FAIL_WITH(TLV_ERROR_BAD_PARAMETER, "NULL buffer passed with non-zero buffer length");

    uint64_t total = 0;
    for (const auto& attribute : m_attributes)
        total += attribute->GetSize();
    if (total > UINT32_MAX)
        return FAIL_WITH(TLV_ERROR_UNEXPECTED, "The record is too large to serialize");

    const bool fits = total <= length;
    length = static_cast<uint32_t>(total);
    if (!fits)
        return TLV_ERROR_INSUFFICIENT_BUFFER;

    for (const auto& attribute : m_attributes) {
        uint32_t size = attribute->GetSize();
        PROPAGATE_FAILURE(attribute->GetBuffer(buffer, size));
        buffer += size;
    }
    return 0;
}

uint32_t CTLV::GetAttributeCount() const {
    return static_cast<uint32_t>(m_attributes.size());
}

bool CTLV::IsValidHandle(uint32_t index) const {
    return index < m_attributes.size();
}

bool CTLV::IsBasicValue(uint32_t index) const {
    return IsValidHandle(index) && m_attributes[index]->IsBasicValue();
}

long CTLV::GetType(uint32_t index, uint16_t& type) const {
    return IsValidHandle(index) ? m_attributes[index]->GetType(type) : TLV_ERROR_NO_MORE_DATA;
}

long CTLV::GetSingleTLV(uint32_t index, CSingleTLV** attribute) const {
    if (!attribute)
        return TLV_ERROR_BAD_PARAMETER;
    *attribute = IsValidHandle(index) ? m_attributes[index].get() : nullptr;
    return *attribute ? 0 : TLV_ERROR_NO_MORE_DATA;
}

long CTLV::GetSingleTLVByType(uint16_t type, CSingleTLV** attribute) const {
    return GetSingleTLV(indexOfType(type, 0), attribute);
}

// Past the end if there is no such attribute.
uint32_t CTLV::indexOfType(uint16_t type, uint32_t skip) const {
    uint32_t index = 0;
    for (uint16_t found = 0; GetType(index, found) == 0; ++index) {
        if (found == type && skip-- == 0)
            break;
    }
    return index;
}

template <typename Destination>
long CTLV::getDataByType(uint16_t type, Destination destination, uint32_t& length, uint32_t skip) const {
    auto shortLength = static_cast<uint16_t>(std::min<uint32_t>(length, CSingleTLV::kLongestData));
    const uint32_t index = indexOfType(type, skip);
    const long result =
        IsValidHandle(index) ? GetAttribute(index, type, shortLength, destination) : TLV_ERROR_NO_ATTRIBUTE;
    length = shortLength;
    return result;
}

long CTLV::GetInfoByType(uint16_t type, uint8_t* buffer, uint32_t& length, uint32_t skip) const {
    return getDataByType(type, buffer, length, skip);
}

long CTLV::GetInfoByType(uint16_t type, const uint8_t*& data, uint32_t& length, uint32_t skip) const {
    return getDataByType(type, &data, length, skip);
}

long CTLV::GetInfoByType(uint16_t type, uint16_t& value, uint32_t skip) const {
    const uint32_t index = indexOfType(type, skip);
    return IsValidHandle(index) ? GetAttribute(index, type, value) : TLV_ERROR_NO_ATTRIBUTE;
}

bool CTLV::HasAttribute(uint16_t type) const {
    uint32_t length = 0;
    const long result = GetInfoByType(type, nullptr, length);
    return result == 0 || result == TLV_ERROR_INSUFFICIENT_BUFFER;
}

long CTLV::NextTLV(uint32_t& index) const {
    ++index;
    return IsValidHandle(index) ? 0 : TLV_ERROR_NO_MORE_DATA;
}

long CTLV::NextTLV(uint32_t& index, uint16_t& type) const {
    PROPAGATE_FAILURE(NextTLV(index));
    RETURN_IF_FAILED("CTLV::GetType", GetType(index, type));
    return 0;
}

long CTLV::GetNextAttribute(uint32_t& index, uint16_t& type, uint16_t& value) const {
    PROPAGATE_FAILURE(GetAttribute(index, type, value));
    return NextTLV(index);
}

long CTLV::GetNextAttribute(uint32_t& index, uint16_t& type, uint16_t& length, uint8_t* buffer) const {
    PROPAGATE_FAILURE(GetAttribute(index, type, length, buffer));
    return NextTLV(index);
}

long CTLV::GetNextAttribute(uint32_t& index, uint16_t& type, uint16_t& length, const uint8_t** data) const {
    PROPAGATE_FAILURE(GetAttribute(index, type, length, data));
    return NextTLV(index);
}

long CTLV::GetNextAttribute(uint32_t& index, bool& basic, uint16_t& type, uint16_t& value, uint16_t& length,
                            uint8_t* buffer) const {
    basic = IsBasicValue(index);
    return basic ? GetNextAttribute(index, type, value) : GetNextAttribute(index, type, length, buffer);
}
