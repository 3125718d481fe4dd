/*
 * Chooses the message catalogs and the language, and hands out translated texts. The first message
 * triggers initialization if nobody has done it: policy decides whether a default catalog backs up
 * the product's, both are bound to their folders, and the language is stored. Each message is then
 * looked up in the current domain and, if it comes back untranslated, in the default one. The
 * state is static and shared by all threads; public calls nest while holding its lock, so that
 * lock must allow the same thread to take it again.
 */
#include "vpn/Common/i18n/MsgCatalog.h"

#include <algorithm>
#include <clocale>
#include <cstring>

#include "vpn/Common/Logging/Log.h"
#include "vpn/Common/Utility/CoreFoundationUtils.h"
#include "vpn/Common/Utility/EnvVar.h"
#include "vpn/Common/Utility/StoragePath.h"
#include "vpn/Common/Utility/StringUtils.h"
#include "vpn/Common/Xml/XmlLocalZPPolMgr.h"
#include "vpn/Common/i18n/CatalogLookup.h"
#include "vpn/include/InstanceSmartPtr.h"

namespace {

namespace intl = zp::intl;

constexpr char kProductCatalog[] = "Zephyrane";
constexpr char kDefaultCatalog[] = "OrvantaDefault";
constexpr char kCatalogFolder[] = "l10n";

// The sizes leave out the terminator: 5 here and 8 below.
constexpr size_t kShortestChineseCode = sizeof "zh-cn" - 1;
constexpr size_t kShortestChineseCodeToCut = sizeof "zh-hk-xx" - 1;

// Chinese is told apart by its script, traditional or simplified, rather than by its country.
const char* ChineseCodeFor(const std::string& lang) {
    // "zh-Hant-HK" has 10 characters, so "hant-hk" is cut to "hant" and gives "zh-tw". "zh-hant"
    // has 7 and needs no cut. A subtag that is not listed as traditional gives "zh-cn".
    std::string subtag = CStringUtils::toLower(lang.substr(lang.find('-') + 1));
    if (lang.size() >= kShortestChineseCodeToCut)
        subtag = subtag.substr(0, subtag.find('-'));
    const bool traditional = subtag == "tw" || subtag == "mo" || subtag == "hk" || subtag == "hant";
    return traditional ? "zh-tw" : "zh-cn";
}

// An exact match wins even after a candidate was found, so the loop goes on. Otherwise the first
// code that begins with the primary language is taken: for "de-ch", the list "de", "de-at" gives
// "de". No match gives an empty text.
std::string ClosestCode(const std::vector<std::string>& shortestFirst, const std::string& lang,
                        const std::string& primary) {
    const std::string* candidate = nullptr;
    for (const std::string& code : shortestFirst) {
        if (code == lang)
            return code;
        if (candidate || code.compare(0, primary.size(), primary) != 0)
            continue;
        if (primary == "zh" && lang.size() >= kShortestChineseCode)
            return ChineseCodeFor(lang);
        candidate = &code;
    }
    return candidate ? *candidate : std::string();
}

}  // namespace

CManualLock MsgCatalog::sm_bigGettextLock;
// The name that setCatalog bound last. While it stays the same, setCatalog binds nothing again.
std::string MsgCatalog::sm_strCurrentCatalog;
std::string MsgCatalog::sm_strCurrentLocale;
std::string MsgCatalog::sm_tstrLocalizationPath;
bool MsgCatalog::sm_bInitialized = false;
bool MsgCatalog::sm_bBypassdefaultlocalization = false;
void* MsgCatalog::sm_pLocalizationData = nullptr;
int MsgCatalog::sm_iLocalizationDataLength = 0;

MsgCatalog::MsgCatalog() = default;

MsgCatalog::~MsgCatalog() = default;

void MsgCatalog::initMsgCatalog(const std::string& locale) {
    const zp::ScopedLock lock(sm_bigGettextLock);
    if (EnvVar::Get("QRO_BYPASS_LOCALIZATION") == "true") {
        LOG_NOTE("Bypassing localization.");
        // Set here too, or getMessage would come back to this method for every message.
        sm_bInitialized = true;
        return;
    }

    const CInstanceSmartPtr<XmlLocalZPPolMgr> policy(XmlLocalZPPolMgr::acquireInstance());
    if (policy) {
        sm_bBypassdefaultlocalization = policy->GetLocalPolicyInfo().BypassDefaultLocalization();
        LOG_NOTE("Bypass Default Localization is set to %s",
                 sm_bBypassdefaultlocalization ? "true" : "false");
    } else {
        LOG_ERROR("Failed to get a XmlLocalZPPolMgr instance");
    }
    // An empty default name makes setCatalog bind the product's catalog alone.
    init(kProductCatalog, policy && sm_bBypassdefaultlocalization ? "" : kDefaultCatalog, locale);
}

