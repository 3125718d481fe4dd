// CSignFile: telling a script from an XML file by its first bytes.
#define ZP_LOG_SOURCE "vpn/Common/SignFile.cpp"

#include <zp/Files.h>
#include <zp/UniqueFd.h>

#include "vpn/Common/Logging/Log.h"
#include "vpn/Common/SignFile.h"
#include "vpn/Common/Utility/StringUtils.h"

namespace {

// Only the start of the text is compared, so "#!/bin/bash -e" counts as a script too.
bool BeginsAsScript(const std::string& text) {
    return CStringUtils::beginsWith(text, CSignFile::m_szBashHeader_bash) ||
           CStringUtils::beginsWith(text, CSignFile::m_szBashHeader_sh);
}

bool BeginsAsXml(const std::string& text) {
    return CStringUtils::beginsWith(text, CSignFile::m_szXmlHeader);
}

// True only if all of `head` was filled.
bool ReadHead(const zp::UniqueFd& file, std::string& head) {
    const ssize_t count = zp::RetryOnInterrupt([&] { return ::read(file.get(), head.data(), head.size()); });
    return count == static_cast<ssize_t>(head.size());
}

}  // namespace

// Open gives this to CBinaryFile::Read. It shares its two tests with isBashFile and isXmlFile, so
// a head accepted here is also of a kind that getFileType knows.
bool CSignFile::beginsAsSignable(const std::string& head) {
    return BeginsAsScript(head) || BeginsAsXml(head);
}

long CSignFile::getFileType(SignFileType& type) const {
    if (isBashFile())
        type = SIGN_FILE_SCRIPT;
    else if (isXmlFile())
        type = SIGN_FILE_XML;
    else
        type = SIGN_FILE_NOT_SIGNABLE;
    // `type` is set in either case, so a caller that gets the error also has
    // SIGN_FILE_NOT_SIGNABLE.
    return type == SIGN_FILE_NOT_SIGNABLE ? GLOBAL_ERROR_UNKNOWN : 0;
}

bool CSignFile::isBashFile() const {
    // An empty buffer means that no file is held. That is reported, unlike a file of another kind,
    // which just gives false.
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
    // The longer of the two script headers sets the size. sizeof counts its terminating null, so
    // 12 bytes are wanted for 11 characters, and a file that holds just "#!/bin/bash" fails in
    // ReadHead.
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
    std::string head(sizeof m_szXmlHeader, '\0');
    if (!ReadHead(file, head))
        return FAIL_WITH(false, "fread failed: File [%s]", path);
    // A file of another kind gives false without a message here, where IsBashFile gives one.
    return BeginsAsXml(head);
}
