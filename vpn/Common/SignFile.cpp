/*
 * Opens a shell script or XML file that carries a code-signing block after its body, gives access
 * to the body, its fields and the block, and writes the file back. Open loads the whole file into
 * m_file, takes the body's length from the size field, rewrites that field in one fixed form and
 * parses what follows the body into m_block. The getters and setters then work in memory, with
 * m_bodyLength as the border between body and trailer. Write joins the body as it now stands to a
 * trailer made afresh from m_block.
 */
#include "vpn/Common/SignFile.h"

#include <charconv>
#include <sstream>
#include <vector>

#include <zp/Files.h>
#include <zp/SystemCalls.h>
#include <zp/UniqueFd.h>

#include "vpn/Common/BinaryFile.h"
#include "vpn/Common/Conversion/Base64.h"
#include "vpn/Common/Logging/Log.h"
#include "vpn/Common/Utility/StringUtils.h"
#include "vpn/include/SizeQuery.h"

namespace {

constexpr int kBase64LineLength = 76;

const uint8_t* AsBytes(std::string_view text) {
    return reinterpret_cast<const uint8_t*>(text.data());
}

// Moves the front of `text` to just after the first `mark`, so that calls in a row demand their
// marks in that order. If the mark is missing, `text` stays as it was.
bool DropThrough(std::string_view& text, std::string_view mark) {
    const size_t position = text.find(mark);
    if (position == std::string_view::npos)
        return false;
    text.remove_prefix(position + mark.size());
    return true;
}

// Each search starts where the last one ended, so a "-->" that comes before the signature key is
// not taken for the end of the comment. `block` is set only when all three marks were found.
long DecodeXmlTrailer(std::string_view trailer, std::string& block) {
    if (!DropThrough(trailer, CSignFile::m_szXmlCommentPrefix))
        return FAIL_WITH(GLOBAL_ERROR_UNEXPECTED, "Unable to find Xml Comment prefix (\"%s\") in signature",
                         CSignFile::m_szXmlCommentPrefix);
    if (!DropThrough(trailer, CSignFile::m_szPellandraZPBase64SignatureVar))
        return FAIL_WITH(GLOBAL_ERROR_UNEXPECTED, "Unable to find signature tag (\"%s\") in signature",
                         CSignFile::m_szPellandraZPBase64SignatureVar);
    const size_t end = trailer.find(CSignFile::m_szXmlCommentPostfix);
    if (end == std::string_view::npos)
        return FAIL_WITH(GLOBAL_ERROR_UNEXPECTED, "Unable to find Xml Comment postfix (\"%s\") in signature",
                         CSignFile::m_szXmlCommentPostfix);

    std::istringstream text(std::string(trailer.substr(0, end)));
    std::ostringstream bytes;
    lBase64::Decode(text, bytes);
    block = bytes.str();
    return 0;
}

// Puts out the marks in the order in which DecodeXmlTrailer looks for them; a change to one of the
// two needs the same change to the other.
std::string EncodeXmlTrailer(const std::string& block) {
    std::istringstream bytes(block);
    std::ostringstream trailer;
    trailer << CSignFile::m_szXmlCommentPrefix << CSignFile::m_szPellandraZPBase64SignatureVar;
    lBase64::Encode(bytes, trailer, kBase64LineLength);
    trailer << CSignFile::m_szXmlCommentPostfix;
    return trailer.str();
}

}  // namespace

long CSignFile::Open(const char* path) {
    // Clearing first also sets m_bodyLength to 0, which makes fieldArea span the whole new file
    // while the size field is being looked for.
    ClearPrivateData();
    if (!path)
        return FAIL_WITH(GLOBAL_ERROR_BAD_PARAMETER, "Invalid parameter, pszFilePath set to NULL");
    if (const long result = CBinaryFile::Read(path, m_file, beginsAsSignable))
        return FAIL_WITH(result, "CBinaryFile::Read file %s", path);

    const long result = splitFile();
    // splitFile can fail with m_file filled and m_bodyLength already set, so both are dropped
    // here, lest later calls work on a file that was refused.
    if (result != 0)
        ClearPrivateData();
    return result;
}

