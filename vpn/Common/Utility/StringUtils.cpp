/*
 * Collects string helpers that keep no state: matching, trimming, splitting, replacing, XML
 * escaping, and names for enumerators. Wildcard matching rests on tokenize and the prefix and
 * suffix tests. The enumerator names come from tables that macro lists fill at compile time, and
 * one template searches them. Most helpers return a new string, while EscapeXML and the NoCopy
 * trimming change their argument.
 */
#include "vpn/Common/Utility/StringUtils.h"

#include <algorithm>
#include <cctype>

#include "vpn/Common/Utility/SafeStrings.h"
#include "vpn/include/UpToNul.h"

namespace {

constexpr char kWhiteSpace[] = " \t\f\v\n\r";
constexpr char kLineEnds[] = "\n\r";
constexpr size_t kFormatBufferSize = 1024;

struct Name {
    int32_t value;
    const char* text;
};

// Turns each entry of a list into a table row, with the enumerator's own spelling as its text. A
// new entry in a list thus gets its name without a change here.
#define NAME(name, value) {value, #name},
constexpr Name kStateNames[] = {ZP_SESSION_STATES(NAME)};
constexpr Name kSubstateNames[] = {ZP_SESSION_SUBSTATES(NAME)};
constexpr Name kMessageNames[] = {ZP_IPC_MESSAGE_IDS(NAME)};
constexpr Name kScopeNames[] = {ZP_TUNNEL_SCOPES(NAME)};
#undef NAME

// The first row with the value wins. If 99 is not in a table whose fallback is "UNKNOWN", the text
// is "UNKNOWN(99)", or "UNKNOWN" with `nameOnly`.
template <typename Enum, size_t Count>
std::string NameOf(Enum enumerator, const Name (&names)[Count], const char* fallback, bool nameOnly) {
    const auto value = static_cast<int32_t>(enumerator);
    const Name* found =
        std::find_if(names, names + Count, [value](const Name& name) { return name.value == value; });
    std::string text = found == names + Count ? fallback : found->text;
    if (!nameOnly)
        text += "(" + std::to_string(value) + ")";
    return text;
}

// Takes an unsigned char because isspace is undefined for negative values, which a plain char
// above 127 can have.
bool IsSpace(unsigned char byte) {
    return std::isspace(byte) != 0;
}

// Null means that the character stands for itself.
const char* EntityOf(char character) {
    switch (character) {
    case '&':
        return "&amp;";
    case '\'':
        return "&apos;";
    case '"':
        return "&quot;";
    case '>':
        return "&gt;";
    case '<':
        return "&lt;";
    default:
        return nullptr;
    }
}

}  // namespace

CStringUtils::~CStringUtils() = default;

// Each '*' matches any run of characters, an empty one too, and there is no way to escape it. The
// pattern is cut at the stars: the first segment must begin the text, the last must end it, and
// those between must follow in order.
bool CStringUtils::compareWithWildStr(const std::string& text, const std::string& pattern) {
    const std::vector<std::string> segments = tokenize(pattern, '*');
    // A single segment means that there is no star, so the text must be equal.
    if (segments.size() == 1)
        return text == pattern;
    if (!beginsWith(text, segments.front()))
        return false;

    // The earliest place for each segment leaves the most room for those after it.
    size_t position = segments.front().size();
    // A double star yields an empty segment, which is found at once and moves nothing.
    for (size_t i = 1; i + 1 < segments.size(); ++i) {
        position = text.find(segments[i], position);
        if (position == std::string::npos)
            return false;
        position += segments[i].size();
    }
    // The last segment may not reuse characters that are already matched. For "aba" and "ab*ba"
    // the position is 2, which leaves 1 character where 2 are needed, so there is no match.
    return text.size() - position >= segments.back().size() && endsWith(text, segments.back());
}

