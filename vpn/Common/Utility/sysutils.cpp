#include "vpn/Common/Utility/sysutils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <new>
#include <vector>

#include <zp/ErrorText.h>
#include <zp/Files.h>
#include <zp/Owner.h>
#include <zp/SystemCalls.h>
#include <zp/UniqueFd.h>

#include "vpn/Common/Logging/Log.h"
#include "vpn/Common/Utility/SafeStrings.h"
#include "vpn/Common/Utility/StringUtils.h"
#include "vpn/Common/Utility/TimeVal.h"
#include "vpn/include/UpToNul.h"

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

// The members of SysUtils that read and edit text files.

namespace {

enum class Purpose { Inspecting, Editing };
enum class Outcome { Read, Missing, Failed };

struct Line {
    std::string text;  // without the line end
    bool isTerminated;

    // What callers get to see and compare. An edit copies the whole text, so that it loses nothing.
    std::string Visible() const { return CStringUtils::removeTrailingWhitespacesA(text, true); }
};

// Far above any file that these functions are meant for, which are edited whole in memory.
constexpr size_t kLargestTextFile = size_t{1} << 20;

Outcome FailedToRead(const std::string& path, Purpose purpose) {
    if (purpose == Purpose::Editing)
        return FAIL_WITH(Outcome::Failed, "Failed to fully inspect file %s", path.c_str());
    return FAIL_WITH(Outcome::Failed, "Failed to inspect all lines in file %s", path.c_str());
}

// Only a regular file is read, so that a pipe or a device in its place can neither hold the caller
// up nor fill its memory.
Outcome ReadContents(const std::string& path, Purpose purpose, std::string& contents) try {
    const zp::UniqueFd file = zp::OpenAt(AT_FDCWD, path.c_str(), O_RDONLY | O_NONBLOCK);
    struct stat status {};
    if (!file || fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        const bool isMissing = !file && (errno == ENOENT || errno == ENOTDIR);
        return FAIL_WITH(isMissing ? Outcome::Missing : Outcome::Failed, "Failed to open file %s",
                         path.c_str());
    }
    if (zp::ReadAll(file.get(), contents, kLargestTextFile) != 0)
        return FailedToRead(path, purpose);
    return Outcome::Read;
} catch (const std::bad_alloc&) {
    contents.clear();
    return FailedToRead(path, purpose);
}

Outcome ReadLines(const std::string& path, Purpose purpose, std::vector<Line>& lines) try {
    std::string contents;
    const Outcome outcome = ReadContents(path, purpose, contents);
    for (size_t start = 0; start < contents.size();) {
        const size_t end = std::min(contents.find('\n', start), contents.size());
        lines.push_back({CStringUtils::removeTrailingWhitespaces(contents.substr(start, end - start), true),
                         end < contents.size()});
        start = end + 1;
    }
    return outcome;
} catch (const std::bad_alloc&) {
    lines.clear();
    return FailedToRead(path, purpose);
}

bool WriteContents(const std::string& path, std::string_view contents) {
    zp::WriteStep failedStep{};
    if (zp::EditWholeFile(path, contents, &failedStep) == 0)
        return true;
    if (failedStep == zp::WriteStep::Open)
        return FAIL_WITH(false, "Failed to open file %s", path.c_str());
    return FAIL_WITH(false, "Failed to update file %s", path.c_str());
}

bool WriteLines(const std::string& path, const std::vector<Line>& lines) {
    std::string contents;
    for (const Line& line : lines)
        contents.append(line.text).append(line.isTerminated ? "\n" : "");
    if (!WriteContents(path, contents))
        return FAIL_WITH(false, "Failed to update file %s", path.c_str());
    return true;
}

// If the text does not fit, a regular file is cut back to what it was.
bool Append(zp::UniqueFd file, std::string_view text) {
    struct stat before {};
    if (fstat(file.get(), &before) != 0)
        return false;
    if (zp::WriteAll(file.get(), text) == 0)
        return zp::Close(std::move(file)) == 0;
    if (S_ISREG(before.st_mode) &&
        zp::RetryOnInterrupt([&] { return zp::sys::Ftruncate(file.get(), before.st_size); }) != 0)
        LOG_FAILURE("ftruncate", errno);
    return false;
}

}  // namespace

