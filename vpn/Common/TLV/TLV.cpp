/*
 * Keeps a record as an ordered list of attributes, reached by index or by type. SetTLV parses a
 * buffer into the list and GetTLV writes it out again, while the Add methods append. Lookups by
 * type go through indexOfType, which remembers its last hit so that a walk over repeated types
 * need not start again each time. An index past the end yields TLV_ERROR_NO_MORE_DATA, which the
 * copying loop and the Next methods use as their end mark.
 */
#include "vpn/Common/TLV/TLV.h"

#include <algorithm>

#include "vpn/Common/Logging/Log.h"
#include "vpn/Common/TLV/AttributeHeader.h"

using zp::tlv::AttributeHeader;

namespace {

// Calls visit(header, data) for each attribute of a record, and stops at the first code other than 0. A
// buffer that does not end with a whole attribute gives TLV_ERROR_INVALID_BUFFER.
template <typename Visit>
long ForEachAttribute(const uint8_t* buffer, uint32_t length, Visit visit) {
    // A basic attribute followed by one with 3 bytes of data makes 11 bytes, visited at offsets 0
    // and 4. ReadHeader is given only the bytes that remain, so an attribute that runs past them
    // is refused before `offset` moves.
    for (uint32_t offset = 0; offset < length;) {
        AttributeHeader header{};
        if (!zp::tlv::ReadHeader(buffer + offset, length - offset, header))
            return TLV_ERROR_INVALID_BUFFER;
        PROPAGATE_FAILURE(visit(header, buffer + offset + zp::tlv::kHeaderSize));
        offset += header.size();
    }
    return 0;
}

// Counts first, so that the attributes take one block of each kind.
long Parse(const uint8_t* buffer, uint32_t length, zp::tlv::AttributeList& attributes) {
    size_t count = 0;
    size_t bytes = 0;
    const auto countOne = [&](const AttributeHeader& header, const uint8_t*) {
        ++count;
        bytes += header.dataLength();
        return 0L;
    };
    const auto addOne = [&](const AttributeHeader& header, const uint8_t* data) {
        return header.basic() ? attributes.AddBasic(header.type(), header.lengthOrValue)
                              : attributes.AddData(header.type(), header.lengthOrValue, data);
    };
    // This pass also proves the whole buffer well formed, so a truncated record fails before any
    // attribute is added.
    PROPAGATE_FAILURE(ForEachAttribute(buffer, length, countOne));
    attributes.Reserve(count, bytes);
    return ForEachAttribute(buffer, length, addOne);
}

}  // namespace

CTLV::~CTLV() = default;

long CTLV::GetAttribute(uint32_t index, uint16_t& type, uint16_t& length, uint8_t* buffer) const {
    if (!IsValidHandle(index))
        return TLV_ERROR_NO_MORE_DATA;
    return m_attributes[index].GetAttribute(type, length, buffer);
}

long CTLV::GetAttribute(uint32_t index, uint16_t& type, uint16_t& value) const {
    if (!IsValidHandle(index))
        return TLV_ERROR_NO_MORE_DATA;
    return m_attributes[index].GetAttribute(type, value);
}

long CTLV::GetAttribute(uint32_t index, uint16_t& type, uint16_t& length, const uint8_t** data) const {
    if (!IsValidHandle(index))
        return TLV_ERROR_NO_MORE_DATA;
    return m_attributes[index].GetAttribute(type, length, data);
}

long CTLV::AddAttribute(uint16_t type, uint16_t length, const uint8_t* data) {
    changing();
    return m_attributes.AddData(type, length, data);
}

long CTLV::AddAttribute(uint16_t type, uint16_t value) {
    changing();
    return m_attributes.AddBasic(type, value);
}

// Takes ownership: the attribute must come from new, and the caller must not delete it afterwards.
long CTLV::AddSingleTLV(CSingleTLV* attribute) {
    if (!attribute)
        return TLV_ERROR_BAD_PARAMETER;
    changing();
    m_attributes.Adopt(std::unique_ptr<CSingleTLV>(attribute));
    return 0;
}

