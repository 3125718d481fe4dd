#include <fcntl.h>
#include <linux/futex.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <filesystem>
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

// Where the child stands, in a word that the kernel sets to 0 as the child ends, however it ends.
constexpr int kAsked = 1;
constexpr int kAnswered = 2;

}  // namespace

struct LeaseTaker::Workspace {
    alignas(16) char stack[kBorrowingChildStack];
    int file = -1;
    int error = EIO;
    int state = kAsked;  // a futex word, of type pid_t for the kernel
};

namespace {

// Runs in the child and tells the error in its exit status too. It makes plain system calls only, so that
// nothing of the caller's, a sanitizer's state included, is touched. A child that shares memory borrows
// the caller's thread, errno included, while the caller waits for the answer; once the answer is given
// the caller goes on, so from there the child makes only calls that cannot fail.
__attribute__((no_sanitize("address", "thread", "undefined"))) int TakeLease(void* argument) {
    auto* workspace = static_cast<LeaseTaker::Workspace*>(argument);
    workspace->error = syscall(SYS_fcntl, workspace->file, F_SETLEASE, F_RDLCK) == 0 ? 0 : errno;
    __atomic_store_n(&workspace->state, kAnswered, __ATOMIC_RELEASE);
    syscall(SYS_futex, &workspace->state, FUTEX_WAKE, 1, nullptr, nullptr, 0);
    syscall(SYS_exit_group, workspace->error);
    return 0;
}

// A child that borrows all that the process has and tells nobody of its end, so that a host that reaps
// its children does not see it. Returns once it has answered, or ended without answering; it ends on its
// own, and `process` is its handle, through which it is reaped.
int StartSharingTaker(LeaseTaker::Workspace& workspace, UniqueFd& process) {
    constexpr int kShareAll = CLONE_VM | CLONE_FILES | CLONE_FS | CLONE_SIGHAND | CLONE_SYSVSEM | CLONE_IO |
                              CLONE_PIDFD | CLONE_CHILD_CLEARTID;
    const ScopedSignalBlock waiting;  // while the child uses errno, nor may a handler here
    int handle = -1;
    if (clone(TakeLease, workspace.stack + sizeof workspace.stack, kShareAll, &workspace, &handle, nullptr,
              &workspace.state) < 0)
        return errno;
    process.reset(handle);
    // Nothing here sets errno before the answer: the word can have changed only once it is given.
    while (__atomic_load_n(&workspace.state, __ATOMIC_ACQUIRE) == kAsked)
        syscall(SYS_futex, &workspace.state, FUTEX_WAIT, kAsked, nullptr, nullptr, 0);
    return 0;
}

// A copy of the process, which tells nobody of its end either. Returns once it has ended.
int RunCopiedTaker(LeaseTaker::Workspace& workspace) {
    pid_t taker = -1;
    {
        const ScopedSignalBlock waiting;
        if ((taker = fork()) == 0)
            TakeLease(&workspace);
    }
    if (taker < 0)
        return errno;
    int status = 0;
    if (RetryOnInterrupt([&] { return waitpid(taker, &status, 0); }) == taker && WIFEXITED(status))
        workspace.error = WEXITSTATUS(status);
    return 0;
}

}  // namespace

LeaseTaker::LeaseTaker() = default;

LeaseTaker::LeaseTaker(LeaseTaker&& other) noexcept
    : m_process(std::move(other.m_process)), m_workspace(std::move(other.m_workspace)) {}

LeaseTaker& LeaseTaker::operator=(LeaseTaker&& other) noexcept {
    if (this != &other) {
        reap();
        m_process = std::move(other.m_process);
        m_workspace = std::move(other.m_workspace);
    }
    return *this;
}

LeaseTaker::~LeaseTaker() {
    reap();
}

// The child has answered and is ending, if it has not ended already. Its stack is freed only once it is
// known to have ended; a host that reaps every child may have reaped it first.
void LeaseTaker::reap() noexcept {
    if (m_process) {
        siginfo_t ending{};
        const int reaped =
            RetryOnInterrupt([&] { return waitid(P_PIDFD, m_process.get(), &ending, WEXITED | __WCLONE); });
        if (reaped != 0 && errno != ECHILD)
            static_cast<void>(m_workspace.release());  // it may still use its stack
        m_process.reset();
    }
    m_workspace.reset();
}

int KeepWritersOff(int file, LeaseTaker& taker) {
    taker = {};
    struct stat status {};
    if (fstat(file, &status) != 0)
        return errno;
    // Without the right to a lease the child would only be told so.
    if (geteuid() != 0 && status.st_uid != geteuid())
        return EACCES;

    // Default-initialised, so that the child's stack is not zeroed first.
    // NOLINTNEXTLINE(modernize-make-unique)
    std::unique_ptr<LeaseTaker::Workspace> workspace(new LeaseTaker::Workspace);
    workspace->file = file;
    const int error =
        kChildrenShareMemory ? StartSharingTaker(*workspace, taker.m_process) : RunCopiedTaker(*workspace);
    const int answer = workspace->error;
    taker.m_workspace = std::move(workspace);
    if (error != 0)
        return error;
    if (WritersKeptOff(file))
        return 0;
    // A lease not held is a writer's doing unless the child said otherwise.
    return answer == EAGAIN || answer == 0 || answer == EIO ? EBUSY : answer;
}

int KeepWritersOff(int file) {
    LeaseTaker taker;
    return KeepWritersOff(file, taker);
}

bool WritersKeptOff(int file) noexcept {
    return fcntl(file, F_GETLEASE) == F_RDLCK;
}

}  // namespace zp
