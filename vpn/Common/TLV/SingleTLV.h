#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include <zp/Export.h>

class CTLV;

namespace zp::tlv {
class AttributeList;
}

// One attribute of a CTLV record. On the wire, with big-endian numbers, it is one of:
//
//     basic attribute:  0x8000 + type (2 bytes), value (2 bytes)
//     data attribute:   type (2 bytes), length (2 bytes), that many bytes
//
// The bytes of a data attribute are overwritten with zeros before they are freed. The attributes that a
// CTLV record makes keep their bytes in the record, which wipes them when it lets them go.
class ZP_EXPORT CSingleTLV {
public:
    static constexpr uint16_t kLargestType = 0x7FFF;
    static constexpr uint16_t kLongestData = 0xFFFF;

    CSingleTLV() = default;
    CSingleTLV(const CSingleTLV&) = delete;
    CSingleTLV& operator=(const CSingleTLV&) = delete;
    virtual ~CSingleTLV();

    // Leaves an empty data attribute of type 0.
    void Clear();

    // Parses the front of `buffer`. `length` comes in as the bytes available and goes out as those
    // consumed. After TLV_ERROR_INVALID_BUFFER the attribute is cleared.
    long SetBuffer(const uint8_t* buffer, uint32_t& length);
    // The wire form, by the two-call size protocol.
    long GetBuffer(uint8_t* buffer, uint32_t& length) const;
    uint32_t GetSize() const;

    // A type above kLargestType gives TLV_ERROR_INVALID_TYPE. A failure changes nothing.
    long SetAttribute(uint16_t type, uint16_t value);
    long SetAttribute(uint16_t type, uint16_t length, const uint8_t* data);

    bool IsBasicValue() const { return m_basic; }
    long GetType(uint16_t& type) const;

    // TLV_ERROR_NOT_TV_FIELD for a data attribute.
    long GetAttribute(uint16_t& type, uint16_t& value) const;
    // These two give TLV_ERROR_NOT_TLV_FIELD for a basic attribute. The first follows the two-call size
    // protocol, but an empty attribute needs no buffer: its size query answers 0. The second points
    // into the attribute, or gives null for an empty one.
    long GetAttribute(uint16_t& type, uint16_t& length, uint8_t* buffer) const;
    long GetAttribute(uint16_t& type, uint16_t& length, const uint8_t** data) const;

private:
    friend class CTLV;
    friend class zp::tlv::AttributeList;

    // What SetAttribute(type, length, data) refuses.
    static long check(uint16_t type, uint16_t length, const uint8_t* data);
    // Becomes a data attribute over bytes that stay the record's.
    void borrow(uint16_t type, uint16_t length, const uint8_t* bytes);
    void setBasic(uint16_t type, uint16_t value);
    void clear();

    // Counts the changes made through the public operations, to any attribute. A record hands out its
    // attributes, and so learns from this whether one of them may have changed behind its back.
    static uint64_t changes() { return sm_changes.load(std::memory_order_relaxed); }
    static void changed() { sm_changes.fetch_add(1, std::memory_order_relaxed); }
    static std::atomic<uint64_t> sm_changes;

    uint16_t dataLength() const { return m_basic ? 0 : m_lengthOrValue; }

    // A record keeps many attributes, so one takes no more room than it must: the bytes are its own, made
    // with new[], or the record's, and a flag tells which.
    const uint8_t* m_data = nullptr;
    uint16_t m_type = 0;
    bool m_basic = false;
    bool m_ownsData = false;
    uint16_t m_lengthOrValue = 0;
};
