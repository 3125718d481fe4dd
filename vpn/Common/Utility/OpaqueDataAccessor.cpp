/*
 * Carries typed values across an interface that knows only bytes. SetData hands a view of the
 * value's own memory to the virtual setDataHelper. GetData chooses at compile time between a
 * one-byte bool, getFixedData and getVariableData, and these fill the value from getDataHelper.
 * The template bodies live here, so a type links only if it is instantiated at the end.
 */
#include "vpn/Common/Utility/OpaqueDataAccessor.h"

#include <type_traits>

#include <zp/Wipe.h>

#include "vpn/Common/Logging/Log.h"
#include "vpn/include/SizeQuery.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A view without ownership: it is valid only while the value behind it lives unchanged.
struct ByteRange {
    const uint8_t* data;
    size_t size;
};

// The stored form of every type is the form that it has in memory, so nothing is copied.
template <typename T>
ByteRange BytesOf(const T& value) {
    static_assert(sizeof(bool) == 1);
    // A bool is integral too and leaves as its single byte, which the assertion above ensures.
    if constexpr (std::is_integral_v<T>)
        return {reinterpret_cast<const uint8_t*>(&value), sizeof value};
    else
        return {reinterpret_cast<const uint8_t*>(value.data()), value.size()};
}

}  // namespace

COpaqueDataAccessorBase::~COpaqueDataAccessorBase() = default;

template <typename T>
long COpaqueDataAccessorBase::SetData(uint32_t id, const T& value) {
    const ByteRange bytes = BytesOf(value);
    RETURN_IF_FAILED("COpaqueDataAccessorBase::setDataHelper", setDataHelper(id, bytes.data, bytes.size));
    return 0;
}

template <typename T>
long COpaqueDataAccessorBase::GetData(uint32_t id, T& value, uint32_t index) const {
    // The byte goes through a uint8_t because a bool object may hold only 0 or 1, while a stored
    // byte could be 7, which reads as true here.
    if constexpr (std::is_same_v<T, bool>) {
        value = false;
        uint8_t byte = 0;
        size_t length = sizeof byte;
        RETURN_IF_FAILED("COpaqueDataAccessorBase::getDataHelper",
                         getDataHelper(id, &byte, length, index, 0));
        value = byte != 0;
        return 0;
    } else if constexpr (std::is_integral_v<T>) {
        return getFixedData(id, value, index);
    } else {
        return getVariableData(id, value, index);
    }
}

template <typename T>
long COpaqueDataAccessorBase::getVariableData(uint32_t id, T& value, uint32_t index) const {
    Bytes bytes;
    const long result = zp::FetchSized<size_t>(
        bytes, GLOBAL_ERROR_INSUFFICIENT_BUFFER,
        [&](uint8_t* buffer, size_t& length) { return getDataHelper(id, buffer, length, index, 0); });
    // Assigned before the result is looked at, so a failure also replaces what the caller had in
    // `value`.
    value.assign(bytes.begin(), bytes.end());
    // This second copy of the value would otherwise stay readable in freed memory.
    zp::Wipe(bytes);
    if (result == 0)
        return 0;
    LOG_FAILURE("COpaqueDataAccessorBase::getDataHelper", result);
    return LOG_FAILURE("CAbstractDataSerializer::getVariableData", result);
}

template <typename T>
long COpaqueDataAccessorBase::getFixedData(uint32_t id, T& value, uint32_t index) const {
    size_t length = sizeof value;
    RETURN_IF_FAILED("COpaqueDataAccessorBase::getDataHelper",
                     getDataHelper(id, reinterpret_cast<uint8_t*>(&value), length, index, 0));
    // A shorter value fits the buffer and so passes the helper: 4 stored bytes read as uint64_t
    // give a length of 4 instead of 8.
    if (length != sizeof value)
        return FAIL_WITH(GLOBAL_ERROR_UNEXPECTED, "Invalid size");
    return 0;
}

#define INSTANTIATE_SETTER(T) template long COpaqueDataAccessorBase::SetData(uint32_t, const T&)
#define INSTANTIATE_GETTER(Getter, T) \
    template long COpaqueDataAccessorBase::Getter(uint32_t, T&, uint32_t) const
#define INSTANTIATE(T)     \
    INSTANTIATE_SETTER(T); \
    INSTANTIATE_GETTER(GetData, T)

INSTANTIATE(std::string);
INSTANTIATE(Bytes);
INSTANTIATE(bool);
INSTANTIATE(uint32_t);
INSTANTIATE(uint64_t);
// Callers may use these directly, so they need symbols of their own beside GetData.
INSTANTIATE_GETTER(getVariableData, std::string);
INSTANTIATE_GETTER(getVariableData, Bytes);
INSTANTIATE_GETTER(getFixedData, uint32_t);
INSTANTIATE_GETTER(getFixedData, uint64_t);
