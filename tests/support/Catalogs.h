// Message catalogs for tests, compiled by msgfmt.
#pragma once

#include <map>
#include <string>

namespace zp::test {

// English texts and their translations.
using Translations = std::map<std::string, std::string>;

enum class ByteOrder { Little, Big };

// The bytes of a .mo file.
std::string CompileCatalog(const Translations& translations, ByteOrder order = ByteOrder::Little,
                           const std::string& charset = "utf-8");

// Where the library looks for a locale's catalogs.
std::string ProductCatalogPath(const std::string& locale);
std::string DefaultCatalogPath(const std::string& locale);

}  // namespace zp::test