// The first two steps cannot be swapped: getBinaryLength searches the whole file for the size
// field, and setBinaryLength then narrows the search to the body. A declared length beyond the end
// of the file gets through both and is refused by the comparison after them.
long CSignFile::splitFile() {
    uint32_t length = 0;
    RETURN_IF_FAILED("CSignFile::getBinaryLength", getBinaryLength(length));
    RETURN_IF_FAILED("CSignFile::setBinaryLength", setBinaryLength(length));
    if (m_file.size() < length)
        return FAIL_WITH(GLOBAL_ERROR_UNKNOWN,
                         "Invalid Binary Length.  Binary length: [%d], File buffer length: [%d]",
                         static_cast<int>(length), static_cast<int>(m_file.size()));

    const std::string_view trailer = std::string_view(m_file).substr(length);
    if (!trailer.empty())
        RETURN_IF_FAILED("CSignFile::setSignatureBuffer", setSignatureBuffer(trailer));
    return 0;
}

long CSignFile::setSignatureBuffer(std::string_view trailer) {
    // Declared outside the branch because `trailer` becomes a view of it and is still read in the
    // SetCodeSignTlv call below.
    std::string decoded;
    if (isXmlFile()) {
        PROPAGATE_FAILURE(DecodeXmlTrailer(trailer, decoded));
        trailer = decoded;
    }
    RETURN_IF_FAILED("CCodeSignTlv::SetCodeSignTlv",
                     m_block.SetCodeSignTlv(AsBytes(trailer), static_cast<uint32_t>(trailer.size())));
    return 0;
}

// Hands out a pointer into m_file, not a copy. The setters overwrite fields in place, so their
// changes show through a pointer taken earlier. On failure the caller gets null and a length of 0.
long CSignFile::GetBinary(const uint8_t*& data, uint32_t& length) const {
    data = nullptr;
    length = m_bodyLength;
    if (m_bodyLength == 0)
        return FAIL_WITH(GLOBAL_ERROR_NOT_INITIALIZED, "Binary length was not initialized");
    data = AsBytes(m_file);
    return 0;
}

long CSignFile::GetTlv(CCodeSignTlv& block) const {
    RETURN_IF_FAILED("CCodeSignTlv::SetCodeSignTlv", block.SetCodeSignTlv(m_block));
    return 0;
}

long CSignFile::SetTlv(const CCodeSignTlv& block) {
    RETURN_IF_FAILED("CCodeSignTlv::SetCodeSignTlv", m_block.SetCodeSignTlv(block));
    return 0;
}

long CSignFile::Write(const char* path) const {
    if (!path)
        return FAIL_WITH(GLOBAL_ERROR_BAD_PARAMETER, "Invalid parameter, pszFilePath set to NULL");
    if (!isBashFile() && !isXmlFile())
        return FAIL_WITH(GLOBAL_ERROR_BAD_PARAMETER, "Unable to find a signable file type for file %s", path);
    if (m_bodyLength == 0)
        return FAIL_WITH(GLOBAL_ERROR_NOT_INITIALIZED, "CSignFile was not initialized");

    std::string trailer;
    PROPAGATE_FAILURE(getSignatureBuffer(trailer));
    // Only the first m_bodyLength bytes of m_file are kept. The trailer that was read with the
    // file gives way to the one built from m_block, so writing a signed file again does not pile
    // up trailers.
    const std::string contents = m_file.substr(0, m_bodyLength) + trailer;
    RETURN_IF_FAILED("CBinaryFile::Write",
                     CBinaryFile::Write(path, AsBytes(contents), static_cast<uint32_t>(contents.size())));
    return 0;
}

long CSignFile::getSignatureBuffer(std::string& trailer) const {
    const auto getBlock = [this](uint8_t* buffer, uint32_t& length) {
        return m_block.GetCodeSignTlv(buffer, length);
    };
    std::vector<uint8_t> block;
    RETURN_IF_FAILED("CCodeSignTlv::GetCodeSignTlv",
                     zp::FetchSized(block, TLV_ERROR_INSUFFICIENT_BUFFER, getBlock));
    trailer.assign(block.begin(), block.end());
    // The kind is judged from the same bytes as in setSignatureBuffer, so reading and writing
    // agree on whether the block is in Base64.
    if (isXmlFile())
        trailer = EncodeXmlTrailer(trailer);
    return 0;
}

void CSignFile::ClearPrivateData() {
    // Swapping with an empty temporary gives up the buffer's memory at once, whereas clear() may
    // keep the capacity.
    std::string().swap(m_file);
    m_bodyLength = 0;
}

