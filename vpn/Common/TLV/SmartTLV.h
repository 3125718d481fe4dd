#pragma once

#include <zp/Export.h>

#include "vpn/Common/TLV/TLV.h"
#include "vpn/Common/Utility/OpaqueDataAccessor.h"

// A record whose data attributes are read and written as typed values. The low 16 bits of an id are the
// attribute's type, and a value holds at most CSingleTLV::kLongestData bytes.
class ZP_EXPORT CSmartTLV : public CTLV, public COpaqueDataAccessorBase {
public:
    long getDataHelper(uint32_t id, uint8_t* buffer, size_t& length, uint32_t index,
                       uint32_t /*unused*/) const override;
    long setDataHelper(uint32_t id, const uint8_t* data, size_t length) override;
};
