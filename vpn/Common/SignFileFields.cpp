// CSignFile: the fields of the body.
#define ZP_LOG_SOURCE "vpn/Common/SignFile.cpp"

#include <charconv>

#include "vpn/Common/Logging/Log.h"
#include "vpn/Common/SignFile.h"
#include "vpn/Common/Utility/StringUtils.h"

struct CSignFile::Field {
    const char* key;
    size_t width;

    static const Field kScriptSize, kXmlSize, kTimestamp, kObjname;
};

// A field is as wide as its placeholder.
const CSignFile::Field CSignFile::Field::kScriptSize{m_szBashSizeVariable,
                                                     sizeof m_szBashSizeVariableDefault - 1};
const CSignFile::Field CSignFile::Field::kXmlSize{m_szPellandraZPBaseSizeVar,
                                                  sizeof m_szPellandraZPBaseSizeVarDefault - 1};
const CSignFile::Field CSignFile::Field::kTimestamp{m_szPellandraZPTimestampVar,
                                                    sizeof m_szPellandraZPTimestampVarDefault - 1};
const CSignFile::Field CSignFile::Field::kObjname{m_szPellandraZPObjnameVar,
                                                  sizeof m_szPellandraZPObjnameVarDefault - 1};

namespace {

constexpr char kFiller = ' ';

// A value without a space is taken whole, since find then gives npos and substr stops at the end.
std::string_view TextOf(std::string_view rawValue) {
    return rawValue.substr(0, rawValue.find(kFiller));
}

bool HasOnlyFillerAfterText(std::string_view rawValue) {
    return rawValue.find_first_not_of(kFiller, TextOf(rawValue).size()) == std::string_view::npos;
}

// Hexadecimal digits, with or without "0x", and nothing else: no sign and no white space.
template <typename Number>
long ParseNumber(std::string_view text, Number& number) {
    // from_chars does not accept a "0x" prefix in base 16, so it has to go first. substr copes
    // with a text shorter than two characters.
    if (text.substr(0, 2) == "0x" || text.substr(0, 2) == "0X")
        text.remove_prefix(2);
    const char* const end = text.data() + text.size();
    Number parsed = 0;
    const auto [stop, error] = std::from_chars(text.data(), end, parsed, 16);
    // An empty text, a bare "0x" or a number too large for Number sets `error`. The test of `stop`
    // catches what follows valid digits: "1g" stops at the g. In either case `number` keeps its
    // old value.
    if (error != std::errc() || stop != end)
        return FAIL_WITH(GLOBAL_ERROR_UNKNOWN, "Unable to extract value from string");
    number = parsed;
    return 0;
}

}  // namespace

long CSignFile::SetTimestamp(unsigned long long value) {
    return setStringValue(Field::kTimestamp, CStringUtils::formatString("0x%016llx", value));
}

long CSignFile::GetTimestamp(unsigned long long& value) const {
    // Set first so that the caller sees 0 after a failure, since ParseNumber writes only on
    // success. The placeholder of an unsigned file reads as 0 too, but counts as a success.
    value = 0;
    std::string_view rawValue;
    PROPAGATE_FAILURE(getStringValue(Field::kTimestamp, rawValue));
    return ParseNumber(TextOf(rawValue), value);
}

// A name longer than the field's 256 characters is refused by setStringValue, and the old one
// stays.
long CSignFile::SetObjname(const std::string& name) {
    return setStringValue(Field::kObjname, name);
}

long CSignFile::GetObjname(std::string& name) const {
    name.clear();
    std::string_view rawValue;
    PROPAGATE_FAILURE(getStringValue(Field::kObjname, rawValue));
    name = TextOf(rawValue);
    return 0;
}

// Any kind but XML gets the script's field. That needs no check here, because findValue refuses a
// file of neither kind before it looks for the key.
const CSignFile::Field& CSignFile::sizeField() const {
    return isXmlFile() ? Field::kXmlSize : Field::kScriptSize;
}

long CSignFile::getBinaryLength(uint32_t& length) const {
    std::string_view rawValue;
    PROPAGATE_FAILURE(getStringValue(sizeField(), rawValue));
    PROPAGATE_FAILURE(ParseNumber(TextOf(rawValue), length));
    if (length == 0)
        length = static_cast<uint32_t>(m_file.size());

    // This field is rewritten before the signature is checked, so what stood in it on disk is not
    // signed. In a script, "3ff /tmp/x" would pass for 0x000003ff and run a command.
    if (length < m_file.size() && !HasOnlyFillerAfterText(rawValue))
        return FAIL_WITH(GLOBAL_ERROR_UNKNOWN, "Unable to extract value from string");
    return 0;
}

// The length takes effect first, so a size field that lies outside the body it declares is refused.
long CSignFile::setBinaryLength(uint32_t length) {
    // Say the size field's key is at offset 50 and the declared length is 32: fieldArea is now 32
    // bytes long, the key is not found in it, and Open fails.
    m_bodyLength = length;
    return setStringValue(sizeField(), CStringUtils::formatString("0x%08x", length));
}

// The body. Only while Open is looking for its length is it the whole file.
std::string_view CSignFile::fieldArea() const {
    // A length beyond the end of m_file, which Open can meet before splitFile refuses it, is cut
    // down by substr.
    return std::string_view(m_file).substr(0, m_bodyLength > 0 ? m_bodyLength : m_file.size());
}

long CSignFile::getStringValueOffset(const Field& field, size_t& offset) const {
    if (m_file.empty())
        return FAIL_WITH(GLOBAL_ERROR_NOT_INITIALIZED, "File buffer is not initialized");
    const std::string_view key = field.key;
    const size_t position = fieldArea().find(key);
    if (position == std::string_view::npos)
        return FAIL_WITH(GLOBAL_ERROR_BAD_HANDLE, "Unable to find %s", field.key);
    // This may equal the size of the area when the key ends the body, so both callers of findValue
    // check that the value fits.
    offset = position + key.size();
    return 0;
}

long CSignFile::findValue(const Field& field, size_t& offset) const {
    SignFileType type{};
    PROPAGATE_FAILURE(getFileType(type));
    if (const long result = getStringValueOffset(field, offset)) {
        const std::string step =
            CStringUtils::formatString("CSignFile::getStringValueOffset for %s", field.key);
        return LOG_FAILURE(step.c_str(), result);
    }
    return 0;
}

long CSignFile::getStringValue(const Field& field, std::string_view& value) const {
    size_t offset = 0;
    PROPAGATE_FAILURE(findValue(field, offset));
    // Keeps a value from reaching past the body: in a body of 100 bytes, a size value of width 10
    // may start at offset 90 but not at 91.
    if (offset + field.width > fieldArea().size())
        return FAIL_WITH(GLOBAL_ERROR_UNKNOWN, "CSignFile::getStringValue - Insufficient data");
    value = fieldArea().substr(offset, field.width);
    return 0;
}

long CSignFile::setStringValue(const Field& field, std::string text) {
    size_t offset = 0;
    PROPAGATE_FAILURE(findValue(field, offset));
    // Both limits are tested before the first write, so a refused value leaves the body as it was.
    if (offset + field.width > fieldArea().size() || text.size() > field.width)
        return FAIL_WITH(GLOBAL_ERROR_UNKNOWN, "CSignFile::setStringValue - Insufficient or unexpected data");
    text.resize(field.width, kFiller);
    text.copy(&m_file[offset], field.width);
    return 0;
}
