// The status codes of the Security framework.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

// Results of the Security calls that return an OSStatus: zero is success and every failure here is
// negative, so a caller tests against errSecSuccess.
inline constexpr OSStatus errSecSuccess = 0;
inline constexpr OSStatus errSecUnimplemented = -4;
inline constexpr OSStatus errSecDskFull = -34;
inline constexpr OSStatus errSecIO = -36;
inline constexpr OSStatus errSecParam = -50;
inline constexpr OSStatus errSecAllocate = -108;

inline constexpr OSStatus errSecWrPerm = -61;
inline constexpr OSStatus errSecInternalComponent = -2070;
inline constexpr OSStatus errSecPkcs12VerifyFailure = -25264;
inline constexpr OSStatus errSecNoSuchKeychain = -25294;
inline constexpr OSStatus errSecDuplicateCallback = -25297;
inline constexpr OSStatus errSecInvalidCallback = -25298;
inline constexpr OSStatus errSecDuplicateItem = -25299;
// Also the normal end of a keychain search and the answer to a query without matches, so a loop
// must tell it from a real failure.
inline constexpr OSStatus errSecItemNotFound = -25300;
inline constexpr OSStatus errSecBufferTooSmall = -25301;
inline constexpr OSStatus errSecDecode = -26275;

// The codes from here on need all 32 bits of OSStatus: -67068 is below -32768, the least that a
// 16-bit OSErr holds.
inline constexpr OSStatus errSecCSStaticCodeNotFound = -67068;
inline constexpr OSStatus errSecCSUnsigned = -67062;
inline constexpr OSStatus errSecCSSignatureFailed = -67061;
// The requirement's text does not compile, whereas errSecCSReqFailed is about code that does not
// meet a compiled one.
inline constexpr OSStatus errSecCSReqInvalid = -67052;
inline constexpr OSStatus errSecCSReqFailed = -67050;
inline constexpr OSStatus errSecCSSignatureInvalid = -67045;
inline constexpr OSStatus errSecCSSignatureUntrusted = -66996;

// A sentence for the log; never null. `reserved` must be null.
ZP_EXPORT CFStringRef SecCopyErrorMessageString(OSStatus status, void* reserved);
