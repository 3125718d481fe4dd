/*
 * Gives the catalog tests a common setup: storage paths and log exist before a test's body runs,
 * compiled catalogs are written where the lookup expects them, and a locale is then selected for
 * translating. Install a catalog before Select.
 */
#pragma once

#include <string>

#include <gmock/gmock.h>

#include "tests/support/Catalogs.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestRoot.h"
#include "vpn/Common/Utility/StoragePath.h"
#include "vpn/Common/i18n/MsgCatalog.h"
#include "vpn/Common/i18n/UITranslator.h"
#include "vpn/include/InstanceSmartPtr.h"

namespace zp::test {

// The storage paths and the log, as a host sets them up. No catalog stays loaded after a test.
class CatalogFixture : public testing::Test {
protected:
    CatalogFixture() {
        CStoragePath* paths = nullptr;
        CStoragePath::CreateSingletonInstance(paths);
        m_paths.reset(paths);
    }

    ~CatalogFixture() override {
        // Catalog state outlives the fixture, so it is reset here, while the members below still
        // exist.
        MsgCatalog::setLocalizationPath("");
        Select("C");
        MsgCatalog::unmap();
        MsgCatalog::initCatalog();
    }

    static void Install(const std::string& locale, const Translations& translations) {
        WriteFile(ProductCatalogPath(locale), CompileCatalog(translations));
    }

    static void InstallDefault(const std::string& locale, const Translations& translations) {
        WriteFile(DefaultCatalogPath(locale), CompileCatalog(translations));
    }

    // Binds both catalogs anew.
    static void Select(const std::string& locale) {
        // Needed first: initMsgCatalog alone would keep a catalog that is already loaded.
        MsgCatalog::initCatalog();
        MsgCatalog::initMsgCatalog(locale);
    }

    static std::string Translate(const std::string& text) { return UITranslator::Translate(text); }

    // Declared before the paths and so destroyed after them.
    LogCapture m_log;
    CInstanceSmartPtr<CStoragePath> m_paths;
};

}  // namespace zp::test
