#include "vpn/Common/Utility/sysutils.h"

#include <unistd.h>

#include <csignal>

#include <zp/ErrorText.h>
#include <zp/Owner.h>

#include "vpn/Common/Logging/Log.h"
#include "vpn/Common/Utility/SafeStrings.h"
#include "vpn/Common/Utility/TimeVal.h"

namespace {

constexpr size_t kTimeTextSize = 64;

CTimeVal TimeOfDay() {
    CTimeVal now;
    return now.TimeStamp() == 0 ? now : CTimeVal();
}

// `kind` is what the log calls the path.
bool Inspect(const char* kind, const std::string& path, struct stat& status) {
    if (stat(path.c_str(), &status) == 0)
        return true;
    if (const int error = errno; error != ENOENT)
        LOG_FAILURE("_tstat", error, "%s: %s\nError: %s", kind, path.c_str(), zp::ErrorText(error).c_str());
    return false;
}

}  // namespace

int trk_select(int count, fd_set* read, fd_set* write, fd_set* except, const timeval* timeout) {
    CTimeVal remaining = timeout ? CTimeVal(*timeout) : CTimeVal();
    CTimeVal deadline = TimeOfDay();
    deadline += remaining;
    for (;;) {
        const int ready = select(count, read, write, except, timeout ? &remaining : nullptr);
        if (ready != -1)
            return ready;
        if (errno != EINTR)
            return FAIL_WITH(-1, "trk_select failed with errno: %d", errno);
        remaining = deadline;
        remaining -= TimeOfDay();
        if (timeout && remaining.CompareTime({}) == 0)
            return 0;
    }
}

int milliseconds_sleep(uint32_t milliseconds) {
    return usleep(milliseconds * CTimeVal::kMicrosecondsPerMillisecond);
}

uint64_t GetCurrentTimeMicroseconds() {
    const CTimeVal now = TimeOfDay();
    return static_cast<uint64_t>(now.tv_sec) * CTimeVal::kMicrosecondsPerSecond + now.tv_usec;
}

uint32_t GetCurrentTimeMillis() {
    return static_cast<uint32_t>(GetCurrentTimeMicroseconds() / CTimeVal::kMicrosecondsPerMillisecond);
}

time_t GetCurrentTimeSeconds() {
    return time(nullptr);
}

long TimeNow(tm* now) {
    if (!now)
        return GLOBAL_ERROR_BAD_PARAMETER;
    const time_t seconds = GetCurrentTimeSeconds();
    return localtime_r(&seconds, now) ? 0 : GLOBAL_ERROR_UNEXPECTED;
}

long TimeNowToString(const char* format, char* buffer, uint32_t size) {
    if (!format || !buffer || size == 0)
        return GLOBAL_ERROR_BAD_PARAMETER;
    tm now{};
    if (TimeNow(&now) == 0 && strftime(buffer, size, format, &now) > 0)
        return 0;
    buffer[0] = '\0';
    LOG_FAILURE("_tcsftime", 0, "%s", format);
    return GLOBAL_ERROR_UNEXPECTED;
}

int GetBSDProcessList(kinfo_proc** list, size_t* count) {
    if (!list || !count)
        return EINVAL;
    *list = nullptr;
    *count = 0;

    int name[] = {CTL_KERN, KERN_PROC, KERN_PROC_ALL};
    for (;;) {
        size_t length = 0;
        if (sysctl(name, std::size(name), nullptr, &length, nullptr, 0) != 0)
            return errno;
        zp::MallocPtr<kinfo_proc> records(static_cast<kinfo_proc*>(std::malloc(length)));
        if (!records)
            return ENOMEM;
        if (sysctl(name, std::size(name), records.get(), &length, nullptr, 0) == 0) {
            *list = records.release();
            *count = length / sizeof(kinfo_proc);
            return 0;
        }
        if (errno != ENOMEM)  // which means that the table has grown meanwhile
            return errno;
    }
}

int unlink_file(const char* path) {
    if (!path)
        return EINVAL;
    return unlink(path) == 0 ? 0 : errno;
}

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

bool ReleaseMemory() {
    return true;
}

bool install_sighdlr(int signalNumber, void (*handler)(int), void (**previous)(int)) {
    if (previous)
        *previous = nullptr;

    struct sigaction action {};
    struct sigaction replaced {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    if (sigaction(signalNumber, &action, &replaced) != 0) {
        const int error = errno;
        LOG_FAILURE("sigaction", error, "Failed to install signal handler (%s). Signal# = %d.",
                    zp::ErrorText(error).c_str(), signalNumber);
        return false;
    }
    if (previous)
        *previous = replaced.sa_handler;
    return true;
}

bool SysUtils::getFileInfo(const char* path, struct stat& status) {
    return path && stat(path, &status) == 0;
}

std::string SysUtils::GetFormattedTime(TIME_REPRESENTATION form) {
    tm now{};
    if (TimeNow(&now) != 0)
        return {};

    char text[kTimeTextSize] = {};
    switch (form) {
    case TIME_REPRESENTATION::FileNameSuffix:
        safe_snprintfA(text, sizeof text, "_%02d%02d_%02d%02d", now.tm_mon + 1, now.tm_mday, now.tm_hour,
                       now.tm_min);
        return text;
    case TIME_REPRESENTATION::Asctime:
        return asctime_r(&now, text) ? text : "";
    case TIME_REPRESENTATION::WithZone:
        return {text, strftime(text, sizeof text, "%a %b %d %H:%M:%S %Y %Z", &now)};
    default:
        return {text, strftime(text, sizeof text, "%c", &now)};
    }
}
