#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include <CoreFoundation/CoreFoundation.h>
#include <zp/Export.h>

#include "vpn/include/auto_cfref.h"

// Conversions between CoreFoundation values and plain ones, time stamps, the locale and property-list
// files. Text is UTF-8.
class ZP_EXPORT CoreFoundationUtils {
public:
    CoreFoundationUtils() = delete;

    // A null string is an empty one. `maxLen` counts the terminator, and applies only to a string that
    // has to be converted; the short form allows 1,024 bytes and gives an empty string on failure.
    static long CFStringToSTDString(CFStringRef string, std::string& out, uint32_t maxLen);
    static std::string CFStringToSTDString(CFStringRef string);
    static std::string CFErrorToString(CFErrorRef error);
    static long CFNumberToUnsignedInt(CFNumberRef number, uint32_t& out);
    static long CFNumberToUnsignedLong(CFNumberRef number, uint64_t& out);
    static long CFDataToVector(CFDataRef data, std::vector<uint8_t>& out);
    // Leaves the rest of `out` untouched when the data is shorter.
    static long CFDataToSockaddr(CFDataRef data, sockaddr_storage& out);
    static long CFDataToSocket(CFDataRef data, int& out);

    static long ConvertCFTypeToNativeType(CFStringRef string, std::string& out);
    static long ConvertCFTypeToNativeType(CFNumberRef number, uint32_t& out);
    static long ConvertCFTypeToNativeType(CFNumberRef number, uint64_t& out);
    static long ConvertCFTypeToNativeType(CFDataRef data, std::vector<uint8_t>& out);
    static long ConvertCFTypeToNativeType(CFDataRef data, sockaddr_storage& out);
    static long ConvertCFTypeToNativeType(CFDataRef data, int& out);

    // The caller releases `out`, which is null after a failure. An empty vector is refused, and leaves
    // `out` untouched.
    static long STDStringToCFString(const std::string& text, CFStringRef& out);
    static long UnsignedIntToCFNumber(uint32_t value, CFNumberRef& out);
    static long UnsignedLongToCFNumber(uint64_t value, CFNumberRef& out);
    static long VectorToCFData(const std::vector<uint8_t>& bytes, CFDataRef& out);
    static long SockaddrToCFData(const sockaddr& address, CFDataRef& out);
    static long SocketToCFData(int descriptor, CFDataRef& out);

    static long ConvertNativeTypeToCFType(const std::string& text, CFStringRef& out);
    static long ConvertNativeTypeToCFType(uint32_t value, CFNumberRef& out);
    static long ConvertNativeTypeToCFType(uint64_t value, CFNumberRef& out);
    static long ConvertNativeTypeToCFType(const std::vector<uint8_t>& bytes, CFDataRef& out);
    static long ConvertNativeTypeToCFType(const sockaddr& address, CFDataRef& out);
    static long ConvertNativeTypeToCFType(int descriptor, CFDataRef& out);

    // An empty list is refused. After a string that cannot be converted, `out` holds those before it.
    static long CFArrayCreateWithSTDStringList(const std::list<std::string>& strings,
                                               auto_cfref<CFMutableArrayRef>& out);

    // Local time. A null format is "MM-dd-yy HH:mm:ss:SSS", the one that CompareTimeStamps reads.
    static long GetCurrentTime(auto_cfref<CFStringRef>& out, CFStringRef format, int32_t offsetSeconds);
    static long CompareTimeStamps(CFStringRef first, CFStringRef second, CFComparisonResult& out);

    // In lower case, as in "pt-br", or "en" for a locale without a country.
    static long GetLangCode(std::string& code);
    static long GetPreferredLanguage(auto_cfref<CFStringRef>& out);

    // Splits "ipsec://[user[:password]@]server". What the field does not give is left untouched.
    static long ParseIPCUConfigurationServerAddressField(CFStringRef field, std::string& server,
                                                         std::string& user, std::string& password);

    static long FileExistsAtPath(const std::string& path, bool& exists);
    // The caller releases `out`, which a failure leaves untouched.
    static long ParseFileToDict(const std::string& path, CFDictionaryRef& out);
    static long WriteDictionaryToFile(const std::string& path, CFDictionaryRef dictionary);
};
