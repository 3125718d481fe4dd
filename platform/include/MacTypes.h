// The scalar types that the frameworks share.
#pragma once

#include <cstdint>

using Boolean = bool;
using UInt8 = uint8_t;
using UInt32 = uint32_t;
using SInt32 = int32_t;

using OSErr = int16_t;
using OSStatus = int32_t;
using OSType = uint32_t;

inline constexpr OSErr noErr = 0;
