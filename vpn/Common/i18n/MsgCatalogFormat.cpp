// MsgCatalog's work on texts: arguments, bounded formatting and character references.
#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include <zp/Wipe.h>

#include "vpn/Common/Utility/SafeStrings.h"
#include "vpn/Common/i18n/MsgCatalog.h"

namespace {

using Secret = SecureString<std::string>;

constexpr size_t kLongestMessage = 2047;
constexpr size_t kMostArguments = 10;
constexpr size_t kNotFound = std::string::npos;

using Arguments = std::array<std::string_view, kMostArguments>;

// A message being put together. What does not fit is dropped, and the rest is wiped in the end.
class MessageBuffer {
public:
    MessageBuffer() = default;
    MessageBuffer(const MessageBuffer&) = delete;
    MessageBuffer& operator=(const MessageBuffer&) = delete;
    ~MessageBuffer() { zp::Wipe(m_text.data(), m_length); }

    void Append(std::string_view text) { m_length += text.copy(m_text.data() + m_length, Room()); }

    void AppendRightAligned(std::string_view text, size_t width) {
        const size_t blanks = std::min(width - std::min(width, text.size()), Room());
        std::fill_n(m_text.data() + m_length, blanks, ' ');
        m_length += blanks;
        Append(text);
    }

    std::string_view Text() const { return {m_text.data(), m_length}; }

private:
    size_t Room() const { return m_text.size() - m_length; }

    std::array<char, kLongestMessage> m_text{};
    size_t m_length = 0;
};

struct Conversion {
    size_t position;  // of the argument, from 1
    size_t width;
};

// Those that are missing are empty.
Arguments FirstArguments(const std::list<Secret>& all) {
    Arguments first;
    auto next = all.begin();
    for (size_t i = 0; i < first.size() && next != all.end(); ++i, ++next)
        first[i] = next->c_str();
    return first;
}

// No digits give 0, and too many the largest number.
size_t ToNumber(std::string_view digits) {
    size_t number = 0;
    for (const char digit : digits) {
        if (__builtin_mul_overflow(number, 10, &number) ||
            __builtin_add_overflow(number, digit - '0', &number))
            return SIZE_MAX;
    }
    return number;
}

// `fields` is the run of digits and '$' after a '%'. `unnumbered` counts the conversions that have no
// position of their own. Nothing is returned for a conversion that names no argument.
std::optional<Conversion> ParseConversion(std::string_view fields, size_t& unnumbered) {
    const size_t dollar = fields.find('$');
    if (dollar != fields.rfind('$'))
        return std::nullopt;
    const Conversion conversion = dollar == kNotFound ? Conversion{++unnumbered, ToNumber(fields)}
                                                      : Conversion{ToNumber(fields.substr(0, dollar)),
                                                                   ToNumber(fields.substr(dollar + 1))};
    if (conversion.position < 1 || conversion.position > kMostArguments)
        return std::nullopt;
    return conversion;
}

// The format may come from a catalog file, so printf never sees it.
void PutArguments(std::string_view format, const Arguments& arguments, MessageBuffer& message) {
    size_t unnumbered = 0;
    for (;;) {
        const size_t percent = format.find('%');
        if (percent == kNotFound || percent + 1 == format.size())
            break;
        // Whatever follows the fields ends the conversion; at the end of the text their last character does.
        const size_t last = std::min(format.find_first_not_of("$0123456789", percent + 1), format.size() - 1);

        message.Append(format.substr(0, percent));
        if (const auto conversion =
                ParseConversion(format.substr(percent + 1, last - percent - 1), unnumbered))
            message.AppendRightAligned(arguments[conversion->position - 1], conversion->width);
        format.remove_prefix(last + 1);
    }
    message.Append(format);
}

// The byte that the reference at `reference` stands for, if its number ends at `semicolon`.
std::optional<char> DecodeReference(const char* reference, const char* semicolon) {
    const char* digits = reference + sizeof "&#" - 1;
    const bool hexadecimal = *digits == 'x' || *digits == 'X';
    char* end = nullptr;
    const long number = hexadecimal ? std::strtol(digits + 1, &end, 16) : std::strtol(digits, &end, 10);
    if (end != semicolon)
        return std::nullopt;
    return static_cast<char>(number);
}

// Decodes in place and returns the new length, or nothing if a reference is malformed. The finished text
// grows from the front while the unread text shrinks behind it, so the time is linear in the length.
std::optional<size_t> DecodeReferences(std::string& text) {
    size_t finished = 0;
    size_t unread = 0;
    const auto finishUpTo = [&](size_t end) {
        while (unread < end)
            text[finished++] = text[unread++];
    };

    for (;;) {
        const size_t reference = text.find("&#", unread);
        const size_t semicolon = text.find(';', reference);
        if (semicolon == kNotFound)
            break;
        const std::optional<char> byte = DecodeReference(&text[reference], &text[semicolon]);
        if (!byte)
            return std::nullopt;
        finishUpTo(reference);

        // The byte is read again, and so is an '&' before it: either may begin a new reference.
        unread = semicolon;
        text[unread] = *byte;
        if (finished > 0 && text[finished - 1] == '&')
            text[--unread] = text[--finished];
    }
    finishUpTo(text.size());
    return finished;
}

}  // namespace

void MsgCatalog::getMessage(MsgWithArg& message, std::string& out, bool translate) {
    out.clear();
    if (message.isMessageEmpty())
        return;
    if (translate)
        getMessage(message.getMessage(), out);
    else
        out = message.getMessage();

    if (!message.m_arguments.empty()) {
        MessageBuffer formatted;
        PutArguments(out, FirstArguments(message.m_arguments), formatted);
        Secret::Reset(out);
        out = formatted.Text();
    }
    translateHtmlEntities(out);
}

std::string MsgCatalog::msgFormat(const char* format, ...) {
    if (!format)
        return {};
    std::array<char, kLongestMessage + 1> buffer{};
    va_list arguments;
    va_start(arguments, format);
    safe_vsnprintfA(buffer.data(), buffer.size(), format, arguments);
    va_end(arguments);

    std::string text = buffer.data();
    zp::Wipe(buffer);
    return text;
}

void MsgCatalog::translateHtmlEntities(std::string& text) {
    Secret work(text.data(), text.size());
    if (const std::optional<size_t> length = DecodeReferences(work)) {
        Secret::Reset(text);
        text.assign(work.c_str(), *length);
    }
}
