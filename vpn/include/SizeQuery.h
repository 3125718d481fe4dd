#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace zp {

// The callee's side of the two-call size protocol. `length` comes in as the size of `buffer` and goes
// out as `size`. Returns 0 with the data copied, or the module's `insufficientBuffer` code when the
// buffer is missing or too small.
template <typename Length>
long CopyToCaller(const void* data, size_t size, void* buffer, Length& length, long insufficientBuffer) {
    const bool fits = buffer && length >= size;
    length = static_cast<Length>(size);
    if (!fits)
        return insufficientBuffer;
    if (size > 0)
        std::memcpy(buffer, data, size);
    return 0;
}

// The caller's side: `call(buffer, length)` is asked for the size, then for the data. A size query
// that answers 0 gives 0 and no bytes, so a caller that needs some must check.
template <typename Length = uint32_t, typename Call>
long FetchSized(std::vector<uint8_t>& bytes, long insufficientBuffer, Call call) {
    bytes.clear();
    Length length = 0;
    long result = call(static_cast<uint8_t*>(nullptr), length);
    if (result != insufficientBuffer)
        return result;
    bytes.resize(length);
    result = call(bytes.data(), length);
    bytes.resize(result == 0 ? length : 0);
    return result;
}

}  // namespace zp