bool SysUtils::ReadTextFile(const std::string& path, std::list<std::string>& lines) {
    lines.clear();
    if (path.empty())
        return FAIL_WITH(false, "Invalid file name");
    std::vector<Line> fileLines;
    if (ReadLines(path, Purpose::Inspecting, fileLines) != Outcome::Read)
        return false;
    try {
        for (const Line& line : fileLines)
            lines.push_back(line.Visible());
    } catch (const std::bad_alloc&) {
        lines.clear();
        return FAIL_WITH(false, "Failed to inspect all lines in file %s", path.c_str());
    }
    return true;
}

bool SysUtils::FileHasOnlyWhiteSpace(const std::string& path) {
    if (path.empty())
        return FAIL_WITH(false, "File name argument is invalid");
    std::string contents;
    return ReadContents(path, Purpose::Inspecting, contents) == Outcome::Read &&
           CStringUtils::removeTrailingWhitespaces(contents, false).empty();
}

bool SysUtils::SeachFileForMatchingLine(const std::string& path, const std::string& line) {
    if (path.empty() || line.empty())
        return FAIL_WITH(false, "At least one argument is invalid");
    std::list<std::string> lines;
    return ReadTextFile(path, lines) && std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool SysUtils::SetTextFileContents(const std::string& path, const std::string& contents) {
    if (path.empty())
        return FAIL_WITH(false, "File name argument is invalid");
    return WriteContents(path, zp::UpToNul(contents));
}

bool SysUtils::AppendLineToFile(const std::string& path, const std::string& line) {
    if (path.empty() || line.empty())
        return FAIL_WITH(false, "At least one argument is invalid");
    zp::UniqueFd file = zp::OpenAt(AT_FDCWD, path.c_str(), O_WRONLY | O_APPEND | O_CREAT, zp::kNewFileMode);
    if (!file)
        return FAIL_WITH(false, "Failed to open file %s", path.c_str());
    if (!Append(std::move(file), '\n' + zp::UpToNul(line)))
        return FAIL_WITH(false, "Failed to append to file %s", path.c_str());
    return true;
}

bool SysUtils::RemoveFromFileMatchingLine(const std::string& path, const std::string& line) {
    if (path.empty() || line.empty())
        return FAIL_WITH(false, "At least one argument is invalid");
    std::vector<Line> lines;
    if (const Outcome outcome = ReadLines(path, Purpose::Editing, lines); outcome != Outcome::Read)
        return outcome == Outcome::Missing;

    const auto removed =
        std::remove_if(lines.begin(), lines.end(), [&](const Line& each) { return each.Visible() == line; });
    if (removed == lines.end())
        return true;
    lines.erase(removed, lines.end());
    return WriteLines(path, lines);
}

bool SysUtils::InsertIntoFileBeforeMatchingLine(const std::string& path, const std::string& newLine,
                                                const std::string& prefix) {
    return insertIntoFilePrePostMatchingLine(path, newLine, prefix, INSERT_BEFORE);
}

bool SysUtils::InsertIntoFileAfterMatchingLine(const std::string& path, const std::string& newLine,
                                               const std::string& prefix) {
    return insertIntoFilePrePostMatchingLine(path, newLine, prefix, INSERT_AFTER);
}

bool SysUtils::insertIntoFilePrePostMatchingLine(const std::string& path, const std::string& newLine,
                                                 const std::string& prefix, eFileInsertPos position) {
    if (path.empty() || newLine.empty() || prefix.empty())
        return FAIL_WITH(false, "At least one argument is invalid");
    std::vector<Line> lines;
    if (ReadLines(path, Purpose::Editing, lines) != Outcome::Read)
        return false;

    auto place = std::find_if(lines.begin(), lines.end(), [&](const Line& each) {
        return CStringUtils::beginsWith(each.Visible(), prefix);
    });
    if (place != lines.end() && position == INSERT_AFTER)
        ++place;
    if (place != lines.begin())
        std::prev(place)->isTerminated = true;
    lines.insert(place, {zp::UpToNul(newLine), true});
    return WriteLines(path, lines);
}
