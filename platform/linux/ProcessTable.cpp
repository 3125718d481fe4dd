#include <dirent.h>
#include <fcntl.h>
#include <libproc.h>
#include <sys/sysctl.h>

#include <charconv>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <zp/Files.h>
#include <zp/Owner.h>
#include <zp/UniqueFd.h>

#include "platform/linux/ProcessFolders.h"

namespace {

using std::chrono::microseconds;

// Room for processes that start between the question for the size and that for the table.
constexpr size_t kSpareRecords = 16;

// Places in /proc/PID/stat, counted from the end of the command's name.
constexpr size_t kStateField = 0;
constexpr size_t kParentField = 1;
constexpr size_t kStartTimeField = 19;

std::string FolderOf(pid_t pid) {
    return "/proc/" + std::to_string(pid);
}

int Fail(int error) {
    errno = error;
    return -1;
}

// Reads the number that `text` begins with.
template <typename Number>
bool ParseNumber(std::string_view text, Number& number) {
    return std::from_chars(text.data(), text.data() + text.size(), number).ec == std::errc();
}

// The text from one of its blank-separated fields on; empty if it has too few.
std::string_view FromField(std::string_view text, size_t index) {
    for (; index > 0; --index) {
        const size_t blank = text.find(' ');
        if (blank == std::string_view::npos)
            return {};
        text.remove_prefix(blank + 1);
    }
    return text;
}

// The text after a label of /proc/PID/status, where the kernel escapes the line feeds of a name.
std::string_view AfterLabel(std::string_view status, const std::string& label) {
    const std::string start = "\n" + label + ":\t";
    const size_t at = status.find(start);
    return at == std::string_view::npos ? std::string_view() : status.substr(at + start.size());
}

char StateOf(char letter) {
    switch (letter) {
    case 'R':
        return SRUN;
    case 'T':
    case 't':
        return SSTOP;
    case 'Z':
    case 'X':
        return SZOMB;
    default:
        return SSLEEP;
    }
}

microseconds Now(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return std::chrono::seconds(now.tv_sec) + microseconds(now.tv_nsec / 1000);
}

timeval TimeOfDayAt(int64_t ticksSinceBoot) {
    const microseconds sinceBoot = microseconds(std::chrono::seconds(ticksSinceBoot)) / sysconf(_SC_CLK_TCK);
    const int64_t time = (Now(CLOCK_REALTIME) - Now(CLOCK_BOOTTIME) + sinceBoot).count();
    return {time / std::micro::den, time % std::micro::den};
}

bool ParseStat(std::string_view stat, kinfo_proc& record) {
    // A process chooses its own name, which may hold blanks and brackets: only the last one ends it.
    const size_t nameStart = stat.find('(');
    const size_t nameEnd = stat.rfind(") ");
    if (nameEnd == std::string_view::npos || nameStart > nameEnd)
        return false;
    const std::string_view name = stat.substr(nameStart + 1, nameEnd - nameStart - 1);
    const std::string_view fields = stat.substr(nameEnd + 2);

    int64_t startTicks = 0;
    if (!ParseNumber(FromField(fields, kParentField), record.kp_eproc.e_ppid) ||
        !ParseNumber(FromField(fields, kStartTimeField), startTicks))
        return false;
    name.copy(record.kp_proc.p_comm, sizeof record.kp_proc.p_comm - 1);
    record.kp_proc.p_stat = StateOf(FromField(fields, kStateField).front());
    record.kp_proc.p_starttime = TimeOfDayAt(startTicks);
    return true;
}

int ReadEntry(int folder, const char* name, std::string& contents) {
    const zp::UniqueFd file = zp::OpenAt(folder, name, O_RDONLY);
    return file ? zp::ReadAll(file.get(), contents) : errno;
}

int ReadRecord(pid_t pid, kinfo_proc& record) {
    // Both files come through one folder, so they describe one process even if its id is used again.
    const zp::UniqueFd folder = zp::OpenProcessFolder(pid);
    if (!folder)
        return errno;
    std::string stat;
    std::string status;
    if (const int error = ReadEntry(folder.get(), "stat", stat))
        return error;
    if (const int error = ReadEntry(folder.get(), "status", status))
        return error;

    if (!ParseStat(stat, record) || !ParseNumber(AfterLabel(status, "Tgid"), record.kp_proc.p_pid) ||
        !ParseNumber(AfterLabel(status, "Uid"), record.kp_eproc.e_pcred.p_ruid))
        return EIO;
    return record.kp_proc.p_pid == pid ? 0 : ESRCH;  // Threads have such folders too.
}

// Processes that have gone, or that the system hides from this user, are left out.
int ReadRecords(const std::vector<pid_t>& pids, std::vector<kinfo_proc>& records) {
    for (const pid_t pid : pids) {
        kinfo_proc record{};
        const int error = ReadRecord(pid, record);
        if (error == 0)
            records.push_back(record);
        else if (error != ENOENT && error != ESRCH && error != EACCES && error != EPERM)
            return error;
    }
    return 0;
}

int ListIds(std::vector<pid_t>& pids) {
    const zp::Owner<DIR, closedir> folder(opendir("/proc"));
    if (!folder)
        return errno;
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(folder.get());
        if (!entry)
            return errno;
        if (pid_t pid = 0; ParseNumber(entry->d_name, pid))
            pids.push_back(pid);
    }
}

