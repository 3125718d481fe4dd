/*
 * Makes and reads the strings behind CFStringRef. Text from callers passes through MakeString,
 * which refuses what is not UTF-8 or holds a NUL, and copies the rest into an OwnedString that
 * wipes its bytes when it dies. InternString instead keeps one permanent entry for each distinct
 * constant. Lengths are counted in UTF-16 units, while the C string functions work on the UTF-8
 * bytes.
 */
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <optional>

#include <unicode/ustring.h>

#include <zp/ThreadSafety.h>
#include <zp/Wipe.h>

#include "platform/linux/CoreFoundation/Values.h"

namespace zp::cf {
namespace {

struct OwnedString final : Counted<OwnedString, String> {
    // The base is built before `storage`, so only the body can point `text` at the copy. The
    // std::string also supplies the NUL that must follow.
    explicit OwnedString(std::string_view utf8) : storage(utf8) { text = storage; }
    ~OwnedString() override { Wipe(storage); }

    std::string storage;
};

bool IsAscii(char byte) {
    return static_cast<unsigned char>(byte) < 0x80;
}

// Nothing for text that is not UTF-8.
std::optional<CFIndex> Utf16Length(std::string_view text) {
    if (text.size() > INT32_MAX)
        return std::nullopt;
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    // Without a buffer ICU only counts, and reports the missing room as U_BUFFER_OVERFLOW_ERROR,
    // which is therefore success here. The two bytes of U+00E9 count as 1, the four of U+1F600 as
    // 2.
    u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
    if (U_FAILURE(status) && status != U_BUFFER_OVERFLOW_ERROR)
        return std::nullopt;
    return length;
}

Ref<const String> MakeStringFromLatin1(std::string_view text) {
    std::string utf8;
    utf8.reserve(2 * text.size());  // growing would leave copies of a password behind
    for (const char byte : text) {
        if (IsAscii(byte)) {
            utf8 += byte;
        } else {
            // Two bytes carry the eight bits: 0xE9 becomes 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
            utf8 += static_cast<char>(0xC0 | (static_cast<unsigned char>(byte) >> 6));
            utf8 += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    Ref<const String> string = MakeString(utf8);
    Wipe(utf8);
    return string;
}

}  // namespace

Ref<const String> MakeString(std::string_view text) {
    if (text.find('\0') != std::string_view::npos || !Utf16Length(text))
        return nullptr;
    return Make<OwnedString>(text);
}

CFStringRef InternString(const char* text) {
    // Never destroyed, and holding copies: a constant outlives the library whose literal it came from.
    struct Table {
        zp::Mutex mutex;
        std::map<std::string, String> strings ZP_GUARDED_BY(mutex);
    };
    static Table& table = *new Table;

    const zp::MutexLock held(table.mutex);
    // Nodes of a std::map never move, so both the returned address and the view of the key stay
    // valid as the table grows.
    const auto [entry, isNew] = table.strings.try_emplace(text);
    if (isNew)
        entry->second.text = entry->first;
    return &entry->second;
}

}  // namespace zp::cf

using namespace zp::cf;

CFStringRef CFStringCreateWithCString(CFAllocatorRef /*unused*/, const char* text,
                                      CFStringEncoding encoding) {
    if (text && encoding == kCFStringEncodingUTF8)
        return MakeString(text).release();
    if (text && encoding == kCFStringEncodingISOLatin1)
        return MakeStringFromLatin1(text).release();
    return nullptr;
}

CFStringRef CFStringCreateWithFormat(CFAllocatorRef /*unused*/, CFDictionaryRef /*unused*/,
                                     CFStringRef format, ...) {
    char* formatted = nullptr;
    va_list arguments;
    va_start(arguments, format);
    const int length = vasprintf(&formatted, format->text.data(), arguments);
    va_end(arguments);
    // A failed vasprintf need not have set `formatted`, so it must not reach the MallocPtr, which
    // would free it.
    if (length < 0)
        return nullptr;

    const zp::MallocPtr<char> text(formatted);
    Ref<const String> string = MakeString({text.get(), static_cast<size_t>(length)});
    zp::Wipe(text.get(), length);
    return string.release();
}

CFStringRef CFStringCreateCopy(CFAllocatorRef /*unused*/, CFStringRef string) {
    return Share(string).release();
}

CFIndex CFStringGetLength(CFStringRef string) {
    return Utf16Length(string->text).value_or(0);
}

const char* CFStringGetCStringPtr(CFStringRef string, CFStringEncoding /*unused*/) {
    // ASCII has the same bytes in UTF-8 and Latin-1, so one pointer serves both. For other text
    // the caller gets null and has to copy.
    return std::all_of(string->text.begin(), string->text.end(), IsAscii) ? string->text.data() : nullptr;
}

Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex size, CFStringEncoding encoding) {
    // The NUL needs room too: a text of 5 bytes takes a `size` of at least 6.
    if (encoding != kCFStringEncodingUTF8 || size <= static_cast<CFIndex>(string->text.size()))
        return false;
    std::copy_n(string->text.data(), string->text.size() + 1, buffer);
    return true;
}
