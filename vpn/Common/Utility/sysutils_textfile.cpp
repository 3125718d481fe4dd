// The members of SysUtils that read and edit text files.
#define ZP_LOG_SOURCE "vpn/Common/Utility/sysutils.cpp"

#include <fcntl.h>

#include <algorithm>
#include <vector>

#include <zp/Files.h>
#include <zp/SystemCalls.h>
#include <zp/UniqueFd.h>

#include "vpn/Common/Logging/Log.h"
#include "vpn/Common/Utility/StringUtils.h"
#include "vpn/Common/Utility/sysutils.h"
#include "vpn/include/UpToNul.h"

namespace {

enum class Purpose { Inspecting, Editing };
enum class Outcome { Read, Missing, Failed };

struct Line {
    std::string text;  // without the line end
    bool isTerminated;

    // What callers get to see and compare. An edit copies the whole text, so that it loses nothing.
    std::string Visible() const { return CStringUtils::removeTrailingWhitespacesA(text, true); }
};

Outcome ReadContents(const std::string& path, Purpose purpose, std::string& contents) {
    const zp::UniqueFd file = zp::OpenAt(AT_FDCWD, path.c_str(), O_RDONLY);
    if (!file) {
        const bool isMissing = errno == ENOENT || errno == ENOTDIR;
        return FAIL_WITH(isMissing ? Outcome::Missing : Outcome::Failed, "Failed to open file %s",
                         path.c_str());
    }
    if (zp::ReadAll(file.get(), contents) == 0)
        return Outcome::Read;
    if (purpose == Purpose::Editing)
        return FAIL_WITH(Outcome::Failed, "Failed to fully inspect file %s", path.c_str());
    return FAIL_WITH(Outcome::Failed, "Failed to inspect all lines in file %s", path.c_str());
}

Outcome ReadLines(const std::string& path, Purpose purpose, std::vector<Line>& lines) {
    std::string contents;
    const Outcome outcome = ReadContents(path, purpose, contents);
    for (size_t start = 0; start < contents.size();) {
        const size_t end = std::min(contents.find('\n', start), contents.size());
        lines.push_back({CStringUtils::removeTrailingWhitespaces(contents.substr(start, end - start), true),
                         end < contents.size()});
        start = end + 1;
    }
    return outcome;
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
    for (const Line& line : fileLines)
        lines.push_back(line.Visible());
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