int SelectIds(const int* name, unsigned nameLength, std::vector<pid_t>& pids) {
    if (nameLength < 3 || name[0] != CTL_KERN || name[1] != KERN_PROC)
        return ENOENT;
    if (name[2] == KERN_PROC_ALL)
        return ListIds(pids);
    if (name[2] != KERN_PROC_PID || nameLength != 4)
        return ENOENT;
    pids.push_back(name[3]);
    return 0;
}

}  // namespace

namespace zp {

UniqueFd OpenProcessFolder(pid_t pid) {
    return OpenAt(AT_FDCWD, FolderOf(pid).c_str(), O_RDONLY | O_DIRECTORY);
}

int ReadParent(int folder, pid_t& parent) {
    std::string stat;
    kinfo_proc record{};
    if (const int error = ReadEntry(folder, "stat", stat))
        return error;
    if (!ParseStat(stat, record))
        return EIO;
    parent = record.kp_eproc.e_ppid;
    return 0;
}

int ReadUsers(int folder, ProcessUsers& users) {
    std::string status;
    if (const int error = ReadEntry(folder, "status", status))
        return error;
    std::string_view ids = AfterLabel(status, "Uid");
    for (uid_t& id : users) {
        const auto [end, error] = std::from_chars(ids.data(), ids.data() + ids.size(), id);
        if (error != std::errc() || end == ids.data() + ids.size() || (*end != '\t' && *end != '\n'))
            return EIO;
        ids.remove_prefix(end + 1 - ids.data());
    }
    return 0;
}

}  // namespace zp

int sysctl(const int* name, unsigned nameLength, void* answer, size_t* length, const void* newValue,
           size_t /*newLength*/) {
    if (!name || !length)
        return Fail(EINVAL);
    if (newValue)
        return Fail(EPERM);

    std::vector<pid_t> pids;
    if (const int error = SelectIds(name, nameLength, pids))
        return Fail(error);
    if (!answer) {
        *length = (pids.size() + kSpareRecords) * sizeof(kinfo_proc);
        return 0;
    }

    std::vector<kinfo_proc> records;
    if (const int error = ReadRecords(pids, records))
        return Fail(error);
    const size_t size = records.size() * sizeof(kinfo_proc);
    if (size > *length)
        return Fail(ENOMEM);
    if (size > 0)
        std::memcpy(answer, records.data(), size);
    *length = size;
    return 0;
}

int proc_pidpath(int pid, void* buffer, uint32_t size) {
    char* path = static_cast<char*>(buffer);
    if (!path || size == 0) {
        errno = EINVAL;
        return 0;
    }
    const ssize_t length = readlink((FolderOf(pid) + "/exe").c_str(), path, size);
    const bool whole = length >= 0 && length < size;
    if (length == size)
        errno = ENOMEM;
    path[whole ? length : 0] = '\0';
    return whole ? static_cast<int>(length) : 0;
}
