/*
 * Builds gettext catalogs by writing a .po source below the test root and running msgfmt on it,
 * whose standard output is the result. Each call overwrites the same catalog.po.
 */
#include "tests/support/Catalogs.h"

#include <zp/ProductSettings.h>

#include "tests/support/TestFiles.h"
#include "tests/support/TestRoot.h"

namespace zp::test {
namespace {

// A newline becomes a backslash and an n, so that a text of several lines still fits the one-line
// string that Entry writes.
std::string Quoted(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\' || c == '\n')
            quoted += '\\';
        quoted += c == '\n' ? 'n' : c;
    }
    return quoted + '"';
}

std::string Entry(const std::string& id, const std::string& translation) {
    return "msgid " + Quoted(id) + "\nmsgstr " + Quoted(translation) + "\n\n";
}

}  // namespace

std::string CompileCatalog(const Translations& translations, ByteOrder order, const std::string& charset) {
    // The entry with the empty msgid is the catalog's header, where gettext reads the charset;
    // `translations` must therefore have no empty key.
    std::string source = Entry("", "Content-Type: text/plain; charset=" + charset + "\nLanguage: xx\n");
    for (const auto& [id, translation] : translations)
        source += Entry(id, translation);
    const std::string endianness = order == ByteOrder::Big ? "big" : "little";
    return RunCommand("msgfmt --endianness=" + endianness + " -o - '" +
                      WriteFile(RootPath("catalog.po"), source) + "'");
}

std::string ProductCatalogPath(const std::string& locale) {
    return InstallPath("l10n/" + locale + "/LC_MESSAGES/Zephyrane.mo");
}

std::string DefaultCatalogPath(const std::string& locale) {
    return Root() + settings::kGuiAppPath + "/Contents/Resources/l10n/" + locale +
           "/LC_MESSAGES/OrvantaDefault.mo";
}

}  // namespace zp::test
