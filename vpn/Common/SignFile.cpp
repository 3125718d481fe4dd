#include "vpn/Common/SignFile.h"

#include <sstream>
#include <vector>

#include "vpn/Common/BinaryFile.h"
#include "vpn/Common/Conversion/Base64.h"
#include "vpn/Common/Logging/Log.h"
#include "vpn/include/SizeQuery.h"

namespace {

constexpr int kBase64LineLength = 76;

const uint8_t* AsBytes(std::string_view text) {
    return reinterpret_cast<const uint8_t*>(text.data());
}

bool DropThrough(std::string_view& text, std::string_view mark) {
    const size_t position = text.find(mark);
    if (position == std::string_view::npos)
        return false;
    text.remove_prefix(position + mark.size());
    return true;
}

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
    ClearPrivateData();
    if (!path)
        return FAIL_WITH(GLOBAL_ERROR_BAD_PARAMETER, "Invalid parameter, pszFilePath set to NULL");
    if (const long result = CBinaryFile::Read(path, m_file, beginsAsSignable))
        return FAIL_WITH(result, "CBinaryFile::Read file %s", path);

    const long result = splitFile();
    if (result != 0)
        ClearPrivateData();
    return result;
}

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
    std::string decoded;
    if (isXmlFile()) {
        PROPAGATE_FAILURE(DecodeXmlTrailer(trailer, decoded));
        trailer = decoded;
    }
    RETURN_IF_FAILED("CCodeSignTlv::SetCodeSignTlv",
                     m_block.SetCodeSignTlv(AsBytes(trailer), static_cast<uint32_t>(trailer.size())));
    return 0;
}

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
    if (isXmlFile())
        trailer = EncodeXmlTrailer(trailer);
    return 0;
}

void CSignFile::ClearPrivateData() {
    std::string().swap(m_file);
    m_bodyLength = 0;
}
