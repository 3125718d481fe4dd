#include <fcntl.h>
#include <linux/futex.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <filesystem>
#include <utility>
#include <vector>

#include <zp/BorrowingChild.h>
#include <zp/ErrorText.h>
#include <zp/Files.h>
#include <zp/SystemCalls.h>
#include <zp/TrustedFile.h>

namespace zp {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kWritableByOthers = S_IWGRP | S_IWOTH;
// As many links as the kernel follows in one path.
constexpr int kMostLinks = 40;

int Refuse(Distrust& distrust, const fs::path& where, std::string why, int error) {
    distrust = {where.string(), std::move(why)};
    return error;
}

int RefuseForError(Distrust& distrust, const fs::path& where, int error) {
    return Refuse(distrust, where, "cannot be opened: " + ErrorText(error), error);
}

// Empty if nobody else can have changed the entry.
std::string DistrustOf(const struct stat& status) {
    if (status.st_uid != 0 && status.st_uid != geteuid())
        return "belongs to user " + std::to_string(status.st_uid);
    if (S_ISLNK(status.st_mode))
        return {};  // Its mode means nothing, and only its folder can change it.
    const bool sticky = S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX) != 0;
    if ((status.st_mode & kWritableByOthers) != 0 && !sticky)
        return "can be written by others";
    return {};
}

int Check(int entry, const fs::path& where, Distrust& distrust) {
    struct stat status {};
    if (fstat(entry, &status) != 0)
        return RefuseForError(distrust, where, errno);
    std::string why = DistrustOf(status);
    return why.empty() ? 0 : Refuse(distrust, where, std::move(why), EACCES);
}

// The path of `name` in the folder at `folder`, which may be the root.
std::string InFolder(const std::string& folder, const std::string& name) {
    std::string path = folder;
    if (path.size() > 1)
        path += '/';
    path += name;
    return path;
}

// The components of a path, the last one first.
std::vector<std::string> ComponentsInReverse(const fs::path& path) {
    std::vector<std::string> components;
    for (const fs::path& component : path.relative_path())
        components.push_back(component.string());
    return {components.rbegin(), components.rend()};
}

// The names that a walk has yet to follow, with the names of each link's target put in the link's place,
// as exec puts them.
class Walk {
public:
    explicit Walk(const fs::path& path) : m_pending(ComponentsInReverse(path)) {}

    // Gives the next name to follow, ".." among them; false once the path is done. "." and empty names are
    // passed over.
    bool Next(std::string& name) {
        while (!m_pending.empty()) {
            name.swap(m_pending.back());
            m_pending.pop_back();
            if (name != "." && !name.empty())
                return true;
        }
        return false;
    }

    // Whether no name is left, not even "." or an empty one.
    bool Done() const { return m_pending.empty(); }

    // Follows the link that the walk has just reached, whose target's names come next. Returns 0, ELOOP past
    // as many links as the kernel follows, or why the link cannot be read. `fromRoot` tells whether the
    // target is absolute.
    int Follow(int link, bool& fromRoot) {
        if (++m_links > kMostLinks)
            return ELOOP;
        std::string target(PATH_MAX, '\0');
        const ssize_t length = readlinkat(link, "", target.data(), target.size());
        if (length <= 0)
            return length < 0 ? errno : ENOENT;
        target.resize(length);
        for (std::string& component : ComponentsInReverse(target))
            m_pending.push_back(std::move(component));
        fromRoot = fs::path(target).is_absolute();
        return 0;
    }

private:
    std::vector<std::string> m_pending;  // the next one last
    int m_links = 0;
};

// A folder on the way to a file, as it was when it was opened.
struct Folder {
    UniqueFd entry;
    struct stat status;
    std::string path;
};

