/*
 * Holds attributes in the order they were added. Those it makes lie in the blocks of m_made and
 * their data in m_bytes, while those handed over through Adopt are owned by m_adopted. Until
 * something is adopted, m_made alone gives the order and m_order stays empty; the first Adopt
 * fills it, and from then on append keeps it up to date.
 */
#include "vpn/Common/TLV/AttributeList.h"

#include <algorithm>
#include <utility>

#include <zp/Wipe.h>

#include "vpn/Common/Logging/Log.h"

namespace zp::tlv {

void AttributeList::Reserve(size_t attributes, size_t bytes) {
    if (!m_adopted.empty())
        m_order.reserve(m_order.size() + attributes);
    m_made.Reserve(attributes);
    m_bytes.Reserve(bytes);
}

long AttributeList::AddBasic(uint16_t type, uint16_t value) {
    if (type > CSingleTLV::kLargestType)
        return TLV_ERROR_INVALID_TYPE;
    append().setBasic(type, value);
    return 0;
}

long AttributeList::AddData(uint16_t type, uint16_t length, const uint8_t* data) {
    PROPAGATE_FAILURE(CSingleTLV::check(type, length, data));
    // No block moves, so `data` is still there when it is copied.
    uint8_t* bytes = m_bytes.Take(length);
    std::copy_n(data, length, bytes);
    append().borrow(type, length, bytes);
    return 0;
}

void AttributeList::Adopt(std::unique_ptr<CSingleTLV> attribute) {
    // Everything that can fail comes first, so that a failure adds nothing.
    m_adopted.reserve(m_adopted.size() + 1);
    // With three attributes made so far, the new vector gets those three, and the adopted one
    // becomes the fourth.
    if (m_adopted.empty()) {
        std::vector<CSingleTLV*> order;
        order.reserve(m_made.Size() + 1);
        m_made.ForEachTaken([&](CSingleTLV* made, size_t count) {
            for (size_t index = 0; index < count; ++index)
                order.push_back(made + index);
        });
        m_order = std::move(order);
    } else {
        m_order.reserve(m_order.size() + 1);
    }
    m_order.push_back(attribute.get());
    m_adopted.push_back(std::move(attribute));
}

CSingleTLV& AttributeList::append() {
    // Room is made before Take, so that push_back cannot fail with an attribute taken but left out
    // of the order.
    if (!m_adopted.empty())
        m_order.reserve(m_order.size() + 1);
    CSingleTLV* attribute = m_made.Take(1);
    if (!m_adopted.empty())
        m_order.push_back(attribute);
    return *attribute;
}

void AttributeList::Clear() {
    m_order.clear();
    m_adopted.clear();
    m_made.Clear();
    // The data is wiped while m_bytes still counts it as taken, so this has to precede its Clear.
    m_bytes.ForEachTaken([](uint8_t* bytes, size_t count) { zp::Wipe(bytes, count); });
    m_bytes.Clear();
}

void AttributeList::Swap(AttributeList& other) noexcept {
    m_order.swap(other.m_order);
    std::swap(m_made, other.m_made);
    std::swap(m_bytes, other.m_bytes);
    m_adopted.swap(other.m_adopted);
}

}  // namespace zp::tlv
