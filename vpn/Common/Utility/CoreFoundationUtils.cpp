#include "vpn/Common/Utility/CoreFoundationUtils.h"

#include <algorithm>
#include <locale>
#include <sstream>
#include <string_view>

#include <zp/Wipe.h>

#include "vpn/Common/Logging/Log.h"

namespace {

constexpr uint32_t kDefaultMaxLen = 1024;
// Far above any property list of this product. Reading one takes time that can grow with the square of
// its size, so it is refused before it is parsed.
constexpr CFIndex kLargestPropertyListFile = CFIndex{160} << 10;

template <typename Integer>
long ReadNumber(CFNumberRef number, CFNumberType type, Integer& out) {
    out = 0;
    if (!number)
        return FAIL_WITH(GLOBAL_ERROR_BAD_PARAMETER, "CFNumberRef is NULL");
    if (!CFNumberGetValue(number, type, &out))
        return FAIL_WITH(GLOBAL_ERROR_UNEXPECTED, "CFNumberGetValue failed");
    return 0;
}

long ReadData(CFDataRef data, void* out, CFIndex shortest, CFIndex longest) {
    if (!data)
        return FAIL_WITH(GLOBAL_ERROR_BAD_PARAMETER, "CFDataRef is NULL");
    const CFIndex length = CFDataGetLength(data);
    if (length < shortest || length > longest)
        return FAIL_WITH(GLOBAL_ERROR_BAD_PARAMETER, "Data is not of the appropriate size");
    std::copy_n(CFDataGetBytePtr(data), length, static_cast<UInt8*>(out));
    return 0;
}

long CreateNumber(CFNumberType type, const void* value, CFNumberRef& out) {
    out = CFNumberCreate(kCFAllocatorDefault, type, value);
    return out ? 0 : FAIL_WITH(GLOBAL_ERROR_UNEXPECTED, "Failed to create CFNumber");
}

long CreateData(const void* bytes, size_t size, CFDataRef& out) {
    out = CFDataCreate(kCFAllocatorDefault, static_cast<const UInt8*>(bytes), static_cast<CFIndex>(size));
    return out ? 0 : FAIL_WITH(GLOBAL_ERROR_UNEXPECTED, "Failed to create CFData");
}

auto_cfref<CFStringRef> CreateString(const std::string& text) {
    return auto_cfref(CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), kCFStringEncodingUTF8));
}

auto_cfref<CFDateFormatterRef> CreateFormatter(CFStringRef format) {
    auto_cfref formatter(CFDateFormatterCreate(kCFAllocatorDefault, nullptr, kCFDateFormatterNoStyle,
                                               kCFDateFormatterNoStyle));
    if (formatter)
        CFDateFormatterSetFormat(formatter.get(), format ? format : CFSTR("MM-dd-yy HH:mm:ss:SSS"));
    return formatter;
}

auto_cfref<CFDateRef> ParseDate(CFDateFormatterRef formatter, CFStringRef text) {
    if (!formatter || !text)
        return auto_cfref<CFDateRef>();
    return auto_cfref(CFDateFormatterCreateDateFromString(kCFAllocatorDefault, formatter, text, nullptr));
}

long SplitServerAddress(std::string_view text, std::string& server, std::string& user,
                        std::string& password) {
    constexpr std::string_view kScheme = "ipsec://";
    const size_t scheme = text.find(kScheme);
    if (scheme == std::string_view::npos)
        return GLOBAL_ERROR_UNEXPECTED;
    text.remove_prefix(scheme + kScheme.size());

    if (const size_t at = text.find('@'); at != std::string_view::npos) {
        const std::string_view credentials = text.substr(0, at);
        const size_t colon = credentials.find(':');
        user = credentials.substr(0, colon);
        if (colon != std::string_view::npos)
            password = credentials.substr(colon + 1);
        text.remove_prefix(at + 1);
    }
    server = text;
    return 0;
}

long CreateFileUrl(const std::string& path, auto_cfref<CFURLRef>& url) {
    if (path.empty())
        return GLOBAL_ERROR_BAD_PARAMETER;
    const auto_cfref<CFStringRef> string = CreateString(path);
    if (!string)
        return FAIL_WITH(GLOBAL_ERROR_UNEXPECTED, "CFStringCreateWithCString returned NULL.");
    url.reset(CFURLCreateWithFileSystemPath(kCFAllocatorDefault, string.get(), kCFURLPOSIXPathStyle, false));
    return url ? 0 : FAIL_WITH(GLOBAL_ERROR_UNEXPECTED, "CFURLCreateWithFileSystemPath returned NULL.");
}

