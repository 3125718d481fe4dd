// The system version. On Linux it is 11.0.0, the oldest that the library supports.
#pragma once

#include <MacTypes.h>

#include <zp/Export.h>

inline constexpr OSType gestaltSystemVersionMajor = 0x73797331;   // 'sys1'
inline constexpr OSType gestaltSystemVersionMinor = 0x73797332;   // 'sys2'
inline constexpr OSType gestaltSystemVersionBugFix = 0x73797333;  // 'sys3'

inline constexpr OSErr gestaltUndefSelectorErr = -5551;

// A failure leaves `response` untouched. To try other versions a test program defines the function
// itself, and the linker prefers its definition.
ZP_EXPORT OSErr Gestalt(OSType selector, SInt32* response);
