#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "vpn/Common/TLV/Blocks.h"
#include "vpn/Common/TLV/SingleTLV.h"

namespace zp::tlv {

// The attributes of a CTLV record, in order. Those that the record makes take no allocation each: their
// objects come from one set of blocks and their bytes from another, which is wiped before it is freed.
// Nothing moves until Clear, so an attribute and its bytes stay where they are while others are added.
// The made attributes are in order by themselves; only once one is adopted does a list of all of them
// keep the order.
class AttributeList {
public:
    AttributeList() = default;
    AttributeList(const AttributeList&) = delete;
    AttributeList& operator=(const AttributeList&) = delete;
    ~AttributeList() { Clear(); }

    size_t Size() const { return m_adopted.empty() ? m_made.Size() : m_order.size(); }
    // `index` must be below Size().
    CSingleTLV& operator[](size_t index) const { return m_adopted.empty() ? m_made[index] : *m_order[index]; }

    // Room for so many more attributes, with so many bytes of data between them, in one block each.
    void Reserve(size_t attributes, size_t bytes);

    // These fail as CSingleTLV::SetAttribute does, and then add nothing. `data` may lie in this list.
    long AddBasic(uint16_t type, uint16_t value);
    long AddData(uint16_t type, uint16_t length, const uint8_t* data);
    void Adopt(std::unique_ptr<CSingleTLV> attribute);

    void Clear();
    void Swap(AttributeList& other) noexcept;

private:
    CSingleTLV& append();

    std::vector<CSingleTLV*> m_order;  // every attribute, while any is adopted
    Blocks<CSingleTLV> m_made;
    Blocks<uint8_t> m_bytes;  // what m_made's attributes borrow
    std::vector<std::unique_ptr<CSingleTLV>> m_adopted;
};

}  // namespace zp::tlv
