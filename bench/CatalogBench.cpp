#include <libintl.h>

#include <clocale>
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
// The C library translates only in a locale that is installed, and this one always is.
constexpr char kLocale[] = "C.UTF-8";

test::Translations MakeTranslations() {
    test::Translations translations;
    for (int number = 0; number < kTexts; ++number) {
        const std::string gateway = std::to_string(number);
        translations["Gateway " + gateway + " has closed the connection."] =
            "Gateway " + gateway + " hat die Verbindung beendet.";
    }
    return translations;
}

// One lookup is too short to be timed, so a run looks up every text and gives the mean.
template <typename Translate>
Job LookUpAll(const test::Translations& translations, Translate translate) {
    return [texts = std::vector(translations.begin(), translations.end()), translate] {
        std::string out;
        const Seconds time = TimeOf([&] {
            for (const auto& [english, translation] : texts) {
                translate(english.c_str(), out);
                Check(out == translation, "translating a text");
            }
        });
        return time / texts.size();
    };
}

}  // namespace

void Catalog(benchmark::State& state) {
    const test::Translations translations = MakeTranslations();
    test::WriteFile(test::ProductCatalogPath(kLocale), test::CompileCatalog(translations));

    const test::ScopedVariable locale("LC_ALL", kLocale);
    const test::ScopedVariable languages("LANGUAGE", nullptr);
    Check(std::setlocale(LC_ALL, "") != nullptr, "setlocale");
    Check(bindtextdomain(kDomain, test::InstallPath("l10n").c_str()) != nullptr, "bindtextdomain");

    CStoragePath* created = nullptr;
    Check(CStoragePath::CreateSingletonInstance(created) == 0, "CStoragePath::CreateSingletonInstance");
    const CInstanceSmartPtr<CStoragePath> paths(created);
    MsgCatalog::initMsgCatalog(kLocale);

    const auto getMessage = [](const char* id, std::string& out) { MsgCatalog::getMessage(id, out); };
    const auto cLibrary = [](const char* id, std::string& out) { out = dgettext(kDomain, id); };
    Compare(state, LookUpAll(translations, getMessage), LookUpAll(translations, cLibrary));
}

}  // namespace zp::bench
