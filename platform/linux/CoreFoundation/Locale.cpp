/*
 * Derives the user's language and country from the environment and offers them as a locale object
 * or as a language tag. Both public entry points read the environment anew through
 * CurrentLocaleName, so a locale made earlier keeps its values when a variable changes.
 */
#include <algorithm>
#include <cstdlib>

#include "platform/linux/CoreFoundation/Values.h"

namespace zp::cf {

struct Locale final : Counted<Locale> {
    Ref<const String> language;
    Ref<const String> country;
};

namespace {

struct LocaleName {
    std::string language;
    std::string country;
};

// The first variable that is set and not empty wins. The view points into the environment, so it
// must be copied before that changes.
std::string_view NameFromEnvironment() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value && *value)
            return value;
    }
    return {};
}

// The codes end up in the paths of message catalogs, so nothing else may pass for one.
bool IsCode(std::string_view text, char lowest, char highest) {
    return (text.size() == 2 || text.size() == 3) &&
           std::all_of(text.begin(), text.end(), [=](char c) { return c >= lowest && c <= highest; });
}

// A name is language[_COUNTRY][.encoding][@variant].
LocaleName CurrentLocaleName() {
    std::string_view name = NameFromEnvironment();
    // "de_DE.UTF-8" becomes "de_DE"; a name without either mark stays whole.
    name = name.substr(0, name.find_first_of(".@"));
    const std::string_view language = name.substr(0, name.find('_'));
    // "C" and "POSIX" fail this test and so give English without a country.
    if (!IsCode(language, 'a', 'z'))
        return {"en", ""};
    // For "de_DE" this starts at 3 and gives "DE". For plain "de" the minimum keeps the start at
    // 2, the end of the name, since substr throws beyond it.
    const std::string_view country = name.substr(std::min(language.size() + 1, name.size()));
    // Letters or digits, but not a mixture: "419" passes as a region too.
    const bool hasCountry = IsCode(country, 'A', 'Z') || IsCode(country, '0', '9');
    return {std::string(language), std::string(hasCountry ? country : "")};
}

}  // namespace
}  // namespace zp::cf

using namespace zp::cf;

ZP_DEFINE_CF_STRING(kCFLocaleLanguageCode, "language");
ZP_DEFINE_CF_STRING(kCFLocaleCountryCode, "country");

CFLocaleRef CFLocaleCopyCurrent() {
    const LocaleName name = CurrentLocaleName();
    Ref<Locale> locale = Make<Locale>();
    locale->language = MakeString(name.language);
    locale->country = MakeString(name.country);
    return locale.release();
}

CFTypeRef CFLocaleGetValue(CFLocaleRef locale, CFStringRef key) {
    // Keys are matched by address, so another string with the same text yields null. The result
    // still belongs to the locale, and an unknown country is an empty string.
    if (key == kCFLocaleLanguageCode)
        return locale->language.get();
    return key == kCFLocaleCountryCode ? locale->country.get() : nullptr;
}

CFArrayRef CFLocaleCopyPreferredLanguages() {
    const LocaleName name = CurrentLocaleName();
    const std::string tag = name.country.empty() ? name.language : name.language + "-" + name.country;
    Ref<Array> languages = Make<Array>();
    CFArrayAppendValue(languages.get(), MakeString(tag).get());
    return languages.release();
}
