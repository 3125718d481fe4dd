#include "vpn/Common/i18n/CatalogLookup.h"

#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <string_view>

#include <zp/SystemCalls.h>
#include <zp/UniqueFd.h>

#include "vpn/Common/Utility/SafeStrings.h"
#include "vpn/Common/i18n/MoFile.h"

namespace zp::intl {
namespace {

// Of every domain, folder, locale list and path, with the terminator.
constexpr size_t kTextSize = 1024;

constexpr const char* kCategoryNames[] = {"LC_COLLATE", "LC_CTYPE", "LC_MONETARY",
                                          "LC_NUMERIC", "LC_TIME",  "LC_MESSAGES"};

// What a search of a binding found, kept for as long as nothing that it looked at changes.
struct Outcome {
    bool known = false;
    const char* categoryName = nullptr;  // one of kCategoryNames
    char locale[kTextSize] = "";         // as the caller gave it
    bool found = false;
    char searched[kTextSize] = "";  // the locale as the search left it
    uint64_t changes = 0;           // FolderWatch::Changes() before the search
};

struct Binding {
    char domain[kTextSize] = "";
    char path[kTextSize] = "";
    std::unique_ptr<MoFile> catalog{};
    // A catalog outlives the rebinding of its domain, but answers no more lookups.
    bool rebound = false;
    Outcome last{};
    std::unique_ptr<Binding> next{};

    bool IsLoaded() const { return catalog && !rebound; }
};

// Tells, without a system call of its own for each lookup, whether anything that the searches looked at
// may have changed: every folder on the way to each path that a search tried is watched for its next
// name on that way. Any change to those names, and anything the kernel cannot account for, counts.
//
// The kernel queues a change before the call that made it returns, so the next look at the queue sees
// it. A path that leads through a symbolic link, or more folders than the watch will hold, is not
// watched: a search that tried one is not kept.
class FolderWatch {
public:
    uint64_t Changes() const { return m_changes; }

    // Takes in the changes queued so far.
    void Look() {
        if (!m_queue)
            return;
        alignas(inotify_event) char events[kEventsSize];
        for (int reads = 0; reads < kMostReads; ++reads) {
            const ssize_t size = RetryOnInterrupt([&] { return read(m_queue.get(), events, sizeof events); });
            if (size < 0 && errno == EAGAIN)
                return;
            if (size <= 0 || Concerns(events, static_cast<size_t>(size)))
                break;
        }
        // A folder so busy that the queue never empties is taken to have changed.
        Forget();
    }

    // Watches every folder on the way to the absolute `path`, as far as they exist. False if it cannot,
    // or if a name on the way is empty, a dot or a symbolic link.
    bool Watch(const char* path) {
        if (!m_queue && !Start())
            return false;
        try {
            std::string folder = "/";
            for (const char* name = path + 1;;) {
                const char* end = std::strchr(name, '/');
                const std::string next(name, end ? end - name : std::strlen(name));
                const uint32_t changes = end ? kNameChanges : kNameChanges | kContentChanges;
                if (next.empty() || next == "." || next == ".." || !Watch(folder, next, changes))
                    return false;
                folder += (folder.size() > 1 ? "/" : "") + next;
                struct stat status {};
                if (lstat(folder.c_str(), &status) != 0)
                    return errno == ENOENT || errno == ENOTDIR;
                if (S_ISLNK(status.st_mode))
                    return false;
                if (!end)
                    return true;
                name = end + 1;
            }
        } catch (const std::bad_alloc&) {
            return false;
        }
    }

    // In a child of fork the queue is the parent's too, and a look here would take the parent's changes.
    void Abandon() {
        m_queue.reset();
        m_names.clear();
        m_folders.clear();
        ++m_changes;
        m_started = true;
    }

private:
    static constexpr size_t kEventsSize = 4096;
    static constexpr int kMostReads = 8;
    static constexpr size_t kMostFolders = 256;
    // A name that comes, goes or changes its owner or mode; and, for the file itself, a change of its bytes.
    static constexpr uint32_t kNameChanges = IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
    static constexpr uint32_t kContentChanges = IN_CLOSE_WRITE | IN_MODIFY;
    static constexpr uint32_t kLostTrack =
        IN_DELETE_SELF | IN_IGNORED | IN_MOVE_SELF | IN_Q_OVERFLOW | IN_UNMOUNT;

    bool Start() {
        if (m_started)
            return false;
        m_started = true;
        if (pthread_atfork(nullptr, nullptr, AbandonInChild) != 0)
            return false;
        m_queue.reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        return static_cast<bool>(m_queue);
    }

    static void AbandonInChild();