void CTLV::Clear() {
    changing();
    m_attributes.Clear();
}

long CTLV::SetTLV(const uint8_t* buffer, uint32_t length) {
    if (!buffer)
        return TLV_ERROR_INVALID_BUFFER;

    // Parsed aside and swapped in, so the old attributes are destroyed with `parsed` on return. A
    // null buffer leaves the record alone, malformed bytes empty it, and a length of 0 gives an
    // empty record and success.
    zp::tlv::AttributeList parsed;
    if (const long result = Parse(buffer, length, parsed)) {
        Clear();
        return result;
    }
    // The old attributes go only now, because `buffer` may be the value of one of them.
    changing();
    m_attributes.Swap(parsed);
    return 0;
}

long CTLV::SetTLV(const CTLV& other) {
    // Clearing first would otherwise destroy the source.
    if (&other == this)
        return 0;

    Clear();
    m_attributes.Reserve(other.GetAttributeCount(), 0);
    long result = 0;
    // Ends by running off the other record: with three attributes, indexes 0 to 2 are copied and
    // index 3 gives TLV_ERROR_NO_MORE_DATA, which means success. Any other code empties this
    // record instead of leaving part of a copy.
    for (uint32_t index = 0; result == 0; ++index)
        result = appendCopyOf(other, index);
    if (result == TLV_ERROR_NO_MORE_DATA)
        return 0;
    Clear();
    return result;
}