// The fields of the body.

struct CSignFile::Field {
    const char* key;
    size_t width;

    static const Field kScriptSize, kXmlSize, kTimestamp, kObjname;
};

// A field is as wide as its placeholder.
const CSignFile::Field CSignFile::Field::kScriptSize{m_szBashSizeVariable,
                                                     sizeof m_szBashSizeVariableDefault - 1};
// sizeof counts the terminating null, hence the `- 1`: "0x00000000" takes 11 bytes as an array and
// gives a width of 10.
const CSignFile::Field CSignFile::Field::kXmlSize{m_szPellandraZPBaseSizeVar,
                                                  sizeof m_szPellandraZPBaseSizeVarDefault - 1};
const CSignFile::Field CSignFile::Field::kTimestamp{m_szPellandraZPTimestampVar,
                                                    sizeof m_szPellandraZPTimestampVarDefault - 1};
const CSignFile::Field CSignFile::Field::kObjname{m_szPellandraZPObjnameVar,
                                                  sizeof m_szPellandraZPObjnameVarDefault - 1};

namespace {

constexpr char kFiller = ' ';

std::string_view TextOf(std::string_view rawValue) {
    return rawValue.substr(0, rawValue.find(kFiller));
}

// For "1a4" and seven spaces the search starts at index 3 and finds only spaces, so the answer is
// true. For "3ff /tmp/x" it stops at the slash at index 4, so the answer is false. A value with no
// space in it is true as well.
bool HasOnlyFillerAfterText(std::string_view rawValue) {
    return rawValue.find_first_not_of(kFiller, TextOf(rawValue).size()) == std::string_view::npos;
}

// Hexadecimal digits, with or without "0x", and nothing else: no sign and no white space.
template <typename Number>
long ParseNumber(std::string_view text, Number& number) {
    if (text.substr(0, 2) == "0x" || text.substr(0, 2) == "0X")
        text.remove_prefix(2);
    const char* const end = text.data() + text.size();
    Number parsed = 0;
    const auto [stop, error] = std::from_chars(text.data(), end, parsed, 16);
    if (error != std::errc() || stop != end)
        return FAIL_WITH(GLOBAL_ERROR_UNKNOWN, "Unable to extract value from string");
    number = parsed;
    return 0;
}

}  // namespace

// The format fills the field's 18 characters exactly: 1704067200 becomes 0x0000000065920080.
long CSignFile::SetTimestamp(unsigned long long value) {
    return setStringValue(Field::kTimestamp, CStringUtils::formatString("0x%016llx", value));
}

long CSignFile::GetTimestamp(unsigned long long& value) const {
    value = 0;
    std::string_view rawValue;
    PROPAGATE_FAILURE(getStringValue(Field::kTimestamp, rawValue));
    return ParseNumber(TextOf(rawValue), value);
}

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

const CSignFile::Field& CSignFile::sizeField() const {
    return isXmlFile() ? Field::kXmlSize : Field::kScriptSize;
}

long CSignFile::getBinaryLength(uint32_t& length) const {
    std::string_view rawValue;
    PROPAGATE_FAILURE(getStringValue(sizeField(), rawValue));
    PROPAGATE_FAILURE(ParseNumber(TextOf(rawValue), length));
    // The placeholder 0x00000000 parses as 0. An unsigned file of 420 bytes thus gets a length of
    // 420, which setBinaryLength then writes into it as 0x000001a4.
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
    m_bodyLength = length;
    return setStringValue(sizeField(), CStringUtils::formatString("0x%08x", length));
}

// The body. Only while Open is looking for its length is it the whole file.
std::string_view CSignFile::fieldArea() const {
    return std::string_view(m_file).substr(0, m_bodyLength > 0 ? m_bodyLength : m_file.size());
}

long CSignFile::getStringValueOffset(const Field& field, size_t& offset) const {
    if (m_file.empty())
        return FAIL_WITH(GLOBAL_ERROR_NOT_INITIALIZED, "File buffer is not initialized");
    const std::string_view key = field.key;
    const size_t position = fieldArea().find(key);
    if (position == std::string_view::npos)
        return FAIL_WITH(GLOBAL_ERROR_BAD_HANDLE, "Unable to find %s", field.key);
    offset = position + key.size();
    return 0;
}

