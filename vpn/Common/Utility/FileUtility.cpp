#include "vpn/Common/Utility/FileUtility.h"

#include <new>

#include <zp/Files.h>
#include <zp/Wipe.h>

#include "vpn/Common/Logging/ResultCodes.h"
#include "vpn/Common/Utility/StringUtils.h"

namespace {

// Far above any certificate or key file, and far below what would fill the memory.
constexpr size_t kLargestFile = size_t{16} << 20;

}  // namespace

FileUtility::FileUtility(const std::string& path) : m_path(path) {}

std::vector<uint8_t> FileUtility::readBytes(long& result) const {
    std::string contents = readString(result);
    std::vector<uint8_t> bytes(contents.begin(), contents.end());
    zp::Wipe(contents);  // The file may be a key, and the caller cannot reach this copy.
    return bytes;
}

std::string FileUtility::readString(long& result) const try {
    std::string contents;
    result = zp::ReadRegularFile(m_path, contents, kLargestFile) == 0 ? 0 : GLOBAL_ERROR_UNKNOWN;
    return contents;
} catch (const std::bad_alloc&) {
    result = GLOBAL_ERROR_UNKNOWN;
    return {};
}

std::string FileUtility::getFileExtension(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : CStringUtils::toLower(name.substr(dot + 1));
}
