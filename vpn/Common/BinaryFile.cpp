#include "vpn/Common/BinaryFile.h"

#include <algorithm>

#include <zp/ErrorText.h>
#include <zp/Files.h>
#include <zp/UniqueFd.h>
#include <zp/Wipe.h>

#include "vpn/Common/Logging/Log.h"

long CBinaryFile::Read(const std::string& path, uint8_t*& data, uint32_t& length) {
    data = nullptr;
    length = 0;
    std::string contents;
    PROPAGATE_FAILURE(Read(path, contents));

    data = new uint8_t[contents.size()];
    length = static_cast<uint32_t>(contents.size());
    std::copy(contents.begin(), contents.end(), data);
    zp::Wipe(contents);
    return 0;
}

long CBinaryFile::Read(const std::string& path, std::string& contents) {
    contents.clear();
    if (path.empty())
        return LOG_FAILURE("tstrFile empty", GLOBAL_ERROR_BAD_PARAMETER);

    zp::UniqueFd file;
    if (const int error = zp::OpenRegularFile(path, file))
        return LOG_FAILURE("file.is_open", GLOBAL_ERROR_BAD_HANDLE, "%s", zp::ErrorText(error).c_str());

    const int error = zp::ReadAll(file.get(), contents, kLargestFile);
    if (error == EFBIG)
        return FAIL_WITH(GLOBAL_ERROR_BAD_HANDLE, "File size exceeds the limit allowed.");
    if (error != 0)
        return LOG_FAILURE("file.read", GLOBAL_ERROR_BAD_HANDLE, "%s", zp::ErrorText(error).c_str());
    return 0;
}

long CBinaryFile::Write(const std::string& path, const uint8_t* data, uint32_t length) {
    if (path.empty() || (!data && length > 0))
        return GLOBAL_ERROR_BAD_PARAMETER;
    const std::string_view contents(reinterpret_cast<const char*>(data), length);
    return zp::WriteWholeFile(path, contents) == 0 ? 0 : GLOBAL_ERROR_BAD_HANDLE;
}
