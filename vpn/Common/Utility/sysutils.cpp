#include "vpn/Common/Utility/sysutils.h"

#include <sys/stat.h>

#include <zp/ErrorText.h>

#include "vpn/Common/Logging/Log.h"

namespace {

// `kind` is what the log calls the path.
bool Inspect(const char* kind, const std::string& path, struct stat& status) {
    if (stat(path.c_str(), &status) == 0)
        return true;
    if (const int error = errno; error != ENOENT)
        LOG_FAILURE("_tstat", error, "%s: %s\nError: %s", kind, path.c_str(), zp::ErrorText(error).c_str());
    return false;
}

}  // namespace

bool fileExists(const std::string& path) {
    struct stat status {};
    return Inspect("File", path, status) && S_ISREG(status.st_mode);
}

bool directoryExists(const std::string& path) {
    struct stat status {};
    return Inspect("Directory", path, status) && S_ISDIR(status.st_mode);
}

bool fileIsReadable(const std::string& path) {
    struct stat status {};
    if (!Inspect("File", path, status))
        return false;
    if (status.st_size == 0) {
        LOG_WARN("File (%s) is empty.", path.c_str());
        return false;
    }
    if (!S_ISREG(status.st_mode) || (status.st_mode & S_IRUSR) == 0) {
        LOG_WARN("File (%s) is not readable or is not a regular file.", path.c_str());
        return false;
    }
    return true;
}