long ReadResource(CFURLRef url, auto_cfref<CFDataRef>& data) {
    SInt32 status = 0;
    if (!CFURLCreateDataAndPropertiesFromResource(kCFAllocatorDefault, url, data.receive(), nullptr, nullptr,
                                                  &status))
        return FAIL_WITH(GLOBAL_ERROR_UNEXPECTED,
                         "CFURLCreateDataAndPropertiesFromResource returned with error code: %d", status);
    if (!data) {
        LOG_WARN("Could not get data from plist file.");
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return 0;
}

}  // namespace

long CoreFoundationUtils::CFStringToSTDString(CFStringRef string, std::string& out, uint32_t maxLen) {
    out.clear();
    if (!string)
        return 0;
    if (const char* direct = CFStringGetCStringPtr(string, kCFStringEncodingUTF8)) {
        out = direct;
        return 0;
    }

    std::vector<char> buffer(maxLen);
    const bool converted = CFStringGetCString(string, buffer.data(), maxLen, kCFStringEncodingUTF8);
    if (converted)
        out = buffer.data();
    zp::Wipe(buffer);
    return converted ? 0 : GLOBAL_ERROR_UNEXPECTED;
}

std::string CoreFoundationUtils::CFStringToSTDString(CFStringRef string) {
    std::string text;
    CFStringToSTDString(string, text, kDefaultMaxLen);
    return text;
}

std::string CoreFoundationUtils::CFErrorToString(CFErrorRef error) {
    if (!error)
        return {};
    const auto_cfref description(CFErrorCopyDescription(error));
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << "Error occurred. Domain: " << CFStringToSTDString(CFErrorGetDomain(error)) << " Code: 0x"
         << std::hex << CFErrorGetCode(error) << "Description: " << CFStringToSTDString(description.get());
    return text.str();
}

long CoreFoundationUtils::CFNumberToUnsignedInt(CFNumberRef number, uint32_t& out) {
    return ReadNumber(number, kCFNumberIntType, out);
}

long CoreFoundationUtils::CFNumberToUnsignedLong(CFNumberRef number, uint64_t& out) {
    return ReadNumber(number, kCFNumberLongType, out);
}

long CoreFoundationUtils::CFDataToVector(CFDataRef data, std::vector<uint8_t>& out) {
    if (!data)
        return FAIL_WITH(GLOBAL_ERROR_BAD_PARAMETER, "CFDataRef is NULL");
    const UInt8* bytes = CFDataGetBytePtr(data);
    out.assign(bytes, bytes + CFDataGetLength(data));
    return 0;
}

long CoreFoundationUtils::CFDataToSockaddr(CFDataRef data, sockaddr_storage& out) {
    return ReadData(data, &out, 0, sizeof out);
}

long CoreFoundationUtils::CFDataToSocket(CFDataRef data, int& out) {
    return ReadData(data, &out, sizeof out, sizeof out);
}

long CoreFoundationUtils::ConvertCFTypeToNativeType(CFStringRef string, std::string& out) {
    return CFStringToSTDString(string, out, kDefaultMaxLen);
}

long CoreFoundationUtils::ConvertCFTypeToNativeType(CFNumberRef number, uint32_t& out) {
    return CFNumberToUnsignedInt(number, out);
}

long CoreFoundationUtils::ConvertCFTypeToNativeType(CFNumberRef number, uint64_t& out) {
    return CFNumberToUnsignedLong(number, out);
}

long CoreFoundationUtils::ConvertCFTypeToNativeType(CFDataRef data, std::vector<uint8_t>& out) {
    return CFDataToVector(data, out);
}

long CoreFoundationUtils::ConvertCFTypeToNativeType(CFDataRef data, sockaddr_storage& out) {
    return CFDataToSockaddr(data, out);
}

long CoreFoundationUtils::ConvertCFTypeToNativeType(CFDataRef data, int& out) {
    return CFDataToSocket(data, out);
}

long CoreFoundationUtils::STDStringToCFString(const std::string& text, CFStringRef& out) {
    out = CFStringCreateWithFormat(kCFAllocatorDefault, nullptr, CFSTR("%s"), text.c_str());
    return out ? 0 : FAIL_WITH(GLOBAL_ERROR_UNEXPECTED, "Failed to create CFString");
}

long CoreFoundationUtils::UnsignedIntToCFNumber(uint32_t value, CFNumberRef& out) {
    return CreateNumber(kCFNumberIntType, &value, out);
}

long CoreFoundationUtils::UnsignedLongToCFNumber(uint64_t value, CFNumberRef& out) {
    return CreateNumber(kCFNumberLongType, &value, out);
}

