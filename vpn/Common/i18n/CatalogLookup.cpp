#include "vpn/Common/i18n/CatalogLookup.h"

#include <sys/stat.h>

#include <cstring>
#include <iterator>
#include <memory>
#include <new>

#include "vpn/Common/Utility/SafeStrings.h"
#include "vpn/Common/i18n/MoFile.h"

namespace zp::intl {
namespace {

// Of every domain, folder, locale list and path, with the terminator.
constexpr size_t kTextSize = 1024;

constexpr const char* kCategoryNames[] = {"LC_COLLATE", "LC_CTYPE", "LC_MONETARY",
                                          "LC_NUMERIC", "LC_TIME",  "LC_MESSAGES"};

struct Binding {
    char domain[kTextSize] = "";
    char path[kTextSize] = "";
    std::unique_ptr<MoFile> catalog{};
    // A catalog outlives the rebinding of its domain, but answers no more lookups.
    bool rebound = false;
    std::unique_ptr<Binding> next{};

    bool IsLoaded() const { return catalog && !rebound; }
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
// afterwards it ends with its first locale.
bool lookup_mofile(char* lpath, const char* categoryName, Binding& binding) {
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

bool Search(Binding& binding, const char* categoryName, const char* locale) {
    if (!Fits(locale))
        return false;
    char lpath[kTextSize];
    safe_strlcpyA(lpath, locale, sizeof lpath);

    if (!lookup_mofile(lpath, categoryName, binding)) {
        char* region = std::strchr(lpath, '-');
        if (!region)
            return false;
        *region = '\0';
        if (!lookup_mofile(lpath, categoryName, binding))
            return false;
    }

    s_lastSearch.odomainname = binding.domain;
    s_lastSearch.ocname = categoryName;
    safe_strlcpyA(s_lastSearch.olpath, lpath, kTextSize);
    return true;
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
    if (!binding || !(IsLastSearch(*binding, categoryName, locale) || Search(*binding, categoryName, locale)))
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

const char* getCharset() {
    const Binding* binding = FindBinding(__current_domainname);
    return binding && binding->catalog ? binding->catalog->charset().c_str() : "";
}

}  // namespace zp::intl