bool CStringUtils::beginsWith(const std::string& text, const std::string& prefix) {
    // compare clamps the length to the text, so a text shorter than the prefix is simply unequal.
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool CStringUtils::endsWith(const std::string& text, const std::string& suffix) {
    // The size test comes first because the subtraction would wrap around for a longer suffix.
    return suffix.size() <= text.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string CStringUtils::removeLeadingAndTrailingWhitespaces(const std::string& text) {
    const size_t first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string::npos)
        return {};
    // The search from the end must succeed, as `first` was found. For "  ab " it gives 3, so 2
    // characters are taken from position 2.
    return text.substr(first, text.find_last_not_of(kWhiteSpace) + 1 - first);
}

std::string CStringUtils::removeLeadingAndTrailingWhitespacesA(const std::string& text) {
    return removeLeadingAndTrailingWhitespaces(zp::UpToNul(text));
}

std::string CStringUtils::removeTrailingWhitespaces(const std::string& text, bool lineEndsOnly) {
    // With `lineEndsOnly`, "a \n" becomes "a " and keeps its blank; otherwise it becomes "a".
    const size_t last = text.find_last_not_of(lineEndsOnly ? kLineEnds : kWhiteSpace);
    return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

std::string CStringUtils::removeTrailingWhitespacesA(const std::string& text, bool lineEndsOnly) {
    return removeTrailingWhitespaces(zp::UpToNul(text), lineEndsOnly);
}

std::string& CStringUtils::removeLeadingAndTrailingWhitespacesNoCopy(std::string& text) {
    // base() points just past the last character that is not a space. If there is none, it is the
    // beginning and the whole text goes.
    text.erase(std::find_if_not(text.rbegin(), text.rend(), IsSpace).base(), text.end());
    text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), IsSpace));
    return text;
}

bool CStringUtils::hasAnyNonWhitespace(const std::string& text) {
    // all_of is true for an empty range, so an empty text gives false.
    return !std::all_of(text.begin(), text.end(), IsSpace);
}

std::string CStringUtils::toLower(const std::string& text) {
    std::string lower = zp::UpToNul(text);
    // Works on single bytes, so the length stays the same. The cast keeps negative values from
    // tolower, which is undefined for them.
    for (char& character : lower)
        character = static_cast<char>(std::tolower(static_cast<unsigned char>(character)));
    return lower;
}

std::string CStringUtils::formatString(const char* format, ...) {
    // Longer results are cut to 1023 characters. The zeros make a null format give an empty
    // string, as safe_vsnprintfA then writes nothing.
    char text[kFormatBufferSize] = {};
    va_list arguments;
    va_start(arguments, format);
    safe_vsnprintfA(text, sizeof text, format, arguments);
    va_end(arguments);
    return text;
}

std::string CStringUtils::stringReplace(std::string text, const std::string& from, const std::string& to) {
    // An empty `from` would be found at every position without moving `start`, and the loop would
    // not end.
    size_t at = from.empty() ? std::string::npos : text.find(from);
    if (at == std::string::npos)
        return text;
    // Into a new string: replacing in place would move the rest of the text at every occurrence.
    std::string replaced;
    replaced.reserve(text.size());
    size_t start = 0;
    for (; at != std::string::npos; at = text.find(from, start)) {
        // Inserted text is not searched again: replacing "aa" with "a" in "aaa" gives "aa".
        replaced.append(text, start, at - start).append(to);
        start = at + from.size();
    }
    return replaced.append(text, start);
}

// Returns at least one piece, even for an empty text, and compareWithWildStr relies on that for
// front and back. Empty pieces are kept: "a,,b," gives "a", "", "b", "".
std::vector<std::string> CStringUtils::tokenize(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t end = text.find(separator); end != std::string::npos; end = text.find(separator, start)) {
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // After a final separator `start` equals the size, for which substr gives an empty string and
    // does not throw.
    pieces.push_back(text.substr(start));
    return pieces;
}

void CStringUtils::EscapeXML(std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    // A single pass into a new string, so the ampersands of inserted entities are not escaped
    // again. Text that was escaped before the call is escaped a second time.
    for (const char character : text) {
        if (const char* entity = EntityOf(character))
            escaped += entity;
        else
            escaped += character;
    }
    text.swap(escaped);
}

std::string CStringUtils::VpnSessionStateToString(STATE state, bool nameOnly) {
    return NameOf(state, kStateNames, "UNKNOWN", nameOnly);
}

std::string CStringUtils::VpnSessionSubstateToString(VPNCON_SUBSTATE substate, bool nameOnly) {
    return NameOf(substate, kSubstateNames, "UNKNOWN", nameOnly);
}

std::string CStringUtils::IpcMessageIdToString(IPC_MESSAGE_ID id, bool nameOnly) {
    return NameOf(id, kMessageNames, "UNKNOWN", nameOnly);
}

std::string CStringUtils::TunnelScopeToString(VPN_TUNNEL_SCOPE scope, bool nameOnly) {
    // Unlike the other three, an unlisted scope reads "Undefined".
    return NameOf(scope, kScopeNames, "Undefined", nameOnly);
}
