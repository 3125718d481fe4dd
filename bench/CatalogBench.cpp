#include <libintl.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <random>
#include <vector>

#include "bench/Benchmarks.h"
#include "bench/Comparison.h"
#include "tests/support/Catalogs.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestRoot.h"
#include "vpn/Common/Utility/StoragePath.h"
#include "vpn/Common/i18n/MsgCatalog.h"
#include "vpn/include/InstanceSmartPtr.h"

namespace zp::bench {
namespace {

constexpr int kTexts = 1000;
constexpr char kDomain[] = "Zephyrane";
constexpr char kDefaultDomain[] = "OrvantaDefault";
// The C library translates only in a locale that is installed, and this one always is.
constexpr char kLocale[] = "C.UTF-8";

// What is looked up, and what the answer must be.
using Lookups = std::vector<std::pair<std::string, std::string>>;

std::string Gateway(int number, const char* what) {
    return "Gateway " + std::to_string(number) + " " + what;
}

// The product's catalog, and a default catalog of as many texts besides, as a product ships them.
test::Translations ProductTranslations() {
    test::Translations translations;
    for (int number = 0; number < kTexts; ++number)
        translations[Gateway(number, "has closed the connection.")] =
            Gateway(number, "hat die Verbindung beendet.");
    return translations;
}

test::Translations DefaultTranslations() {
    test::Translations translations;
    for (int number = 0; number < kTexts; ++number)
        translations[Gateway(number, "is unreachable.")] = Gateway(number, "ist nicht erreichbar.");
    return translations;
}

// In an order of no use to either side, the same in every run.
Lookups Shuffled(Lookups lookups) {
    std::mt19937 random(kTexts);
    std::shuffle(lookups.begin(), lookups.end(), random);
    return lookups;
}

Lookups Hits() {
    const test::Translations translations = ProductTranslations();
    return Shuffled(Lookups(translations.begin(), translations.end()));
}

// Texts that neither catalog has, which come back as they are.
Lookups Misses() {
    Lookups lookups;
    for (int number = 0; number < kTexts; ++number) {
        const std::string text = Gateway(number, "has refused the connection.");
        lookups.emplace_back(text, text);
    }
    return Shuffled(std::move(lookups));
}

// One lookup is too short to be timed, so a run looks up every text and gives the mean.
template <typename Translate>
Job LookUpAll(const Lookups& lookups, Translate translate) {
    return [lookups, translate] {
        std::string out;
        const Seconds time = TimeOf([&] {
            for (const auto& [text, answer] : lookups) {
                translate(text.c_str(), out);
                Check(out == answer, "translating a text");
            }
        });
        return time / lookups.size();
    };
}

// The library's catalogs, and the C library's bindings of the same files.
class Catalogs {
public:
    Catalogs() : m_locale("LC_ALL", kLocale), m_languages("LANGUAGE", nullptr) {
        test::WriteFile(test::ProductCatalogPath(kLocale), test::CompileCatalog(ProductTranslations()));
        test::WriteFile(test::DefaultCatalogPath(kLocale), test::CompileCatalog(DefaultTranslations()));
        Check(std::setlocale(LC_ALL, "") != nullptr, "setlocale");
        Check(bindtextdomain(kDomain, FolderOf(test::ProductCatalogPath(kLocale)).c_str()) != nullptr,
              "bindtextdomain");
        Check(bindtextdomain(kDefaultDomain, FolderOf(test::DefaultCatalogPath(kLocale)).c_str()) != nullptr,
              "bindtextdomain");

        CStoragePath* created = nullptr;
        Check(CStoragePath::CreateSingletonInstance(created) == 0, "CStoragePath::CreateSingletonInstance");
        m_paths.reset(created);
        MsgCatalog::initCatalog();
        MsgCatalog::initMsgCatalog(kLocale);
    }

    ~Catalogs() {
        MsgCatalog::unmap();
        MsgCatalog::initCatalog();
    }

    static void Library(const char* text, std::string& out) { MsgCatalog::getMessage(text, out); }

    // What MsgCatalog does: the default catalog when the product's has no translation.
    static void CLibrary(const char* text, std::string& out) {
        const char* translation = dgettext(kDomain, text);
        if (std::strcmp(translation, text) == 0)
            translation = dgettext(kDefaultDomain, text);
        out = translation;
    }

private:
    // The folder that holds <locale>/LC_MESSAGES/<domain>.mo.
    static std::string FolderOf(const std::string& catalogPath) {
        const std::string suffix = std::string("/") + kLocale + "/LC_MESSAGES/";
        return catalogPath.substr(0, catalogPath.rfind(suffix));
    }

    const test::ScopedVariable m_locale;
    const test::ScopedVariable m_languages;
    CInstanceSmartPtr<CStoragePath> m_paths;
};

void CompareLookups(benchmark::State& state, const Lookups& lookups) {
    const Catalogs catalogs;
    Compare(state, LookUpAll(lookups, Catalogs::Library), LookUpAll(lookups, Catalogs::CLibrary));
}

}  // namespace

void Catalog(benchmark::State& state) {
    CompareLookups(state, Hits());
}

void CatalogMiss(benchmark::State& state) {
    CompareLookups(state, Misses());
}

}  // namespace zp::bench
