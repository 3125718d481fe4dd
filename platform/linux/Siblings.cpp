/*
 * Makes and clears away a writer's temporary files, working from an open folder descriptor.
 * CreateSibling prints its process id and random digits into the name. RemoveStaleSiblings has
 * WriterOf read the id back, and deletes a file only if that process is gone and the owner fits.
 * What the one prints and the other accepts must therefore change together.
 */
#include "platform/linux/Siblings.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include <zp/Files.h>
#include <zp/SystemCalls.h>

namespace zp {
namespace {

constexpr std::string_view kPrefix = ".zp-";
constexpr size_t kRandomDigits = 16;  // 64 bits, so that no other process can guess the name

// The writer's process id, if `name` is that of a sibling.
std::optional<pid_t> WriterOf(std::string_view name) {
    if (name.substr(0, kPrefix.size()) != kPrefix)
        return std::nullopt;
    name.remove_prefix(kPrefix.size());
    // For ".zp-1234-0123456789abcdef" the prefix is gone by now, the dash is at 4 and 21
    // characters are left, so 21 - 4 - 1 = 16 digits follow it.
    const size_t dash = name.find('-');
    if (dash == std::string_view::npos || name.size() - dash - 1 != kRandomDigits)
        return std::nullopt;
    for (const char digit : name.substr(dash + 1)) {
        if (!std::isxdigit(static_cast<unsigned char>(digit)))
            return std::nullopt;
    }
    pid_t writer = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + dash, writer);
    // The number must fill all the space before the dash and fit a pid_t. Zero or less must not
    // get through, as kill takes such values for groups of processes.
    if (error != std::errc() || end != name.data() + dash || writer <= 0)
        return std::nullopt;
    return writer;
}

bool IsGone(pid_t process) {
    // Signal 0 delivers nothing and only asks. Failing with EPERM means that the process exists,
    // so ESRCH alone counts as gone.
    return kill(process, 0) != 0 && errno == ESRCH;
}

std::vector<std::string> StaleSiblings(int folder) {
    std::vector<std::string> names = FolderEntries(folder);
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const std::string& name) {
                                   const std::optional<pid_t> writer = WriterOf(name);
                                   return !writer || !IsGone(*writer);
                               }),
                names.end());
    return names;
}

}  // namespace

int CreateSibling(int folder, mode_t mode, std::string& name, UniqueFd& file) {
    uint64_t random = 0;
    auto* const bytes = reinterpret_cast<unsigned char*>(&random);
    // One call may give fewer bytes than asked for, so drawing goes on until all 8 are there.
    for (size_t drawn = 0; drawn < sizeof random;) {
        const ssize_t count =
            RetryOnInterrupt([&] { return sys::GetRandom(bytes + drawn, sizeof random - drawn, 0); });
        if (count < 0)
            return errno;
        drawn += count;
    }
    // Three characters for each byte of a pid_t are more than its decimal digits need: 12 for 4
    // bytes, against 10 at most.
    char text[kPrefix.size() + 3 * sizeof(pid_t) + 1 + kRandomDigits + 1];
    snprintf(text, sizeof text, "%.*s%d-%016llx", static_cast<int>(kPrefix.size()), kPrefix.data(),
             static_cast<int>(getpid()), static_cast<unsigned long long>(random));
    name = text;
    // O_EXCL makes a name that is already taken an error, which goes back to the caller; no second
    // name is tried.
    file = OpenAt(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
    return file ? 0 : errno;
}

void RemoveStaleSiblings(int folder) {
    struct stat folderStatus {};
    if (fstat(folder, &folderStatus) != 0)
        return;
    // Root gives what it writes in another user's folder to that user.
    const uid_t self = geteuid();
    // In a folder of user 1000, root accepts files of user 0 and of user 1000, while user 1000
    // accepts only their own.
    const auto isOurs = [&](uid_t owner) {
        return owner == self || (self == 0 && owner == folderStatus.st_uid);
    };
    for (const std::string& name : StaleSiblings(folder)) {
        struct stat status {};
        // A symbolic link is examined as itself, so it fails the test for a regular file.
        if (fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode) &&
            isOurs(status.st_uid))
            RetryOnInterrupt([&] { return sys::UnlinkAt(folder, name.c_str(), 0); });
    }
}

}  // namespace zp