void MsgCatalog::init(const std::string& catalog, const std::string& defaultCatalog, std::string locale) {
    const zp::ScopedLock lock(sm_bigGettextLock);
    if (locale.empty())
        getLangCode(locale);
    // Set whatever setCatalog returns, so a failure is logged once instead of being retried with
    // each message.
    sm_bInitialized = true;
    if (!setCatalog(catalog, defaultCatalog))
        LOG_ERROR("Error setting the translation catalog %s.", catalog.c_str());
    // Stored even if the catalog was already current, since setCatalog then returns early and only
    // the language may have changed.
    sm_strCurrentLocale = std::move(locale);
    LOG_NOTE("initialized catalog: %s with locale: %s", sm_strCurrentCatalog.c_str(),
             sm_strCurrentLocale.c_str());
}

bool MsgCatalog::setCatalog(const std::string& catalog, const std::string& defaultCatalog) {
    const zp::ScopedLock lock(sm_bigGettextLock);
    if (catalog == sm_strCurrentCatalog)
        return true;
    sm_strCurrentCatalog = catalog;
    // This changes the locale of the whole process, not just of this class.
    std::setlocale(LC_ALL, "");

    // A catalog that cannot be bound just translates nothing.
    std::string folder;
    getLocalizationPath(folder);
    intl::bindtextdomain(catalog.c_str(), folder.c_str());
    intl::textdomain(catalog.c_str());
    if (!defaultCatalog.empty()) {
        getEmbeddedLocalizationPath(folder);
        intl::bindtextdomain(defaultCatalog.c_str(), folder.c_str());
    }

    if (*intl::getCharset() == '\0')
        intl::qro_gettext("DummyMessageToForceMessageCatSetup");
    const std::string charset = intl::getCharset();
    // No character set is not a failure: a catalog is loaded by a lookup, so none may be known
    // yet.
    if (charset.empty())
        return true;
    // Texts are passed on unconverted, so callers would get bytes in whatever other encoding the
    // catalog names.
    if (charset != "utf-8")
        return FAIL_WITH(false, "The specified character set <%s> is unsupported.", charset.c_str());
    LOG_NOTE("The character set is utf-8.");
    return true;
}

// Forgets the name so that the next setCatalog binds the folders again, for instance after
// setLocalizationPath. The class still counts as initialized, so getMessage will not do this by
// itself; call init or initMsgCatalog afterwards.
void MsgCatalog::initCatalog() {
    const zp::ScopedLock lock(sm_bigGettextLock);
    sm_strCurrentCatalog.clear();
}

void MsgCatalog::unmap() {
    const zp::ScopedLock lock(sm_bigGettextLock);
    intl::unmapdb(kProductCatalog);
}

void MsgCatalog::getMessage(const char* msgid, std::string& out) {
    getMessage(msgid, msgid, 1, out);
}

// With n = 1 the singular id is looked up, with 0 or 5 the plural one, as an id of its own. If no
// catalog has it, the id itself is the result.
void MsgCatalog::getMessage(const char* msgid, const char* msgidPlural, unsigned int n, std::string& out) {
    if (!msgid || !msgidPlural) {
        LOG_ERROR("Error getting the translated message. NULL pointer.");
        out.clear();
        return;
    }
    // A .mo catalog keeps its header under the empty id, and that must not show up as a message.
    if (*msgid == '\0' || *msgidPlural == '\0') {
        out.clear();
        return;
    }

    const zp::ScopedLock lock(sm_bigGettextLock);
    if (!sm_bInitialized)
        initMsgCatalog({});

    // Read after the initialization, which replaces this string. The lock keeps the pointer valid
    // during the lookups.
    const char* locale = sm_strCurrentLocale.c_str();
    const intl::FolderSnapshot folders;
    const auto translateIn = [&](const char* domain) {
        return intl::qro_dcngettext(domain, msgid, msgidPlural, n, intl::kMessagesCategory, locale);
    };
    const char* text = translateIn(nullptr);
    // A missing translation is recognized by its text, so one that equals its id, such as "OK",
    // also goes on to the default catalog.
    if (!sm_bBypassdefaultlocalization && std::strcmp(text, n == 1 ? msgid : msgidPlural) == 0)
        text = translateIn(kDefaultCatalog);
    // Copied under the lock: another thread may unmap the file as soon as it is released.
    out = text;
}

