#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <zp/Export.h>

// Typed values over a store of opaque bytes, which a derived class supplies.
//
// A std::string is stored without a terminator, a std::vector<uint8_t> as it is, a bool as one byte,
// and uint32_t and uint64_t in host byte order. No other type links. `index` chooses among the values
// that share an id. Failures are logged.
class ZP_EXPORT COpaqueDataAccessorBase {
public:
    virtual ~COpaqueDataAccessorBase();

    virtual long setDataHelper(uint32_t id, const uint8_t* data, size_t length) = 0;
    // By the two-call size protocol, with GLOBAL_ERROR_INSUFFICIENT_BUFFER.
    virtual long getDataHelper(uint32_t id, uint8_t* buffer, size_t& length, uint32_t index,
                               uint32_t /*unused*/) const = 0;

    // Adds a value; earlier ones of the same id stay.
    template <typename T>
    long SetData(uint32_t id, const T& value);

    // Any of the types, through whichever of the two below suits it. A bool is false after a failure.
    template <typename T>
    long GetData(uint32_t id, T& value, uint32_t index = 0) const;

    // A string or a byte vector, which is empty after a failure.
    template <typename T>
    long getVariableData(uint32_t id, T& value, uint32_t index = 0) const;

    // A number, which must have been stored with just this width. `value` is valid only on success.
    template <typename T>
    long getFixedData(uint32_t id, T& value, uint32_t index = 0) const;
};
