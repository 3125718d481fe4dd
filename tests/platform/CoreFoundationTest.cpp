#include <gmock/gmock.h>

#include <CoreFoundation/CoreFoundation.h>
#include <CoreServices/CoreServices.h>

#include "tests/support/SmallStack.h"
#include "tests/support/Timing.h"
#include "vpn/include/auto_cfref.h"

namespace zp::test {
namespace {

using testing::HasSubstr;

auto_cfref<CFStringRef> NewString(const char* text, CFStringEncoding encoding = kCFStringEncodingUTF8) {
    return auto_cfref(CFStringCreateWithCString(kCFAllocatorDefault, text, encoding));
}

auto_cfref<CFPropertyListRef> ParseText(const std::string& xml) {
    const auto_cfref data(CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(xml.data()),
                                       static_cast<CFIndex>(xml.size())));
    return auto_cfref(
        CFPropertyListCreateFromXMLData(kCFAllocatorDefault, data.get(), kCFPropertyListImmutable, nullptr));
}

auto_cfref<CFPropertyListRef> ParseList(const std::string& body) {
    return ParseText("<plist version=\"1.0\">" + body + "</plist>");
}

std::string Repeat(const std::string& text, int count) {
    std::string repeated;
    while (count-- > 0)
        repeated += text;
    return repeated;
}

TEST(CoreFoundation, StringsCheckAndConvertTheirEncoding) {
    for (const char* malformed : {"\xFF", "a\xC3", "\xC0\xAF", "\xED\xA0\x80"})
        EXPECT_FALSE(NewString(malformed)) << malformed;
    EXPECT_TRUE(CFEqual(NewString("caf\xE9", kCFStringEncodingISOLatin1).get(), NewString("café").get()));
    EXPECT_EQ(CFStringGetLength(NewString("é\U0001F511").get()), 3);

    char buffer[3];
    EXPECT_FALSE(CFStringGetCString(NewString("é").get(), buffer, 2, kCFStringEncodingUTF8));
    ASSERT_TRUE(CFStringGetCString(NewString("é").get(), buffer, 3, kCFStringEncodingUTF8));
    EXPECT_STREQ(buffer, "é");
}

TEST(CoreFoundation, ConstantsOutliveAnyNumberOfReleases) {
    for (const CFStringRef constant : {kCFErrorDomainPOSIX, CFSTR("NSPOSIXErrorDomain")}) {
        CFRelease(constant);
        CFRelease(constant);
        EXPECT_TRUE(CFEqual(constant, NewString("NSPOSIXErrorDomain").get()));
    }
}

TEST(CoreFoundation, CollectionsRetainOnlyWithCallBacks) {
    const auto_cfref<CFStringRef> item = NewString("key");
    const void* items[] = {item.get()};
    {
        const auto_cfref bare(CFDictionaryCreate(kCFAllocatorDefault, items, items, 1, nullptr, nullptr));
        EXPECT_EQ(CFGetRetainCount(item.get()), 1);
        EXPECT_EQ(CFDictionaryGetValue(bare.get(), item.get()), item.get());
        EXPECT_EQ(CFDictionaryGetValue(bare.get(), CFSTR("key")), nullptr);

        const auto_cfref array(CFArrayCreate(kCFAllocatorDefault, items, 1, &kCFTypeArrayCallBacks));
        const auto_cfref copy(CFArrayCreateMutableCopy(kCFAllocatorDefault, 0, array.get()));
        CFArrayInsertValueAtIndex(copy.get(), 0, kCFBooleanTrue);
        EXPECT_EQ(CFGetRetainCount(item.get()), 3);
        EXPECT_EQ(CFArrayGetValueAtIndex(copy.get(), 1), item.get());
        EXPECT_EQ(CFArrayGetValueAtIndex(array.get(), 1), nullptr);
    }
    EXPECT_EQ(CFGetRetainCount(item.get()), 1);
}

TEST(CoreFoundation, PropertyListsKeepEveryKindOfValue) {
    const std::vector<std::string> values = {"<true/>",
                                             "<false/>",
                                             "<integer>-7</integer>",
                                             "<integer>5000000000</integer>",
                                             "<real>1.5</real>",
                                             "<string>a &lt; é</string>",
                                             "<string></string>",
                                             "<date>2024-02-29T12:30:00Z</date>",
                                             "<array/>",
                                             "<dict/>"};
    std::string body = "<data>AAH/</data>";
    for (const std::string& value : values)
        body += value;

    const auto_cfref list = ParseList("<dict><key>all</key><array>" + body + "</array></dict>");
    ASSERT_TRUE(list);
    const auto_cfref data(CFPropertyListCreateXMLData(kCFAllocatorDefault, list.get()));
    ASSERT_TRUE(data);
    const UInt8* bytes = CFDataGetBytePtr(data.get());
    const std::string xml(bytes, bytes + CFDataGetLength(data.get()));
    EXPECT_THAT(xml, HasSubstr("AAH/"));
    for (const std::string& value : values)
        EXPECT_THAT(xml, HasSubstr(value));
}

TEST(CoreFoundation, MalformedAndBottomlessPropertyListsAreRefused) {
    EXPECT_FALSE(ParseList("<dict><key>open"));
    EXPECT_FALSE(ParseList("<string>\xFF</string>"));
    EXPECT_TRUE(ParseList(Repeat("<array>", 100) + Repeat("</array>", 100)));
    EXPECT_FALSE(ParseList(Repeat("<array>", 16384) + Repeat("</array>", 16384)));
    EXPECT_FALSE(ParseList(Repeat("<array>", 500000) + Repeat("</array>", 500000)));
}

// libplist frees what it has read by recursion, on the caller's thread. Where a comment or a quote could
// hide a closing tag, every opening one counts.
TEST(CoreFoundation, ADeepPropertyListIsRefusedOnAHostsSmallestStack) {
    for (const int depth : {300, 4096, 4097, 12100, 16384}) {
        for (const char* hidden : {"", "<!-- </array> -->", "<string a='</array>'/>"}) {
            const std::string body = Repeat("<array>", depth) + hidden + Repeat("</array>", depth);
            bool isRefused = false;
            OnSmallStack([&] { isRefused = !ParseList(body); });
            EXPECT_TRUE(isRefused) << depth << hidden;
        }
    }
    // libplist reads collections before the root too: these are as deep as 160 KiB allow.
    const std::string deepest = Repeat("<array>", 10900) + "<string/>" + Repeat("</array>", 10900);
    for (const std::string& xml :
         {deepest + "<!-- <plist> -->",
          Repeat("<array>", 10900) + "<plist version='1.0'><string/></plist>" + Repeat("</array>", 10900)}) {
        bool isRefused = false;
        OnSmallStack([&] { isRefused = !ParseText(xml); });
        EXPECT_TRUE(isRefused) << xml.substr(xml.size() - 20);
    }
    bool isRead = false;
    OnSmallStack(
        [&] { isRead = static_cast<bool>(ParseList(Repeat("<array>", 256) + Repeat("</array>", 256))); });
    EXPECT_TRUE(isRead);
}

TEST(CoreFoundation, AFlatListOfManyCollectionsIsRead) {
    const std::string body = "<array>" + Repeat("<dict><key>a</key><true/></dict>", 5000) + "</array>";
    CFIndex count = 0;
    OnSmallStack([&] {
        const auto_cfref list = ParseList(body);
        count = list ? CFArrayGetCount(static_cast<CFArrayRef>(list.get())) : 0;
    });
    EXPECT_EQ(count, 5000);
    EXPECT_FALSE(
        ParseList("<!-- a comment --><array>" + Repeat("<array/><array></array>", 2500) + "</array>"));
}

// libplist's hash of a key, whose last 12 bits pick one of its 4,096 slots.
unsigned SlotOf(const std::string& key) {
    unsigned hash = 5381;
    for (const char character : key)
        hash = hash * 33 + static_cast<unsigned char>(character);
    return hash & 0xFFF;
}

// The larger the list, the longer libplist takes for the square of what collides in it.
// A sanitizer makes each step several times slower; what is tested is that the work has a bound.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int64_t kMostMilliseconds = 30000;
#else
constexpr int64_t kMostMilliseconds = 3000;
#endif

TEST(CoreFoundation, APropertyListTakesUnderASecondUpToItsLargestSize) {
    constexpr size_t kLargest = 160 * 1024;
    const std::string start = "<plist version=\"1.0\">";
    const std::string end = "</plist>";
    std::string entities = start + "<string>";
    while (entities.size() + 5 + 9 + end.size() <= kLargest)
        entities += "&amp;";
    entities += "</string>" + end;

    // Keys of four printable characters, the last chosen to put them all into one slot.
    std::string colliding = start + "<dict>";
    const auto isPrintable = [](unsigned character) {
        return character >= ' ' && character <= '~' && character != '<' && character != '&';
    };
    for (unsigned first = ' '; first <= '~'; ++first) {
        for (unsigned second = ' '; second <= '~'; ++second) {
            for (unsigned third = ' '; third <= '~'; ++third) {
                const std::string stem{char(first), char(second), char(third)};
                const unsigned fourth = (7 - SlotOf(stem) * 33) & 0xFFF;
                const std::string entry = "<key>" + stem + char(fourth) + "</key><true/>";
                if (isPrintable(first) && isPrintable(second) && isPrintable(third) && isPrintable(fourth) &&
                    colliding.size() + entry.size() + 7 + end.size() <= kLargest)
                    colliding += entry;
            }
        }
    }
    colliding += "</dict>" + end;

    for (const std::string& xml : {entities, colliding}) {
        ASSERT_LE(xml.size(), kLargest);
        const auto parse = [](const std::string& text, auto_cfref<CFStringRef>* error) {
            const auto_cfref data(CFDataCreate(kCFAllocatorDefault,
                                               reinterpret_cast<const UInt8*>(text.data()),
                                               static_cast<CFIndex>(text.size())));
            return auto_cfref(CFPropertyListCreateFromXMLData(kCFAllocatorDefault, data.get(),
                                                              kCFPropertyListImmutable,
                                                              error ? error->receive() : nullptr));
        };
        int64_t taken = 0;
        OnSmallStack(
            [&] { taken = ProcessorMillisecondsTakenBy([&] { EXPECT_TRUE(parse(xml, nullptr)); }); });
        EXPECT_LT(taken, kMostMilliseconds);

        auto_cfref<CFStringRef> error;
        std::string larger = xml;
        larger.insert(larger.size() - end.size(), kLargest + 1 - xml.size(), ' ');
        EXPECT_FALSE(parse(larger, &error));
        ASSERT_TRUE(error);
        EXPECT_STREQ(CFStringGetCStringPtr(error.get(), kCFStringEncodingUTF8),
                     "The property list is larger than 160 KiB.");
    }
}

// The format and libplist have 32 bits for the seconds since 2001.
TEST(CoreFoundation, PropertyListsHoldDatesFrom1932To2069) {
    for (const char* date : {"1932-12-13T20:45:52Z", "1969-12-31T23:59:59Z", "2069-01-19T03:14:07Z"}) {
        const std::string value = std::string("<date>") + date + "</date>";
        const auto_cfref list = ParseList("<array>" + value + "</array>");
        ASSERT_TRUE(list) << date;
        const auto_cfref data(CFPropertyListCreateXMLData(kCFAllocatorDefault, list.get()));
        ASSERT_TRUE(data) << date;
        const UInt8* bytes = CFDataGetBytePtr(data.get());
        EXPECT_THAT(std::string(bytes, bytes + CFDataGetLength(data.get())), HasSubstr(value));
    }
    for (const char* date :
         {"1932-12-13T20:45:51Z", "2069-01-19T03:14:08Z", "1800-01-01T00:00:00Z", "9999-12-31T00:00:00Z"})
        EXPECT_FALSE(ParseList(std::string("<array><date>") + date + "</date></array>")) << date;

    for (const CFAbsoluteTime time : {-2147483649.0, 2147483648.0, 1e300}) {
        const auto_cfref date(CFDateCreate(kCFAllocatorDefault, time));
        const void* values[] = {date.get()};
        const auto_cfref list(CFArrayCreate(kCFAllocatorDefault, values, 1, &kCFTypeArrayCallBacks));
        EXPECT_FALSE(auto_cfref(CFPropertyListCreateXMLData(kCFAllocatorDefault, list.get()))) << time;
    }
}

TEST(CoreServices, TheSystemIsTheOldestSupported) {
    SInt32 major = -1, minor = -1, patch = -1, unknown = -1;
    EXPECT_EQ(Gestalt(gestaltSystemVersionMajor, &major), noErr);
    EXPECT_EQ(Gestalt(gestaltSystemVersionMinor, &minor), noErr);
    EXPECT_EQ(Gestalt(gestaltSystemVersionBugFix, &patch), noErr);
    EXPECT_NE(Gestalt(0, &unknown), noErr);
    EXPECT_EQ(std::tuple(major, minor, patch, unknown), std::tuple(11, 0, 0, -1));
}

}  // namespace
}  // namespace zp::test
