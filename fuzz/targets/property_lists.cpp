// Property lists: the XML that libplist reads, and the dictionary files that the library reads with it.
#include <CoreFoundation/CoreFoundation.h>

#include "fuzz/Harness.h"
#include "tests/support/TestRoot.h"
#include "vpn/Common/Utility/CoreFoundationUtils.h"
#include "vpn/include/auto_cfref.h"

namespace zp::fuzz {
namespace {

auto_cfref<CFDataRef> DataOf(std::string_view bytes) {
    return auto_cfref(CFDataCreate(nullptr, BytesOf(bytes), static_cast<CFIndex>(bytes.size())));
}

std::string TextOf(CFDataRef data) {
    const UInt8* bytes = CFDataGetBytePtr(data);
    return std::string(bytes, bytes + CFDataGetLength(data));
}

auto_cfref<CFPropertyListRef> Read(std::string_view xml) {
    CFStringRef error = nullptr;
    auto_cfref list(
        CFPropertyListCreateFromXMLData(nullptr, DataOf(xml).get(), kCFPropertyListImmutable, &error));
    Expect(!list == (error != nullptr), "a list comes with no error, and nothing without one");
    return list;
}

void FeedXml(std::string_view xml) {
    const auto_cfref list = Read(xml);
    if (!list)
        return;
    const auto_cfref written(CFPropertyListCreateXMLData(nullptr, list.get()));
    Expect(static_cast<bool>(written), "a list that was read can be written");
    const auto_cfref reread = Read(TextOf(written.get()));
    Expect(static_cast<bool>(reread), "a list that was written can be read");
    const auto_cfref rewritten(CFPropertyListCreateXMLData(nullptr, reread.get()));
    Expect(rewritten && TextOf(rewritten.get()) == TextOf(written.get()),
           "a list survives writing and reading");
}

std::string Repeated(const std::string& text, size_t count) {
    std::string repeated;
    while (count-- > 0)
        repeated += text;
    return repeated;
}

// Keys that libplist's hash puts into one of its 4,096 slots.
std::string CollidingKeys(size_t count) {
    std::string entries;
    for (unsigned first = 'a'; first <= 'z' && count > 0; ++first) {
        for (unsigned second = 'a'; second <= 'z' && count > 0; ++second) {
            for (unsigned third = '0'; third <= 'z' && count > 0; ++third) {
                const unsigned hash = ((5381 * 33 + first) * 33 + second) * 33 + third;
                const unsigned fourth = (7 - hash * 33) & 0xFFF;
                if (fourth >= '0' && fourth <= 'z' && fourth != '<' && fourth != '&') {
                    entries += "<key>" + std::string{char(first), char(second), char(third), char(fourth)} +
                               "</key><true/>";
                    --count;
                }
            }
        }
    }
    return entries;
}

std::string List(const std::string& body) {
    return R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0">)" + body + "</plist>";
}

Seeds Lists() {
    return {
        List("<dict><key>a</key><array><true/><false/><integer>-7</integer><integer>18446744073709551615"
             "</integer><real>-1.5e300</real><string>a &lt; &#233; &#x1F511;</string><data>AAH/\n</data>"
             "<date>2069-01-19T03:14:07Z</date><date>1932-12-13T20:45:52Z</date><dict/></array>"
             "<key>a</key><string/></dict>"),
        List("<array><!-- a --><![CDATA[<b>]]><string>\t</string></array>"),
        // libplist's time grows with the square of these.
        List("<string>" + Repeated("&amp;", 10000) + "</string>"),
        List("<dict>" + CollidingKeys(2000) + "</dict>"),
        List("<array>" + Repeated("<dict><key>a</key><true/></dict>", 3000) + "</array>"),
    };
}

void FeedFile(std::string_view contents) {
    static const std::string path = test::RootPath("list.plist");
    static const std::string copy = test::RootPath("copy.plist");
    CFDictionaryRef read = nullptr;
    if (CoreFoundationUtils::ParseFileToDict(WriteInput(path, contents), read) != 0)
        return;
    const auto_cfref dictionary(read);
    Expect(CFGetTypeID(read) == CFDictionaryGetTypeID(), "a dictionary file holds a dictionary");
    Expect(CoreFoundationUtils::WriteDictionaryToFile(copy, read) == 0,
           "a dictionary that was read can be written");
    CFDictionaryRef reread = nullptr;
    Expect(CoreFoundationUtils::ParseFileToDict(copy, reread) == 0,
           "a dictionary that was written can be read");
    CFRelease(reread);
}

Seeds Dictionaries() {
    return {List("<dict><key>Version</key><string>11.0</string><key>n</key><integer>1</integer></dict>"),
            List("<array><dict/></array>")};
}

}  // namespace

std::vector<Entrance> Entrances() {
    return {{FeedXml, Lists}, {FeedFile, Dictionaries}};
}

}  // namespace zp::fuzz