long CTLV::appendCopyOf(const CTLV& other, uint32_t index) {
    uint16_t type = 0;
    // False past the end too, so the data branch below is the one that reports
    // TLV_ERROR_NO_MORE_DATA.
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

// A null buffer with length 0 asks for the size. An empty record needs 0 bytes and so succeeds
// even then.
long CTLV::GetTLV(uint8_t* buffer, uint32_t& length) const {
    if (!buffer && length > 0)
        return FAIL_WITH(TLV_ERROR_BAD_PARAMETER, "NULL buffer passed with non-zero buffer length");

    // Summed in 64 bits, so that a total beyond 32 bits is noticed and not wrapped.
    uint64_t total = 0;
    for (size_t index = 0; index < m_attributes.Size(); ++index)
        total += m_attributes[index].GetSize();
    if (total > UINT32_MAX)
        return FAIL_WITH(TLV_ERROR_UNEXPECTED, "The record is too large to serialize");

    const bool fits = total <= length;
    length = static_cast<uint32_t>(total);
    if (!fits)
        return TLV_ERROR_INSUFFICIENT_BUFFER;

    for (size_t index = 0; index < m_attributes.Size(); ++index) {
        uint32_t size = m_attributes[index].GetSize();
        PROPAGATE_FAILURE(m_attributes[index].GetBuffer(buffer, size));
        buffer += size;
    }
    return 0;
}

uint32_t CTLV::GetAttributeCount() const {
    return static_cast<uint32_t>(m_attributes.Size());
}

bool CTLV::IsValidHandle(uint32_t index) const {
    return index < m_attributes.Size();
}

bool CTLV::IsBasicValue(uint32_t index) const {
    return IsValidHandle(index) && m_attributes[index].IsBasicValue();
}

long CTLV::GetType(uint32_t index, uint16_t& type) const {
    return IsValidHandle(index) ? m_attributes[index].GetType(type) : TLV_ERROR_NO_MORE_DATA;
}

// The attribute stays the record's, so the caller must not delete it. Past the end the pointer is
// set to null.
long CTLV::GetSingleTLV(uint32_t index, CSingleTLV** attribute) const {
    if (!attribute)
        return TLV_ERROR_BAD_PARAMETER;
    *attribute = IsValidHandle(index) ? &m_attributes[index] : nullptr;
    return *attribute ? 0 : TLV_ERROR_NO_MORE_DATA;
}

long CTLV::GetSingleTLVByType(uint16_t type, CSingleTLV** attribute) const {
    return GetSingleTLV(indexOfType(type, 0), attribute);
}

// Past the end if there is no such attribute.
uint32_t CTLV::indexOfType(uint16_t type, uint32_t skip) const {
    // Const lookups may run at once in several threads, and only one at a time may use the
    // remembered search. The others do not wait, but scan from the start.
    if (m_typeSearchInUse.exchange(true, std::memory_order_acquire))
        return scanForType(type, 0, skip);

    const TypeSearch& last = m_lastTypeSearch;
    // Read before the scan, so a change counted while it runs makes the remembered result stale.
    // The count matters because an attribute handed out by GetSingleTLV can be given another type
    // without the record being told.
    const uint64_t changes = CSingleTLV::changes();
    const bool goesOn = last.found && last.type == type && last.skip <= skip && last.changes == changes;
    // With the types 5, 7, 5, 5, a search for type 5 with skip 0 finds index 0. Asking next for
    // skip 2 goes on from index 1 and passes over 2 - 0 - 1 = 1 match, at index 2, to reach index
    // 3. The same skip again returns the remembered index.
    const uint32_t index = !goesOn             ? scanForType(type, 0, skip)
                           : last.skip == skip ? last.index
                                               : scanForType(type, last.index + 1, skip - last.skip - 1);
    // A search that found nothing is stored as not found, so the next one starts afresh.
    m_lastTypeSearch = {IsValidHandle(index), type, skip, index, changes};
    m_typeSearchInUse.store(false, std::memory_order_release);
    return index;
}

uint32_t CTLV::scanForType(uint16_t type, uint32_t from, uint32_t skip) const {
    uint32_t index = from;
    for (uint16_t found = 0; GetType(index, found) == 0; ++index) {
        // `skip` is reduced only on a matching type, because && evaluates its right side only
        // then.
        if (found == type && skip-- == 0)
            break;
    }
    return index;
}

template <typename Destination>
long CTLV::getDataByType(uint16_t type, Destination destination, uint32_t& length, uint32_t skip) const {
    // Clamped, not just cast: a buffer of 70,000 bytes counts as 65,535, where a cast would make
    // it 4,464.
    auto shortLength = static_cast<uint16_t>(std::min<uint32_t>(length, CSingleTLV::kLongestData));
    const uint32_t index = indexOfType(type, skip);
    const long result =
        IsValidHandle(index) ? GetAttribute(index, type, shortLength, destination) : TLV_ERROR_NO_ATTRIBUTE;
    // Without a matching attribute this is still the clamped input, so `length` means something
    // only when the code says so.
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
    // The size query answers 0 for an empty data attribute and TLV_ERROR_INSUFFICIENT_BUFFER for
    // one with bytes, so both mean present.
    return result == 0 || result == TLV_ERROR_INSUFFICIENT_BUFFER;
}

long CTLV::NextTLV(uint32_t& index) const {
    // Moves even when it fails, which leaves `index` one past the last attribute.
    ++index;
    return IsValidHandle(index) ? 0 : TLV_ERROR_NO_MORE_DATA;
}

long CTLV::NextTLV(uint32_t& index, uint16_t& type) const {
    PROPAGATE_FAILURE(NextTLV(index));
    RETURN_IF_FAILED("CTLV::GetType", GetType(index, type));
    return 0;
}

// Reads at `index` and then steps on. For the last attribute the outputs are filled although the
// result is TLV_ERROR_NO_MORE_DATA, the same code as for an index already past the end. A failed
// read leaves `index` where it was, so the caller can try again.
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
    // Only one of `value` and `length` is written, depending on `basic`.
    return basic ? GetNextAttribute(index, type, value) : GetNextAttribute(index, type, length, buffer);
}
