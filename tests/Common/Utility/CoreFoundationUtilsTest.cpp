/*
 * Exercises the Core Foundation helpers: the owning reference, conversions to and from native
 * types, time stamps, language choice, server address fields, and property list files. Small
 * templates turn native values into owned references, and the tests hand the raw pointers on while
 * those references live. Output variables mostly start with a marker value, which shows whether a
 * call cleared, kept or replaced them. Where several failures share one result code, the captured
 * log tells them apart.
 */
#include <unistd.h>

#include <cstring>

#include <gmock/gmock.h>

#include "tests/support/LogCapture.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestRoot.h"
#include "vpn/Common/Utility/CoreFoundationUtils.h"

namespace zp::test {
namespace {

using Utils = CoreFoundationUtils;

constexpr long kBadParameter = 0xFE000002;
constexpr long kAllocationFailed = 0xFE000004;
constexpr long kUnexpected = 0xFE000009;

template <typename Reference, typename Value>
auto_cfref<Reference> ToCF(const Value& value) {
    auto_cfref<Reference> reference;
    EXPECT_EQ(Utils::ConvertNativeTypeToCFType(value, *reference.receive()), 0);
    return reference;
}

auto_cfref<CFStringRef> NewString(const std::string& text) {
    return ToCF<CFStringRef>(text);
}

template <typename Reference, typename Value>
void ExpectRoundTrip(const Value& value) {
    Value back{};
    // The temporary reference lives until the end of the full expression, so the raw pointer stays
    // valid throughout the conversion.
    EXPECT_EQ(Utils::ConvertCFTypeToNativeType(ToCF<Reference>(value).get(), back), 0);
    EXPECT_EQ(back, value);
}

TEST(AutoCfref, EveryHolderOwnsOneCount) {
    const auto_cfref first = NewString("first");
    const auto_cfref second = NewString("second");
    {
        // A copy adds a count of its own, which makes two for "first".
        auto_cfref holder = first;
        EXPECT_EQ(CFGetRetainCount(first.get()), 2);
        // Gives back the count on "first" and takes one on "second"; the end of the scope returns
        // that one too.
        holder = second;
        EXPECT_EQ(CFGetRetainCount(first.get()), 1);
        EXPECT_EQ(CFGetRetainCount(second.get()), 2);
    }
    EXPECT_EQ(CFGetRetainCount(second.get()), 1);

    // The pair must balance, or the read below would use a freed string.
    first.retain();
    first.release();
    EXPECT_EQ(Utils::CFStringToSTDString(first.get()), "first");
}

TEST(AutoCfref, AssignmentToItselfKeepsTheValue) {
    auto_cfref only = NewString("kept");
    const auto_cfref<CFStringRef>& same = only;
    // The only count is at stake: releasing the old value before retaining the new one would free
    // the string.
    only = same;
    EXPECT_EQ(CFGetRetainCount(only.get()), 1);
    EXPECT_EQ(Utils::CFStringToSTDString(only.get()), "kept");
}

TEST(CoreFoundationUtils, ValuesSurviveTheRoundTrip) {
    // The percent sign would suffer if the text were used as a format, and é takes two bytes in
    // UTF-8.
    ExpectRoundTrip<CFStringRef>(std::string("100%s é"));
    ExpectRoundTrip<CFNumberRef>(UINT32_MAX);
    // As a signed 64-bit number these bits mean -1, so the conversion must bring back the same
    // bits.
    ExpectRoundTrip<CFNumberRef>(UINT64_MAX);
    ExpectRoundTrip<CFDataRef>(Bytes{0, 1, 255});
    ExpectRoundTrip<CFDataRef>(-42);

    const sockaddr address{AF_INET, "address"};
    sockaddr_storage storage{};
    // The pattern shows that only the bytes present in the data are written and the rest of the
    // larger structure is left alone.
    std::memset(&storage, 0x55, sizeof storage);
    ASSERT_EQ(Utils::ConvertCFTypeToNativeType(ToCF<CFDataRef>(address).get(), storage), 0);
    EXPECT_EQ(std::memcmp(&storage, &address, sizeof address), 0);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(&storage)[sizeof address], 0x55);
}

TEST(CoreFoundationUtils, TheLimitAppliesOnlyToConvertedStrings) {
    // Two bytes for é and 1021 more make 1023, though only 1022 characters. One further byte is
    // refused below, so the limit counts bytes.
    const std::string longest = "é" + std::string(1021, 'a');
    EXPECT_EQ(Utils::CFStringToSTDString(NewString(longest).get()), longest);
    EXPECT_EQ(Utils::CFStringToSTDString(NewString(std::string(5000, 'a')).get()).size(), 5000U);

    std::string out = "stale";
    EXPECT_EQ(Utils::ConvertCFTypeToNativeType(NewString(longest + "a").get(), out), kUnexpected);
    EXPECT_EQ(out, "");
    out = "stale";
    // A null string counts as empty here: the call succeeds and clears the output.
    EXPECT_EQ(Utils::CFStringToSTDString(nullptr, out, 1), 0);
    EXPECT_EQ(out, "");
}

TEST(CoreFoundationUtils, UnfitValuesAreRefused) {
    LogCapture log;
    uint32_t number = 1;
    EXPECT_EQ(Utils::CFNumberToUnsignedInt(nullptr, number), kBadParameter);
    // The low 32 bits of this number are 1, so plain narrowing would yield a believable value. The
    // output must be 0 instead.
    EXPECT_EQ(Utils::CFNumberToUnsignedInt(ToCF<CFNumberRef>(uint64_t{1} << 40 | 1).get(), number),
              kUnexpected);
    EXPECT_EQ(number, 0U);

    int descriptor = 0;
    sockaddr_storage storage{};
    EXPECT_EQ(Utils::CFDataToSocket(nullptr, descriptor), kBadParameter);
    // A descriptor needs exactly the size of an int; both shorter and longer data are refused.
    EXPECT_EQ(Utils::CFDataToSocket(ToCF<CFDataRef>(Bytes(3)).get(), descriptor), kBadParameter);
    EXPECT_EQ(Utils::CFDataToSocket(ToCF<CFDataRef>(Bytes(8)).get(), descriptor), kBadParameter);
    // 128 bytes just fill a sockaddr_storage, and one more would run past its end.
    EXPECT_EQ(Utils::CFDataToSockaddr(ToCF<CFDataRef>(Bytes(128)).get(), storage), 0);
    EXPECT_EQ(Utils::CFDataToSockaddr(ToCF<CFDataRef>(Bytes(129)).get(), storage), kBadParameter);
    EXPECT_TRUE(log.Has('E', "Data is not of the appropriate size"));

    CFDataRef data = nullptr;
    CFStringRef string = CFSTR("stale");
    EXPECT_EQ(Utils::VectorToCFData({}, data), kBadParameter);
    // The byte 0xFF never occurs in UTF-8. On failure the output is set to null, so no caller goes
    // on with the old pointer.
    EXPECT_EQ(Utils::STDStringToCFString("\xFF", string), kUnexpected);
    EXPECT_EQ(string, nullptr);
}

TEST(CoreFoundationUtils, AnArrayKeepsTheStringsBeforeABadOne) {
    auto_cfref<CFMutableArrayRef> array;
    EXPECT_EQ(Utils::CFArrayCreateWithSTDStringList({}, array), kBadParameter);
    EXPECT_FALSE(array);
    EXPECT_EQ(Utils::CFArrayCreateWithSTDStringList({"a"}, array), 0);
    // The earlier array with "a" is replaced and not extended: the count of 2 stands for "a" and
    // "b". Nothing after the bad string is added.
    EXPECT_EQ(Utils::CFArrayCreateWithSTDStringList({"a", "b", "\xFF", "d"}, array), kAllocationFailed);
    ASSERT_EQ(CFArrayGetCount(array.get()), 2);
    EXPECT_TRUE(CFEqual(CFArrayGetValueAtIndex(array.get(), 1), CFSTR("b")));
}

TEST(CoreFoundationUtils, TimeStampsAreFormattedAndCompared) {
    auto_cfref<CFStringRef> now, later;
    ASSERT_EQ(Utils::GetCurrentTime(now, nullptr, 0), 0);
    ASSERT_EQ(Utils::GetCurrentTime(later, nullptr, 2 * 60 * 60), 0);
    // Six two-digit groups, each with its separator, and then three digits of milliseconds.
    EXPECT_THAT(Utils::CFStringToSTDString(now.get()), testing::MatchesRegex("([0-9]{2}[-: ]){6}[0-9]{3}"));

    CFComparisonResult order = kCFCompareEqualTo;
    EXPECT_EQ(Utils::CompareTimeStamps(now.get(), later.get(), order), 0);
    EXPECT_EQ(order, kCFCompareLessThan);
    // The month comes first, so comparing the text would put 01-01-25 before 12-31-24. The stamps
    // have to be compared as dates.
    EXPECT_EQ(Utils::CompareTimeStamps(CFSTR("01-01-25 00:00:00:000"), CFSTR("12-31-24 23:59:59:999"), order),
              0);
    EXPECT_EQ(order, kCFCompareGreaterThan);
    // No text, no date, a thirteenth month, and a good stamp with a tail. Each is refused and
    // leaves the previous order as it was.
    for (const char* bad : {"", "soon", "13-45-24 00:00:00:000", "01-01-25 00:00:00:000 and more"})
        EXPECT_EQ(Utils::CompareTimeStamps(now.get(), NewString(bad).get(), order), kAllocationFailed) << bad;
    EXPECT_EQ(order, kCFCompareGreaterThan);

    // Quoted letters in a date pattern are literal text, so only yyyy is replaced.
    ASSERT_EQ(Utils::GetCurrentTime(now, CFSTR("'year' yyyy"), 0), 0);
    EXPECT_THAT(Utils::CFStringToSTDString(now.get()), testing::MatchesRegex("year 2[0-9]{3}"));
}

TEST(CoreFoundationUtils, TheLanguageComesFromTheEnvironment) {
    // LC_ALL goes before LC_MESSAGES and that before LANG, with an empty value passed over.
    // Encoding and modifier are dropped: "de_AT@euro" gives the code "de-at" and the preferred
    // language "de-AT". "C" means English and does not fall through to LANG, and an unusable
    // region leaves just the language.
    const struct {
        const char *all, *messages, *lang, *code, *preferred;
    } cases[] = {
        {"pt_BR.UTF-8", "de_DE", "fr_FR", "pt-br", "pt-BR"},
        {"", "de_AT@euro", "fr_FR", "de-at", "de-AT"},
        {nullptr, nullptr, "es_419", "es-419", "es-419"},
        {nullptr, nullptr, "fil", "fil", "fil"},
        {"C.UTF-8", nullptr, "fr_FR", "en", "en"},
        {nullptr, nullptr, nullptr, "en", "en"},
        {"/x/y", nullptr, nullptr, "en", "en"},
        {"de_/x", nullptr, nullptr, "de", "de"},
    };
    for (const auto& c : cases) {
        const ScopedVariable all("LC_ALL", c.all), messages("LC_MESSAGES", c.messages), lang("LANG", c.lang);
        std::string code;
        auto_cfref<CFStringRef> preferred;
        EXPECT_EQ(Utils::GetLangCode(code), 0);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(Utils::GetPreferredLanguage(preferred), 0);
        EXPECT_EQ(Utils::CFStringToSTDString(preferred.get()), c.preferred);
    }
}

TEST(CoreFoundationUtils, AServerAddressFieldSetsOnlyWhatItHolds) {
    const struct {
        const char* field;
        long result;
        const char* parts;
    } cases[] = {
        {"ipsec://ann:a:b@vpn.example@x", 0, "vpn.example@x|ann|a:b"},
        {"see ipsec://ann@vpn.example:500", 0, "vpn.example:500|ann|?"},
        {"ipsec://vpn.example", 0, "vpn.example|?|?"},
        {"https://ann@vpn.example", kUnexpected, "?|?|?"},
    };
    for (const auto& c : cases) {
        // The question marks stand for outputs that were not touched, such as the password when
        // the field has none.
        std::string server = "?", user = "?", password = "?";
        EXPECT_EQ(
            Utils::ParseIPCUConfigurationServerAddressField(NewString(c.field).get(), server, user, password),
            c.result);
        EXPECT_EQ(server + "|" + user + "|" + password, c.parts);
    }
}

TEST(CoreFoundationUtils, AMissingFileIsAnAnswerAndNoFailure) {
    LogCapture log;
    bool exists = false;
    EXPECT_EQ(Utils::FileExistsAtPath(WriteFile(RootPath("there"), ""), exists), 0);
    EXPECT_TRUE(exists);
    EXPECT_EQ(Utils::FileExistsAtPath("", exists), kBadParameter);
    // Absence is reported through the flag with a result of 0, and logged as information rather
    // than as an error.
    EXPECT_EQ(Utils::FileExistsAtPath(RootPath("missing"), exists), 0);
    EXPECT_FALSE(exists);
    EXPECT_TRUE(log.Has('I',
                        "CFURLResourceIsReachable error:Error occurred. Domain: NSPOSIXErrorDomain "
                        "Code: 0x2Description: No such file or directory"));
}

TEST(CoreFoundationUtils, ADictionaryIsWrittenAndReadBack) {
    const void* keys[] = {CFSTR("host")};
    // The angle brackets have to be escaped in an XML property list and restored on reading.
    const void* values[] = {CFSTR("<vpn.example>")};
    // Without callbacks the dictionary retains nothing, which works because the constant strings
    // live as long as the program.
    const auto_cfref written(CFDictionaryCreate(kCFAllocatorDefault, keys, values, 1, nullptr, nullptr));
    ASSERT_EQ(Utils::WriteDictionaryToFile(RootPath("a.plist"), written.get()), 0);
    EXPECT_EQ(Utils::WriteDictionaryToFile(RootPath("missing/a.plist"), written.get()), kUnexpected);
    // Refused before the file is touched, since the read below still finds the first dictionary.
    EXPECT_EQ(Utils::WriteDictionaryToFile(RootPath("a.plist"), nullptr), kBadParameter);

    auto_cfref<CFDictionaryRef> read;
    ASSERT_EQ(Utils::ParseFileToDict(RootPath("a.plist"), *read.receive()), 0);
    // The reference holds the only count, so nothing is left over when it goes.
    EXPECT_EQ(CFGetRetainCount(read.get()), 1);
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(read.get(), keys[0]), values[0]));
}