// The folders of a walk, which are closed together: each run of numbers that holds nothing else in one call,
// and as each took the lowest number that was free, they are mostly one or two runs.
class Folders final : public std::vector<Folder> {
public:
    Folders() = default;
    Folders(const Folders&) = delete;
    Folders& operator=(const Folders&) = delete;
    ~Folders() {
        std::vector<int> numbers;
        for (Folder& folder : *this) {
            if (folder.entry)
                numbers.push_back(folder.entry.release());
        }
        std::sort(numbers.begin(), numbers.end());
        for (size_t first = 0; first < numbers.size();) {
            size_t last = first;
            while (last + 1 < numbers.size() && numbers[last + 1] == numbers[last] + 1)
                ++last;
            if (last == first || close_range(static_cast<unsigned>(numbers[first]),
                                             static_cast<unsigned>(numbers[last]), 0) != 0) {
                for (size_t each = first; each <= last; ++each)
                    close(numbers[each]);
            }
            first = last + 1;
        }
    }
};

// Follows `path` from the root, links and all, one entry at a time and each from the folder before it, so
// that no name is looked up twice. Leaves in `folders` the folders that it leads to, from the root down,
// which have no links among them: those that a link or ".." left behind are not on the way. A failure is
// told of `path` as a whole, as the kernel tells it.
int ResolveFolders(const fs::path& path, Folders& folders, Distrust& distrust) {
    folders.clear();
    Folder root{OpenAt(AT_FDCWD, "/", O_PATH | O_DIRECTORY), {}, "/"};
    if (!root.entry || fstat(root.entry.get(), &root.status) != 0)
        return RefuseForError(distrust, "/", errno);
    folders.push_back(std::move(root));

    Walk walk(path);
    for (std::string name; walk.Next(name);) {
        if (name == "..") {
            if (folders.size() > 1)
                folders.pop_back();
            continue;
        }

        const std::string& above = folders.back().path;
        const int from = folders.back().entry.get();
        // As a folder first, so that one mounted on demand is mounted; a link is then opened itself.
        Folder entry{
            OpenAt(from, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW), {}, InFolder(above, name)};
        if (!entry.entry && errno == ENOTDIR)
            entry.entry = OpenAt(from, name.c_str(), O_PATH | O_NOFOLLOW);
        if (!entry.entry || fstat(entry.entry.get(), &entry.status) != 0)
            return RefuseForError(distrust, path, errno);
        if (S_ISLNK(entry.status.st_mode)) {
            bool fromRoot = false;
            if (const int error = walk.Follow(entry.entry.get(), fromRoot))
                return RefuseForError(distrust, path, error);
            if (fromRoot)
                folders.resize(1);
            continue;
        }
        if (!S_ISDIR(entry.status.st_mode))
            return RefuseForError(distrust, path, ENOTDIR);
        folders.push_back(std::move(entry));
    }
    return 0;
}

}  // namespace