long CoreFoundationUtils::VectorToCFData(const std::vector<uint8_t>& bytes, CFDataRef& out) {
    if (bytes.empty())
        return FAIL_WITH(GLOBAL_ERROR_BAD_PARAMETER, "Data is empty");
    return CreateData(bytes.data(), bytes.size(), out);
}

long CoreFoundationUtils::SockaddrToCFData(const sockaddr& address, CFDataRef& out) {
    return CreateData(&address, sizeof address, out);
}

long CoreFoundationUtils::SocketToCFData(int descriptor, CFDataRef& out) {
    return CreateData(&descriptor, sizeof descriptor, out);
}

long CoreFoundationUtils::ConvertNativeTypeToCFType(const std::string& text, CFStringRef& out) {
    return STDStringToCFString(text, out);
}

long CoreFoundationUtils::ConvertNativeTypeToCFType(uint32_t value, CFNumberRef& out) {
    return UnsignedIntToCFNumber(value, out);
}

long CoreFoundationUtils::ConvertNativeTypeToCFType(uint64_t value, CFNumberRef& out) {
    return UnsignedLongToCFNumber(value, out);
}

long CoreFoundationUtils::ConvertNativeTypeToCFType(const std::vector<uint8_t>& bytes, CFDataRef& out) {
    return VectorToCFData(bytes, out);
}

long CoreFoundationUtils::ConvertNativeTypeToCFType(const sockaddr& address, CFDataRef& out) {
    return SockaddrToCFData(address, out);
}

long CoreFoundationUtils::ConvertNativeTypeToCFType(int descriptor, CFDataRef& out) {
    return SocketToCFData(descriptor, out);
}

long CoreFoundationUtils::CFArrayCreateWithSTDStringList(const std::list<std::string>& strings,
                                                         auto_cfref<CFMutableArrayRef>& out) {
    if (strings.empty())
        return GLOBAL_ERROR_BAD_PARAMETER;
    out.reset(CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks));
    if (!out)
        return GLOBAL_ERROR_MEMALLOC_FAILED;
    for (const std::string& text : strings) {
        const auto_cfref<CFStringRef> string = CreateString(text);
        if (!string)
            return GLOBAL_ERROR_MEMALLOC_FAILED;
        CFArrayAppendValue(out.get(), string.get());
    }
    return 0;
}

long CoreFoundationUtils::GetCurrentTime(auto_cfref<CFStringRef>& out, CFStringRef format,
                                         int32_t offsetSeconds) {
    const auto_cfref date(CFDateCreate(kCFAllocatorDefault, CFAbsoluteTimeGetCurrent() + offsetSeconds));
    const auto_cfref<CFDateFormatterRef> formatter = CreateFormatter(format);
    if (!date || !formatter)
        return GLOBAL_ERROR_MEMALLOC_FAILED;
    out.reset(CFDateFormatterCreateStringWithDate(kCFAllocatorDefault, formatter.get(), date.get()));
    return out ? 0 : GLOBAL_ERROR_MEMALLOC_FAILED;
}

long CoreFoundationUtils::CompareTimeStamps(CFStringRef first, CFStringRef second, CFComparisonResult& out) {
    const auto_cfref<CFDateFormatterRef> formatter = CreateFormatter(nullptr);
    const auto_cfref<CFDateRef> firstDate = ParseDate(formatter.get(), first);
    const auto_cfref<CFDateRef> secondDate = ParseDate(formatter.get(), second);
    if (!firstDate || !secondDate)
        return GLOBAL_ERROR_MEMALLOC_FAILED;
    out = CFDateCompare(firstDate.get(), secondDate.get(), nullptr);
    return 0;
}

long CoreFoundationUtils::GetLangCode(std::string& code) {
    code.clear();
    const auto_cfref locale(CFLocaleCopyCurrent());
    if (!locale)
        return FAIL_WITH(GLOBAL_ERROR_UNEXPECTED, "CFLocaleCopyCurrent returned NULL");
    const auto language = static_cast<CFStringRef>(CFLocaleGetValue(locale.get(), kCFLocaleLanguageCode));
    if (!language)
        return FAIL_WITH(GLOBAL_ERROR_UNEXPECTED, "CFLocaleGetValue(kCFLocaleLanguageCode) returned NULL");
    const auto country = static_cast<CFStringRef>(CFLocaleGetValue(locale.get(), kCFLocaleCountryCode));
    if (!country)
        return FAIL_WITH(GLOBAL_ERROR_UNEXPECTED, "CFLocaleGetValue(kCFLocaleCountryCode) returned NULL");
    if (CFStringGetLength(language) <= 0)
        return FAIL_WITH(GLOBAL_ERROR_UNEXPECTED, "Could not get the locale information");

    code = CFStringToSTDString(language);
    if (CFStringGetLength(country) > 0)
        code += "-" + CFStringToSTDString(country);
    // Not tolower: under a Turkish locale it would leave the I of "IN" as it is.
    for (char& letter : code)
        letter = std::tolower(letter, std::locale::classic());
    return 0;
}

