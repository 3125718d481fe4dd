#pragma once

#include <string>
#include <vector>

#include <zp/Export.h>

#include "vpn/Common/IPC/ManualLock.h"
#include "vpn/Common/i18n/MsgWithArg.h"

// Translates English texts, from the product's catalog first and the default catalog second. The English
// text is the message id, and the answer whenever a catalog or a translation is missing.
//
// Any thread may call anything. CStoragePath must exist when the catalogs are selected, which the first
// lookup does, in the user's language, unless initMsgCatalog or init came before it.
class ZP_EXPORT MsgCatalog {
public:
    MsgCatalog();
    virtual ~MsgCatalog();

    // Selects the product's catalogs. QRO_BYPASS_LOCALIZATION=true in the environment leaves out both,
    // and the local policy's BypassDefaultLocalization the default one.
    static void initMsgCatalog(const std::string& locale);

    // An empty locale stands for the user's. A catalog file that is already loaded stays in use, whatever
    // its language: to change the language, call initCatalog first.
    static void init(const std::string& catalog, const std::string& defaultCatalog, std::string locale);

    // Does nothing if `catalog` is selected already. False means that the file last loaded for it is not
    // marked "utf-8"; the catalog is selected all the same.
    static bool setCatalog(const std::string& catalog, const std::string& defaultCatalog);

    // Forgets the selection, so that the next setCatalog binds the catalogs again.
    static void initCatalog();

    // Releases the product catalog's file until the next lookup.
    static void unmap();

    // A null or empty id gives an empty text.
    static void getMessage(const char* msgid, std::string& out);
    // Looks up `msgid` if n is 1, else `msgidPlural`. A catalog's plural rules play no part.
    static void getMessage(const char* msgid, const char* msgidPlural, unsigned int n, std::string& out);

    // Puts the first ten arguments into the text, cuts it at 2,047 characters and decodes its character
    // references. A text without arguments is only decoded.
    //
    // A conversion is '%', an optional "N$", an optional width and any one character, and stands for an
    // argument's text. So "%%" takes an argument too, and "%.2f" is an argument followed by "2f". One that
    // names no argument yields nothing.
    static void getMessage(MsgWithArg& message, std::string& out, bool translate);

    // The result is cut at 2,047 characters. Never pass a translation as the format.
    static std::string msgFormat(const char* format, ...) ZP_PRINTF(1, 2);

    // Replaces each "&#65;" or "&#x41;" by the low byte of its number. If one of them is malformed, the
    // whole text stays as it is.
    static void translateHtmlEntities(std::string& text);

    // Picks the code for `lang`, such as "en-au", or for the user's language if that is empty: the same
    // code, else the shortest and then earliest that begins with its language, else an empty text. For
    // Chinese the answer may be "zh-cn" or "zh-tw" even if the list lacks it. A language without '-' gives
    // GLOBAL_ERROR_UNEXPECTED, and an empty list leaves `out` alone.
    static long GetLangCodeFromSupportedLangs(std::vector<std::string> supported, std::string& out,
                                              std::string lang);

    // The user's language.
    static void getLangCode(std::string& code);

    // Replaces the installation folder as the place of "l10n", from the next binding on. It must end
    // with '/'.
    static void setLocalizationPath(const std::string& path);
    static void setCurrentLocale(const std::string& locale);

    // The folders of the product's and of the default catalog; empty if there is no CStoragePath.
    static void getLocalizationPath(std::string& path);
    static void getEmbeddedLocalizationPath(std::string& path);

    // Only kept for the caller, who goes on owning the data.
    static void setLocalizationDataPtr(void* data);
    static void* getLocalizationDataPtr();
    static void setLocalizationDataLength(int length);
    static int getLocalizationDataLength();

private:
    // Guards the members below and every call into the catalog lookup. It is taken before the locks of
    // CStoragePath, the local policy and the log.
    static CManualLock sm_bigGettextLock;

    static std::string sm_strCurrentCatalog ZP_GUARDED_BY(sm_bigGettextLock);
    static std::string sm_strCurrentLocale ZP_GUARDED_BY(sm_bigGettextLock);
    static std::string sm_tstrLocalizationPath ZP_GUARDED_BY(sm_bigGettextLock);
    static bool sm_bInitialized ZP_GUARDED_BY(sm_bigGettextLock);
    static bool sm_bBypassdefaultlocalization ZP_GUARDED_BY(sm_bigGettextLock);
    static void* sm_pLocalizationData ZP_GUARDED_BY(sm_bigGettextLock);
    static int sm_iLocalizationDataLength ZP_GUARDED_BY(sm_bigGettextLock);
};

// Whether `a` is shorter than `b`.
ZP_EXPORT bool sortLangCodeByLength(const std::string& a, const std::string& b);