int OpenTrustedFile(const std::string& path, UniqueFd& file, Distrust& distrust, std::string* resolved) {
    file.reset();
    distrust = {};
    const fs::path given(path);
    const fs::path name = given.filename();
    if (!given.is_absolute() || name.empty() || name == "." || name == "..")
        return Refuse(distrust, given, "is not the absolute path of a file", EINVAL);

    // Each folder is checked as the descriptor that the next step opened from found it.
    Folders folders;
    if (const int error = ResolveFolders(given.parent_path(), folders, distrust))
        return error;
    for (const Folder& folder : folders) {
        if (std::string why = DistrustOf(folder.status); !why.empty())
            return Refuse(distrust, folder.path, std::move(why), EACCES);
    }

    const fs::path where = folders.back().path / name;
    UniqueFd opened = OpenAt(folders.back().entry.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (!opened && errno == ELOOP)
        return Refuse(distrust, where, "is a symbolic link", EACCES);
    if (!opened)
        return RefuseForError(distrust, where, errno);
    struct stat status {};
    if (fstat(opened.get(), &status) != 0)
        return RefuseForError(distrust, where, errno);
    if (!S_ISREG(status.st_mode))
        return Refuse(distrust, where, "is not a regular file", EACCES);
    if (std::string why = DistrustOf(status); !why.empty())
        return Refuse(distrust, where, std::move(why), EACCES);
    file = std::move(opened);
    if (resolved)
        *resolved = where;
    return 0;
}

namespace {

// Whether others can add an entry to a folder that has been checked: only if it is sticky and open to them.
bool OthersCanAddTo(int folder) {
    struct stat status {};
    return fstat(folder, &status) != 0 || (status.st_mode & kWritableByOthers) != 0;
}

}  // namespace

int OpenTrustedPath(const std::string& path, UniqueFd& file, Distrust& distrust) {
    file.reset();
    distrust = {};
    if (!fs::path(path).is_absolute())
        return Refuse(distrust, path, "is not an absolute path", EINVAL);

    // The folders from the root to where the walk has got, each checked as it was reached.
    std::vector<UniqueFd> folders;
    folders.push_back(OpenAt(AT_FDCWD, "/", O_PATH | O_DIRECTORY));
    fs::path reached = "/";
    if (!folders.back())
        return RefuseForError(distrust, reached, errno);
    if (const int error = Check(folders.back().get(), reached, distrust))
        return error;

    Walk walk(path);
    for (std::string name; walk.Next(name);) {
        if (name == "..") {
            if (folders.size() > 1) {
                folders.pop_back();
                reached = reached.parent_path();
            }
            continue;
        }

        const int folder = folders.back().get();
        const fs::path where = reached / name;
        UniqueFd entry = OpenAt(folder, name.c_str(), O_PATH | O_NOFOLLOW);
        if (!entry && errno == ENOENT) {
            if (OthersCanAddTo(folder))
                return Refuse(distrust, reached, "can be written by others", EACCES);
            return Refuse(distrust, where, "does not exist", ENOENT);
        }
        if (!entry)
            return RefuseForError(distrust, where, errno);
        struct stat status {};
        if (fstat(entry.get(), &status) != 0)
            return RefuseForError(distrust, where, errno);
        if (std::string why = DistrustOf(status); !why.empty())
            return Refuse(distrust, where, std::move(why), EACCES);

        if (S_ISLNK(status.st_mode)) {
            bool fromRoot = false;
            if (const int error = walk.Follow(entry.get(), fromRoot))
                return RefuseForError(distrust, where, error);
            if (fromRoot) {
                folders.resize(1);
                reached = "/";
            }
            continue;
        }
        if (!walk.Done()) {
            if (!S_ISDIR(status.st_mode))
                return Refuse(distrust, where, "is not a folder", EACCES);
            folders.push_back(std::move(entry));
            reached = where;
            continue;
        }
        if (!S_ISREG(status.st_mode))
            return Refuse(distrust, where, "is not a regular file", EACCES);
        file = OpenAt(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
        struct stat opened {};
        if (!file || fstat(file.get(), &opened) != 0 || opened.st_ino != status.st_ino ||
            opened.st_dev != status.st_dev) {
            const int error = file ? EAGAIN : errno;  // replaced meanwhile, by root or this user
            file.reset();
            return RefuseForError(distrust, where, error);
        }
        return 0;
    }
    return Refuse(distrust, path, "is not the path of a file", EINVAL);
}

namespace {

// Waits while the futex word `word` holds `value`.
void AwaitChange(const int& word, int value) {
    while (__atomic_load_n(&word, __ATOMIC_ACQUIRE) == value)
        syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}

void Change(int& word, int value) {
    __atomic_store_n(&word, value, __ATOMIC_RELEASE);
    syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

// A thread that holds back every signal and only waits to be let go, so that what the kernel signals to it
// reaches nobody. A process has one from its first lease until it ends; a copy of the process made by
// fork starts one of its own. Its words are futex words, not a mutex or a condition variable, so that a
// copy, which has none of the other threads, can set them free: it would otherwise inherit a lock held,
// or a wait counted, by a thread that it does not have.
class SignalSink {
public:
    SignalSink() {
        pthread_atfork(nullptr, nullptr, [] { s_lock = 0; });
    }
    SignalSink(const SignalSink&) = delete;
    SignalSink& operator=(const SignalSink&) = delete;

    // At the process's end the thread is let go, and no lease is given to it after.
    ~SignalSink() {
        lock();
        const pid_t process = std::exchange(m_process, kEnded);
        unlock();
        if (process == getpid()) {
            Change(m_leaving, 1);
            pthread_join(m_thread, nullptr);
        }
    }

    // The thread's id, once it runs; 0 with the reason in errno if there is none.
    pid_t Thread() {
        lock();
        pid_t id = 0;
        int error = ESRCH;
        if (m_process == getpid())
            id = m_id;
        else if (m_process != kEnded)
            id = start(error);
        unlock();
        if (id == 0)
            errno = error;
        return id;
    }

private:
    static constexpr size_t kStack = size_t{64} * 1024;
    static constexpr pid_t kEnded = -1;

    static void lock() {
        for (int free = 0;
             !__atomic_compare_exchange_n(&s_lock, &free, 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
             free = 0)
            AwaitChange(s_lock, 1);
    }
    static void unlock() { Change(s_lock, 0); }

    // Under the lock. A thread of the process that this one was copied from is not here.
    pid_t start(int& error) {
        m_id = 0;
        m_leaving = 0;
        pthread_attr_t small;
        pthread_attr_init(&small);
        pthread_attr_setstacksize(&small, kStack);
        {
            const ScopedSignalBlock holding;  // in the new thread, for good
            error = pthread_create(&m_thread, &small, &SignalSink::run, this);
        }
        pthread_attr_destroy(&small);
        if (error != 0)
            return 0;
        m_process = getpid();
        AwaitChange(m_id, 0);
        return m_id;
    }

    static void* run(void* argument) {
        auto* sink = static_cast<SignalSink*>(argument);
        pthread_setname_np(pthread_self(), "zp-lease-sink");
        Change(sink->m_id, gettid());
        AwaitChange(sink->m_leaving, 0);
        return nullptr;
    }

    static inline int s_lock = 0;  // 1 while the thread is started or let go, or its id read
    pthread_t m_thread{};
    pid_t m_process = 0;  // whose thread it is: 0 before the first, kEnded once let go
    int m_id = 0;         // the thread's, once it runs
    int m_leaving = 0;
};

SignalSink g_signalSink;

}  // namespace

int KeepWritersOff(int file) {
    struct stat status {};
    if (fstat(file, &status) != 0)
        return errno;
    // Without the right to a lease the kernel would only say so.
    if (geteuid() != 0 && status.st_uid != geteuid())
        return EACCES;

    const pid_t sink = g_signalSink.Thread();
    if (sink == 0)
        return errno;
    // The kernel makes whoever takes a lease the open file's owner for signals only if it has none yet.
    // The break comes as SIGIO, which the thread holds back; a signal set on the file before could be one
    // that nothing holds back, such as SIGKILL.
    const f_owner_ex owner{F_OWNER_TID, sink};
    if (fcntl(file, F_SETOWN_EX, &owner) != 0 || fcntl(file, F_SETSIG, 0) != 0)
        return errno;
    if (fcntl(file, F_SETLEASE, F_RDLCK) != 0)
        return errno == EAGAIN ? EBUSY : errno;
    f_owner_ex signalled{};
    if (fcntl(file, F_GETOWN_EX, &signalled) != 0 || signalled.type != F_OWNER_TID || signalled.pid != sink) {
        // A kernel that made the process the owner after all: the lease goes at once, and only a writer
        // who came meanwhile could have signalled the process.
        fcntl(file, F_SETLEASE, F_UNLCK);
        return ENOTSUP;
    }
    return WritersKeptOff(file) ? 0 : EBUSY;
}

bool WritersKeptOff(int file) noexcept {
    return fcntl(file, F_GETLEASE) == F_RDLCK;
}

}  // namespace zp