long CoreFoundationUtils::GetPreferredLanguage(auto_cfref<CFStringRef>& out) {
    const auto_cfref languages(CFLocaleCopyPreferredLanguages());
    if (!languages)
        return FAIL_WITH(GLOBAL_ERROR_UNEXPECTED, "CFLocaleCopyPreferredLanguages() returned NULL");
    if (CFArrayGetCount(languages.get()) == 0)
        return FAIL_WITH(GLOBAL_ERROR_UNEXPECTED, "PreferredLanguages array is empty");
    const auto first = static_cast<CFStringRef>(CFArrayGetValueAtIndex(languages.get(), 0));
    if (!first)
        return FAIL_WITH(GLOBAL_ERROR_UNEXPECTED, "CFArrayGetValueAtIndex returned NULL");
    out.reset(CFStringCreateCopy(kCFAllocatorDefault, first));
    return 0;
}

long CoreFoundationUtils::ParseIPCUConfigurationServerAddressField(CFStringRef field, std::string& server,
                                                                   std::string& user, std::string& password) {
    std::string text;
    PROPAGATE_FAILURE(CFStringToSTDString(field, text, kDefaultMaxLen));
    const long result = SplitServerAddress(text, server, user, password);
    zp::Wipe(text);
    return result;
}

long CoreFoundationUtils::FileExistsAtPath(const std::string& path, bool& exists) {
    auto_cfref<CFURLRef> url;
    PROPAGATE_FAILURE(CreateFileUrl(path, url));
    auto_cfref<CFErrorRef> error;
    exists = CFURLResourceIsReachable(url.get(), error.receive());
    if (error)
        LOG_NOTE("CFURLResourceIsReachable error:%s", CFErrorToString(error.get()).c_str());
    return 0;
}

long CoreFoundationUtils::ParseFileToDict(const std::string& path, CFDictionaryRef& out) {
    auto_cfref<CFURLRef> url;
    PROPAGATE_FAILURE(CreateFileUrl(path, url));
    auto_cfref<CFDataRef> xml;
    PROPAGATE_FAILURE(ReadResource(url.get(), xml));
    if (CFDataGetLength(xml.get()) > kLargestPropertyListFile)
        return FAIL_WITH(GLOBAL_ERROR_UNEXPECTED, "The property list %s is larger than %ld bytes.",
                         path.c_str(), kLargestPropertyListFile);

    auto_cfref<CFStringRef> error;
    const auto_cfref list(CFPropertyListCreateFromXMLData(kCFAllocatorDefault, xml.get(),
                                                          kCFPropertyListImmutable, error.receive()));
    if (!list)
        return FAIL_WITH(GLOBAL_ERROR_UNEXPECTED, "CFPropertyListCreateFromXMLData returned NULL.");
    if (error)
        return FAIL_WITH(GLOBAL_ERROR_UNEXPECTED, "CFPropertyListCreateFromXMLData returned with error: %s",
                         CFStringToSTDString(error.get()).c_str());
    if (CFGetTypeID(list.get()) != CFDictionaryGetTypeID())
        return FAIL_WITH(GLOBAL_ERROR_UNEXPECTED, "Unexpect plist type.");
    out = static_cast<CFDictionaryRef>(CFRetain(list.get()));
    return 0;
}

long CoreFoundationUtils::WriteDictionaryToFile(const std::string& path, CFDictionaryRef dictionary) {
    if (!dictionary)
        return GLOBAL_ERROR_BAD_PARAMETER;
    auto_cfref<CFURLRef> url;
    PROPAGATE_FAILURE(CreateFileUrl(path, url));
    const auto_cfref xml(CFPropertyListCreateXMLData(kCFAllocatorDefault, dictionary));
    if (!xml)
        return FAIL_WITH(GLOBAL_ERROR_UNEXPECTED, "CFPropertyListCreateXMLData returned NULL.");
    SInt32 status = 0;
    if (!CFURLWriteDataAndPropertiesToResource(url.get(), xml.get(), nullptr, &status))
        return FAIL_WITH(GLOBAL_ERROR_UNEXPECTED,
                         "CFURLWriteDataAndPropertiesToResource returned with error code: %d", status);
    return 0;
}