    bool Watch(const std::string& folder, const std::string& name, uint32_t changes) {
        const auto known = m_folders.find(folder);
        Folder watched = known == m_folders.end() ? Folder{} : known->second;
        if ((watched.changes & changes) != changes) {
            if (known == m_folders.end() && m_folders.size() >= kMostFolders)
                return false;
            // Added to what the folder is watched for already, since watches of one folder are one.
            const int watch = inotify_add_watch(
                m_queue.get(), folder.c_str(),
                changes | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_MASK_ADD);
            if (watch < 0)
                return errno == ENOENT || errno == ENOTDIR;
            watched = {watch, watched.changes | changes};
            m_folders[folder] = watched;
        }
        m_names[watched.watch].insert(name);
        return true;
    }

    bool Concerns(const char* events, size_t size) const {
        for (size_t at = 0; at + sizeof(inotify_event) <= size;) {
            inotify_event event{};
            std::memcpy(&event, events + at, sizeof event);
            if ((event.mask & kLostTrack) != 0)
                return true;
            const auto names = m_names.find(event.wd);
            const char* name = events + at + sizeof event;
            if (event.len > 0 && names != m_names.end() &&
                names->second.count(std::string_view(name, strnlen(name, event.len))) != 0)
                return true;
            at += sizeof event + event.len;
        }
        return false;
    }

    // Counts a change, and starts again with nothing watched.
    void Forget() {
        m_queue.reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        m_names.clear();
        m_folders.clear();
        ++m_changes;
    }

    struct Folder {
        int watch = -1;
        uint32_t changes = 0;  // what it is watched for
    };

