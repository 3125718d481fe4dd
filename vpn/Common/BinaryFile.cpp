#include "vpn/Common/BinaryFile.h"

#include <sys/stat.h>

#include <algorithm>

#include <zp/ErrorText.h>
#include <zp/Files.h>
#include <zp/SystemCalls.h>
#include <zp/UniqueFd.h>
#include <zp/Wipe.h>

#include "vpn/Common/Logging/Log.h"

namespace {

// Returns 0 or an errno value.
int ReadWanted(int descriptor, std::string& contents, CBinaryFile::HeadFilter isWanted) {
    struct stat status {};
    if (isWanted && fstat(descriptor, &status) == 0 && status.st_size <= CBinaryFile::kLargestFile) {
        char head[CBinaryFile::kHeadSize];
        const ssize_t count = zp::RetryOnInterrupt([&] { return pread(descriptor, head, sizeof head, 0); });
        if (count < 0)
            return errno;
        contents.assign(head, count);
        if (!isWanted(contents))
            return 0;
    }
    return zp::ReadAll(descriptor, contents, CBinaryFile::kLargestFile);
}

}  // namespace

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

long CBinaryFile::Read(const std::string& path, std::string& contents, HeadFilter isWanted) {
    contents.clear();
    if (path.empty())
        return LOG_FAILURE("tstrFile empty", GLOBAL_ERROR_BAD_PARAMETER);

    zp::UniqueFd file;
    if (const int error = zp::OpenRegularFile(path, file))
        return LOG_FAILURE("file.is_open", GLOBAL_ERROR_BAD_HANDLE, "%s", zp::ErrorText(error).c_str());

    const int error = ReadWanted(file.get(), contents, isWanted);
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
