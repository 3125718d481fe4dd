#pragma once

#include <atomic>
#include <cstdint>

#include <zp/Export.h>

#include "vpn/Common/TLV/AttributeList.h"
#include "vpn/Common/TLV/SingleTLV.h"

// A record of typed attributes. On the wire it is just its attributes (see CSingleTLV), in order.
//
// The handle of an attribute is its index. Reaching it takes constant time in a parsed record, and in one
// built by adding, a step more for each doubling of the attributes. An index past the end gives
// TLV_ERROR_NO_MORE_DATA. A pointer into the record is valid until the record is cleared or set.
// Parsing a record costs a few allocations, however many attributes it has, and adding one attribute
// after another about one for each doubling of their number. Asking for the attributes of one type one
// after another, by a `skip` that grows by one each time, takes one pass over the record in all.
class ZP_EXPORT CTLV {
public:
    CTLV() = default;
    CTLV(const CTLV&) = delete;
    CTLV& operator=(const CTLV&) = delete;
    virtual ~CTLV();

    // As the CSingleTLV operations of the same form.
    virtual long GetAttribute(uint32_t index, uint16_t& type, uint16_t& length, uint8_t* buffer) const;
    virtual long GetAttribute(uint32_t index, uint16_t& type, uint16_t& value) const;
    virtual long GetAttribute(uint32_t index, uint16_t& type, uint16_t& length, const uint8_t** data) const;

    // These append, and fail as CSingleTLV::SetAttribute does.
    virtual long AddAttribute(uint16_t type, uint16_t length, const uint8_t* data);
    virtual long AddAttribute(uint16_t type, uint16_t value);
    // Takes over an attribute that was made with new.
    long AddSingleTLV(CSingleTLV* attribute);

    void Clear();

    // Replaces the attributes. A failure leaves the record empty, except that a null buffer changes
    // nothing.
    long SetTLV(const uint8_t* buffer, uint32_t length);
    long SetTLV(const CTLV& other);
    // The wire form, by the two-call size protocol. The size query of an empty record answers 0.
    long GetTLV(uint8_t* buffer, uint32_t& length) const;

    uint32_t GetAttributeCount() const;
    bool IsValidHandle(uint32_t index) const;
    bool IsBasicValue(uint32_t index) const;
    long GetType(uint32_t index, uint16_t& type) const;

    // The record still owns the attribute. No attribute of the type gives TLV_ERROR_NO_MORE_DATA.
    long GetSingleTLV(uint32_t index, CSingleTLV** attribute) const;
    long GetSingleTLVByType(uint16_t type, CSingleTLV** attribute) const;

    // GetAttribute of the attribute that comes after `skip` others of its type; TLV_ERROR_NO_ATTRIBUTE
    // if there is none.
    long GetInfoByType(uint16_t type, uint8_t* buffer, uint32_t& length, uint32_t skip = 0) const;
    long GetInfoByType(uint16_t type, const uint8_t*& data, uint32_t& length, uint32_t skip = 0) const;
    long GetInfoByType(uint16_t type, uint16_t& value, uint32_t skip = 0) const;
    // Whether the first attribute of the type is a data attribute.
    bool HasAttribute(uint16_t type) const;

    // Increments `index`, and gives TLV_ERROR_NO_MORE_DATA if that took it past the end.
    long NextTLV(uint32_t& index) const;
    long NextTLV(uint32_t& index, uint16_t& type) const;

    // GetAttribute and then, unless that failed, NextTLV. So the last attribute is delivered together
    // with TLV_ERROR_NO_MORE_DATA.
    long GetNextAttribute(uint32_t& index, uint16_t& type, uint16_t& value) const;
    long GetNextAttribute(uint32_t& index, uint16_t& type, uint16_t& length, uint8_t* buffer) const;
    long GetNextAttribute(uint32_t& index, uint16_t& type, uint16_t& length, const uint8_t** data) const;
    long GetNextAttribute(uint32_t& index, bool& basic, uint16_t& type, uint16_t& value, uint16_t& length,
                          uint8_t* buffer) const;

private:
    // Where the last search by type ended, so that the search for the next one of that type goes on from
    // there. It holds while the record and its attributes stay as they were.
    struct TypeSearch {
        bool found = false;
        uint16_t type = 0;
        uint32_t skip = 0;
        uint32_t index = 0;
        uint64_t changes = 0;  // CSingleTLV::changes() when it was made
    };

    long appendCopyOf(const CTLV& other, uint32_t index);
    uint32_t indexOfType(uint16_t type, uint32_t skip) const;
    uint32_t scanForType(uint16_t type, uint32_t from, uint32_t skip) const;
    void changing() { m_lastTypeSearch.found = false; }
    template <typename Destination>
    long getDataByType(uint16_t type, Destination destination, uint32_t& length, uint32_t skip) const;

    zp::tlv::AttributeList m_attributes;
    // Readers may share a record, so one at a time may use the last search; the others scan in full.
    mutable std::atomic<bool> m_typeSearchInUse{false};
    mutable TypeSearch m_lastTypeSearch;
};
