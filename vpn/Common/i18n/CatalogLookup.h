// Message domains, the folders that they are bound to, and the search for a translation in them.
//
// Some of these functions have namesakes in the C library. They share nothing with them: a host's own
// gettext calls and ours never reach each other.
//
// The state is process-wide and has no lock. MsgCatalog holds its own around every call.
#pragma once

namespace zp::intl {

// Categories are numbered from 1 (LC_COLLATE) to 6 (LC_MESSAGES), whatever <locale.h> says.
inline constexpr int kMessagesCategory = 6;

// Binds a domain to an absolute folder; its next lookup loads the catalog anew. Both texts must be
// shorter than 1,024 characters. Returns `domain`, or null if nothing was bound.
const char* bindtextdomain(const char* domain, const char* directory);

// Selects the current domain and returns it. Null changes nothing, and an empty text selects "messages".
const char* textdomain(const char* domain);

// Translates `id` if n is 1, else `pluralId`, from <folder>/<locale>/<category>/<domain>.mo. Without a
// translation the result is that id. A null domain is the current one. `locale` is one name or a list
// such as "fr:de"; if none of them has a catalog, the first one's language is tried ("de" for "de-ch").
//
// Once a domain has loaded a catalog, it answers from that one for every locale that has a file, until it
// is bound again or unmapped. A translation is valid until then.
const char* qro_dcngettext(const char* domain, const char* id, const char* pluralId, unsigned long n,
                           int category, const char* locale);

// Returns `id`; nothing is looked up.
const char* qro_gettext(const char* id);

void unmapdb(const char* domain);

// The character set of the catalog that the current domain loaded last, or an empty text.
const char* getCharset();

// A lookup looks at the folders only when its search may find something else than the last one with the
// same domain, category and locale did. To tell, it asks the kernel whether anything on the way to the
// paths tried has changed. While a snapshot lives, it asks only once, so that the lookups of one
// translation take the folders as they were at its start.
class FolderSnapshot {
public:
    FolderSnapshot();
    ~FolderSnapshot();
    FolderSnapshot(const FolderSnapshot&) = delete;
    FolderSnapshot& operator=(const FolderSnapshot&) = delete;
};

}  // namespace zp::intl
