/*
 * Adapts the size_t lengths and 32-bit ids of the typed accessors to the narrower ones of CTLV,
 * and translates its error for a short buffer.
 */
#include "vpn/Common/TLV/SmartTLV.h"

#include "vpn/Common/Logging/Log.h"

long CSmartTLV::getDataHelper(uint32_t id, uint8_t* buffer, size_t& length, uint32_t index,
                              uint32_t /*unused*/) const {
    // Whatever length came in, a null buffer makes this a pure size query.
    if (!buffer)
        length = 0;
    if (length >= UINT32_MAX)
        return FAIL_WITH(TLV_ERROR_BAD_PARAMETER, "Data is too large for TLV");

    auto stored = static_cast<uint32_t>(length);
    const long result = GetInfoByType(static_cast<uint16_t>(id), buffer, stored, index);
    // A short buffer is not logged as a failure, because `length` must still carry the size back.
    if (result != 0 && result != TLV_ERROR_INSUFFICIENT_BUFFER)
        return LOG_FAILURE("CTLV::GetInfoByType", result);
    length = stored;
    return result == 0 ? 0 : GLOBAL_ERROR_INSUFFICIENT_BUFFER;
}

long CSmartTLV::setDataHelper(uint32_t id, const uint8_t* data, size_t length) {
    if (!data && length > 0)
        return FAIL_WITH(TLV_ERROR_BAD_PARAMETER, "Buffer is NULL");
    // Keeps the cast to 16 bits below from cutting the length short.
    if (length > CSingleTLV::kLongestData)
        return FAIL_WITH(TLV_ERROR_BAD_PARAMETER, "Data is too large for TLV");
    RETURN_IF_FAILED("CTLV::AddAttribute",
                     AddAttribute(static_cast<uint16_t>(id), static_cast<uint16_t>(length), data));
    return 0;
}