    UniqueFd m_queue;
    bool m_started = false;
    uint64_t m_changes = 0;
    std::map<std::string, Folder> m_folders;
    // For each watch, the names in its folder that lie on the way to a path tried.
    std::map<int, std::set<std::string, std::less<>>> m_names;
};

// The last search that found a catalog. Repeating it needs no look at the folders.
struct LastSearch {
    const char* odomainname = nullptr;  // a binding's own text, so the addresses can be compared
    const char* ocname = nullptr;       // likewise one of kCategoryNames
    char olpath[kTextSize] = "";
};

// All of these are constant-initialised. A binding lives until the library is unloaded.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): the interface's customary names
Binding __default_binding{"messages", "/usr/share/locale"};
std::unique_ptr<Binding> __bindings;
char __current_domainname[kTextSize] = "messages";
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
LastSearch s_lastSearch;
// Whether the folders have been looked at since the FolderSnapshot began; never outside one.
int s_snapshots = 0;
bool s_lookedInSnapshot = false;

// Made on first use and never destroyed, as the bindings, so that a lookup at exit still finds it.
FolderWatch& Folders() {
    alignas(FolderWatch) static unsigned char storage[sizeof(FolderWatch)];
    static FolderWatch* const folders = new (storage) FolderWatch;
    return *folders;
}

void FolderWatch::AbandonInChild() {
    Folders().Abandon();
}

bool Equal(const char* a, const char* b) {
    return std::strcmp(a, b) == 0;
}

bool Fits(const char* text) {
    return text && safe_strnlenA(text, kTextSize) < kTextSize;
}

const char* CategoryName(int category) {
    const bool known = category >= 1 && category <= static_cast<int>(std::size(kCategoryNames));
    return known ? kCategoryNames[category - 1] : nullptr;
}

Binding* FindBinding(const char* domain) {
    for (Binding* binding = __bindings.get(); binding; binding = binding->next.get()) {
        if (Equal(binding->domain, domain))
            return binding;
    }
    return Equal(__default_binding.domain, domain) ? &__default_binding : nullptr;
}

Binding* AddBinding(const char* domain) {
    std::unique_ptr<Binding> binding(new (std::nothrow) Binding);
    if (!binding)
        return nullptr;
    safe_strlcpyA(binding->domain, domain, kTextSize);
    binding->next = std::move(__bindings);
    __bindings = std::move(binding);
    return __bindings.get();
}

void unmapit(Binding& binding) {
    binding.catalog.reset();
    binding.rebound = false;
    binding.last.known = false;
}

// Unlike fileExists it logs nothing: most places that a search tries hold no catalog.
bool IsRegularFile(const char* path) {
    struct stat status {};
    return stat(path, &status) == 0 && S_ISREG(status.st_mode);
}

// The locale comes from the environment, and must not lead out of the domain's folder.
bool StaysInFolder(const char* locale) {
    return !std::strchr(locale, '/') && !Equal(locale, "..");
}

// Leaves the binding loaded if a locale of the list has a catalog. The list is split in place, so that
// afterwards it ends with its first locale. `watched` becomes false if a path tried could not be watched.
bool lookup_mofile(char* lpath, const char* categoryName, Binding& binding, bool& watched) {
    if (std::strchr(binding.domain, '/'))
        return false;

    char* rest = nullptr;
    for (char* locale = strtok_r(lpath, ":", &rest); locale; locale = strtok_r(nullptr, ":", &rest)) {
        if (Equal(locale, "C") || Equal(locale, "POSIX"))
            return false;
        if (!StaysInFolder(locale))
            continue;

        char path[kTextSize];
        safe_snprintfA(path, sizeof path, "%s/%s/%s/%s.mo", binding.path, locale, categoryName,
                       binding.domain);
        // Watched first, so that whatever changes after this look is seen.
        watched = watched && Folders().Watch(path);
        if (!IsRegularFile(path))
            continue;
        if (!binding.IsLoaded()) {
            unmapit(binding);
            binding.catalog = MoFile::Open(path);
        }
        if (binding.IsLoaded())
            return true;
    }
    return false;
}

bool IsLastSearch(const Binding& binding, const char* categoryName, const char* locale) {
    return s_lastSearch.odomainname == binding.domain && s_lastSearch.ocname == categoryName &&
           Equal(s_lastSearch.olpath, locale) && binding.IsLoaded();
}

void BecomeLastSearch(const Binding& binding, const char* categoryName, const char* lpath) {
    s_lastSearch.odomainname = binding.domain;
    s_lastSearch.ocname = categoryName;
    safe_strlcpyA(s_lastSearch.olpath, lpath, kTextSize);
}

bool Search(Binding& binding, const char* categoryName, const char* locale, bool& watched) {
    if (!Fits(locale))
        return false;
    char lpath[kTextSize];
    safe_strlcpyA(lpath, locale, sizeof lpath);

    if (!lookup_mofile(lpath, categoryName, binding, watched)) {
        char* region = std::strchr(lpath, '-');
        if (!region)
            return false;
        *region = '\0';
        if (!lookup_mofile(lpath, categoryName, binding, watched))
            return false;
    }
    BecomeLastSearch(binding, categoryName, lpath);
    return true;
}

// The changes since the snapshot began, or, outside one, since now.
uint64_t CurrentChanges() {
    if (!s_lookedInSnapshot) {
        Folders().Look();
        s_lookedInSnapshot = s_snapshots > 0;
    }
    return Folders().Changes();
}

bool IsKnown(const Outcome& last, const Binding& binding, const char* categoryName, const char* locale) {
    return last.known && last.categoryName == categoryName && Equal(last.locale, locale) &&
           (!last.found || binding.IsLoaded()) && last.changes == CurrentChanges();
}

// What the search would find now: what it found last time, if nothing it looked at has changed since.
bool SearchUnlessKnown(Binding& binding, const char* categoryName, const char* locale) {
    Outcome& last = binding.last;
    if (Fits(locale) && IsKnown(last, binding, categoryName, locale)) {
        if (last.found)
            BecomeLastSearch(binding, categoryName, last.searched);
        return last.found;
    }

    last.known = false;
    const uint64_t changes = CurrentChanges();
    bool watched = true;
    const bool found = Search(binding, categoryName, locale, watched);
    if (watched && Fits(locale)) {
        last.categoryName = categoryName;
        safe_strlcpyA(last.locale, locale, kTextSize);
        last.found = found;
        if (found)
            safe_strlcpyA(last.searched, s_lastSearch.olpath, kTextSize);
        last.changes = changes;
        last.known = true;
    }
    return found;
}

}  // namespace

const char* bindtextdomain(const char* domain, const char* directory) {
    if (!Fits(domain) || domain[0] == '\0' || !Fits(directory) || directory[0] != '/')
        return nullptr;

    Binding* binding = FindBinding(domain);
    if (!binding)
        binding = AddBinding(domain);
    if (!binding)
        return nullptr;
    safe_strlcpyA(binding->path, directory, kTextSize);
    binding->rebound = true;
    binding->last.known = false;
    return domain;
}

const char* textdomain(const char* domain) {
    if (domain)
        safe_strlcpyA(__current_domainname, domain[0] ? domain : __default_binding.domain, kTextSize);
    return __current_domainname;
}

const char* qro_dcngettext(const char* domain, const char* id, const char* pluralId, unsigned long n,
                           int category, const char* locale) {
    const char* message = n == 1 ? id : pluralId;
    const char* categoryName = CategoryName(category);
    if (!message || !categoryName || !locale)
        return message;

    Binding* binding = FindBinding(domain ? domain : __current_domainname);
    if (!binding ||
        !(IsLastSearch(*binding, categoryName, locale) || SearchUnlessKnown(*binding, categoryName, locale)))
        return message;
    const char* translation = binding->catalog->lookup(message);
    return translation ? translation : message;
}

const char* qro_gettext(const char* id) {
    return id;
}

void unmapdb(const char* domain) {
    if (Binding* binding = domain ? FindBinding(domain) : nullptr)
        unmapit(*binding);
}

FolderSnapshot::FolderSnapshot() {
    ++s_snapshots;
}

FolderSnapshot::~FolderSnapshot() {
    if (--s_snapshots == 0)
        s_lookedInSnapshot = false;
}

const char* getCharset() {
    const Binding* binding = FindBinding(__current_domainname);
    return binding && binding->catalog ? binding->catalog->charset().c_str() : "";
}

}  // namespace zp::intl