TEST(CoreFoundationUtils, OnlyAFileThatHoldsADictionaryIsRead) {
    LogCapture log;
    // Takes no room on the disk, and more than the memory.
    const std::string huge = WriteFile(RootPath("huge"), "<plist><dict/></plist>");
    ASSERT_EQ(truncate(huge.c_str(), off_t{1} << 40), 0);
    // The large file is a valid dictionary followed by 163840 spaces, so its size is the only
    // ground for refusal.
    const std::pair<std::string, const char*> cases[] = {
        {RootPath("missing"), "returned with error code: -12"},
        {WriteFile(RootPath("empty"), ""), "CFPropertyListCreateFromXMLData returned NULL."},
        {WriteFile(RootPath("array"), "<plist><array/></plist>"), "Unexpect plist type."},
        {"\xFF", "CFStringCreateWithCString returned NULL."},
        {WriteFile(RootPath("large"), "<plist><dict/></plist>" + std::string(160 * 1024, ' ')),
         "is larger than 163840 bytes."},
        {huge, "CFURLCreateDataAndPropertiesFromResource returned with error code: -10"},
    };
    for (const auto& [path, line] : cases) {
        CFDictionaryRef out = nullptr;
        EXPECT_EQ(Utils::ParseFileToDict(path, out), kUnexpected) << line;
        EXPECT_EQ(out, nullptr);
        EXPECT_TRUE(log.Has('E', line)) << log.Text();
    }
}

}  // namespace
}  // namespace zp::test