// Works on copies, because the list gets sorted and an empty language is filled in. An empty list
// returns 0 and leaves the output as it was. A code without a hyphen is an error with an empty
// output, and 0 with an empty output means that nothing matched.
long MsgCatalog::GetLangCodeFromSupportedLangs(std::vector<std::string> supported, std::string& out,
                                               std::string lang) {
    if (supported.empty())
        return 0;
    out.clear();
    if (lang.empty())
        getLangCode(lang);
    if (lang.empty())
        return LOG_FAILURE("MsgCatalog::GetLangCode", GLOBAL_ERROR_UNEXPECTED);
    const size_t hyphen = lang.find('-');
    if (hyphen == std::string::npos)
        return GLOBAL_ERROR_UNEXPECTED;

    // Stable, so the caller's order decides between codes of equal length: for "pt-ao", the list
    // "pt-pt", "pt-br" gives "pt-pt".
    std::stable_sort(supported.begin(), supported.end(), sortLangCodeByLength);
    out = ClosestCode(supported, lang, lang.substr(0, hyphen));
    return 0;
}

// A failure is only logged; callers have to look at the code itself.
void MsgCatalog::getLangCode(std::string& code) {
    if (const long result = CoreFoundationUtils::GetLangCode(code))
        LOG_FAILURE("CoreFoundationUtils::GetLangCode", result);
}

void MsgCatalog::setLocalizationPath(const std::string& path) {
    const zp::ScopedLock lock(sm_bigGettextLock);
    sm_tstrLocalizationPath = path;
}

// Works from the next message on without binding anything, as each lookup is given the locale.
// Call it after the initialization, which stores its own choice over this one.
void MsgCatalog::setCurrentLocale(const std::string& locale) {
    const zp::ScopedLock lock(sm_bigGettextLock);
    sm_strCurrentLocale = locale;
}

void MsgCatalog::getLocalizationPath(std::string& path) {
    const zp::ScopedLock lock(sm_bigGettextLock);
    path.clear();
    const CInstanceSmartPtr<CStoragePath> paths(CStoragePath::acquireInstance());
    if (!paths) {
        LOG_FAILURE("CInstanceSmartPtr<StoragePath>", CSTORAGEPATH_ERROR_NO_INSTANCE);
        return;
    }
    // No separator is added, so the path must end with one: "/opt/app/" gives "/opt/app/l10n", but
    // "/opt/app" gives "/opt/appl10n".
    path =
        (sm_tstrLocalizationPath.empty() ? paths->GetMainPath() : sm_tstrLocalizationPath) + kCatalogFolder;
}

// Ignores the path set by setLocalizationPath and reads no shared field, so it takes no lock.
void MsgCatalog::getEmbeddedLocalizationPath(std::string& path) {
    path.clear();
    const CInstanceSmartPtr<CStoragePath> paths(CStoragePath::acquireInstance());
    if (!paths) {
        LOG_FAILURE("CInstanceSmartPtr<StoragePath>", CSTORAGEPATH_ERROR_NO_INSTANCE);
        return;
    }
    path = paths->GetUIResourcesPath() + kCatalogFolder;
}

// Keeps the bare pointer; replacing it frees nothing.
void MsgCatalog::setLocalizationDataPtr(void* data) {
    const zp::ScopedLock lock(sm_bigGettextLock);
    sm_pLocalizationData = data;
}

void* MsgCatalog::getLocalizationDataPtr() {
    const zp::ScopedLock lock(sm_bigGettextLock);
    return sm_pLocalizationData;
}

void MsgCatalog::setLocalizationDataLength(int length) {
    const zp::ScopedLock lock(sm_bigGettextLock);
    sm_iLocalizationDataLength = length;
}

int MsgCatalog::getLocalizationDataLength() {
    const zp::ScopedLock lock(sm_bigGettextLock);
    return sm_iLocalizationDataLength;
}

// Equal lengths must compare as false, as the sort requires a strict order.
bool sortLangCodeByLength(const std::string& a, const std::string& b) {
    return a.size() < b.size();
}