long CSignFile::findValue(const Field& field, size_t& offset) const {
    SignFileType type{};
    // This comes first, so an object with no file gives GLOBAL_ERROR_UNKNOWN from here and not the
    // GLOBAL_ERROR_NOT_INITIALIZED of getStringValueOffset.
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
    if (offset + field.width > fieldArea().size())
        return FAIL_WITH(GLOBAL_ERROR_UNKNOWN, "CSignFile::getStringValue - Insufficient data");
    value = fieldArea().substr(offset, field.width);
    return 0;
}

long CSignFile::setStringValue(const Field& field, std::string text) {
    size_t offset = 0;
    PROPAGATE_FAILURE(findValue(field, offset));
    if (offset + field.width > fieldArea().size() || text.size() > field.width)
        return FAIL_WITH(GLOBAL_ERROR_UNKNOWN, "CSignFile::setStringValue - Insufficient or unexpected data");
    // The spaces overwrite what is left of a longer old value. The body keeps its length, so
    // m_bodyLength stays right and the trailer does not move.
    text.resize(field.width, kFiller);
    text.copy(&m_file[offset], field.width);
    return 0;
}

// Telling a script from an XML file by its first bytes.

namespace {

bool BeginsAsScript(const std::string& text) {
    return CStringUtils::beginsWith(text, CSignFile::m_szBashHeader_bash) ||
           CStringUtils::beginsWith(text, CSignFile::m_szBashHeader_sh);
}

bool BeginsAsXml(const std::string& text) {
    return CStringUtils::beginsWith(text, CSignFile::m_szXmlHeader);
}

// True only if all of `head` was filled.
bool ReadHead(const zp::UniqueFd& file, std::string& head) {
    // A single read must deliver it all: -1 for an error and a short count at the end of the file
    // both fail the comparison.
    const ssize_t count = zp::RetryOnInterrupt([&] { return ::read(file.get(), head.data(), head.size()); });
    return count == static_cast<ssize_t>(head.size());
}

}  // namespace

bool CSignFile::beginsAsSignable(const std::string& head) {
    return BeginsAsScript(head) || BeginsAsXml(head);
}

long CSignFile::getFileType(SignFileType& type) const {
    // The two tests cannot both be true, since one kind begins with "#" and the other with "<", so
    // their order does not matter.
    if (isBashFile())
        type = SIGN_FILE_SCRIPT;
    else if (isXmlFile())
        type = SIGN_FILE_XML;
    else
        type = SIGN_FILE_NOT_SIGNABLE;
    return type == SIGN_FILE_NOT_SIGNABLE ? GLOBAL_ERROR_UNKNOWN : 0;
}

bool CSignFile::isBashFile() const {
    if (m_file.empty())
        return FAIL_WITH(false, "CSignFile not initialized");
    return BeginsAsScript(m_file);
}

bool CSignFile::isXmlFile() const {
    if (m_file.empty())
        return FAIL_WITH(false, "CSignFile not initialized");
    return BeginsAsXml(m_file);
}

bool CSignFile::isElfFile() const {
    return false;
}

bool CSignFile::IsBashFile(const char* path) {
    if (!path)
        return FAIL_WITH(false, "Invalid parameter, pszFilePath set to NULL");
    zp::UniqueFd file;
    if (zp::OpenRegularFile(path, file) != 0)
        return FAIL_WITH(false, "Unable to open file %s", path);
    std::string head(sizeof m_szBashHeader_bash, '\0');
    if (!ReadHead(file, head))
        return FAIL_WITH(false, "Unable to read from file %s", path);
    if (!BeginsAsScript(head))
        return FAIL_WITH(false, "Invalid #! in script %s", path);
    return true;
}

bool CSignFile::IsXmlFile(const char* path) {
    if (!path)
        return FAIL_WITH(false, "Invalid parameter, pszFilePath set to NULL");
    zp::UniqueFd file;
    if (zp::OpenRegularFile(path, file) != 0)
        return FAIL_WITH(false, "fopen failed: File [%s]", path);
    // The header has 14 characters and sizeof adds one for the null, so a file of just those 14
    // characters gives false.
    std::string head(sizeof m_szXmlHeader, '\0');
    if (!ReadHead(file, head))
        return FAIL_WITH(false, "fread failed: File [%s]", path);
    return BeginsAsXml(head);
}
