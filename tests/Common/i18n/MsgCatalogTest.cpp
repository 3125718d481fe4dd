#include <atomic>
#include <cstdlib>
#include <iostream>
#include <thread>
#include <vector>

#include "tests/Common/i18n/CatalogFixture.h"
#include "vpn/Common/Xml/XmlLocalZPPolMgr.h"

namespace zp::test {
namespace {

class MsgCatalogTest : public CatalogFixture {
protected:
    static std::string Plural(const char* singular, const char* plural, unsigned int n) {
        std::string text = "stale";
        MsgCatalog::getMessage(singular, plural, n, text);
        return text;
    }

    static void SelectUnderPolicy(const std::string& bypass) {
        WriteFile(InstallPath("ZephyraneLocalPolicy.xml"),
                  "<ZephyraneLocalPolicy zpversion=\"1.0\"><BypassDefaultLocalization>" + bypass +
                      "</BypassDefaultLocalization></ZephyraneLocalPolicy>");
        XmlLocalZPPolMgr* created = nullptr;
        ASSERT_EQ(XmlLocalZPPolMgr::createSingletonInstance(created), 0);
        const CInstanceSmartPtr<XmlLocalZPPolMgr> policy(created);
        ASSERT_EQ(policy->LoadLocalZephyranePolicy(), 0);
        Select("de");
    }

    // Prints what the very first lookup of a German user's process answers and logs, and exits.
    [[noreturn]] void ReportFirstLookup(const char* bypass) {
        setenv("LC_ALL", "de_CH.UTF-8", 1);
        setenv("QRO_BYPASS_LOCALIZATION", bypass, 1);
        Install("de-ch", {{"Yes", "Jo"}});
        InstallDefault("de", {{"No", "Nein"}});
        const std::string yes = Translate("Yes");
        const std::string no = Translate("No");
        std::cerr << '<' << yes << ' ' << no << '>' << m_log.Text();
        std::exit(0);
    }
};

TEST_F(MsgCatalogTest, TheFirstLookupTakesTheUsersLanguageUnlessTheEnvironmentBypassesIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a new process, in which nothing has been selected
    const auto exits = testing::ExitedWithCode(0);
    EXPECT_EXIT(ReportFirstLookup("true"), exits, "<Yes No>.*Bypassing localization\\.");
    EXPECT_EXIT(ReportFirstLookup("TRUE"), exits,
                "<Jo Nein>.*initialized catalog: Zephyrane with locale: de-ch");
    EXPECT_EXIT(ReportFirstLookup("1"), exits, "<Jo Nein>.*Failed to get a XmlLocalZPPolMgr instance");
}

TEST_F(MsgCatalogTest, FallsBackToTheDefaultCatalogUnlessThePolicyBypassesIt) {
    Install("de", {{"Yes", "Ja"}, {"OK", "OK"}});
    InstallDefault("de", {{"Yes", "Jawohl"}, {"No", "Nein"}, {"OK", "Gut"}});

    SelectUnderPolicy("true");
    EXPECT_TRUE(m_log.Has('I', "Bypass Default Localization is set to true"));
    EXPECT_EQ(Translate("Yes"), "Ja");
    EXPECT_EQ(Translate("No"), "No");

    // With the manager gone the default catalog is bound, but the setting still holds.
    Select("de");
    EXPECT_EQ(Translate("No"), "No");

    SelectUnderPolicy("false");
    EXPECT_EQ(Translate("Yes"), "Ja");
    EXPECT_EQ(Translate("No"), "Nein");
    EXPECT_EQ(Translate("OK"), "Gut");
    EXPECT_EQ(Translate("Maybe"), "Maybe");
    EXPECT_EQ(XmlLocalZPPolMgr::GetAcquisitionCount(), 0U);
}

TEST_F(MsgCatalogTest, APluralIsLookedUpUnderItsOwnId) {
    Install("de", {{"day", "Tag"}, {"days", "Tage"}});
    InstallDefault("de", {{"hour", "Stunde"}, {"hours", "Stunden"}});
    Select("de");
    EXPECT_EQ(Plural("day", "days", 1), "Tag");
    EXPECT_EQ(Plural("day", "days", 0), "Tage");
    EXPECT_EQ(Plural("hour", "hours", 1), "Stunde");
    EXPECT_EQ(Plural("hour", "hours", 2), "Stunden");
    EXPECT_EQ(Plural("day", "nights", 2), "nights");
}

TEST_F(MsgCatalogTest, AMissingIdGivesAnEmptyTextAndNeverTheHeader) {
    Install("de", {{"day", "Tag"}});
    Select("de");
    m_log.Clear();
    EXPECT_EQ(Translate(""), "");
    EXPECT_EQ(Plural("day", "", 1), "");
    EXPECT_EQ(Plural("", "days", 2), "");
    EXPECT_EQ(m_log.Text(), "");

    EXPECT_EQ(Plural("day", nullptr, 1), "");
    std::string text = "stale";
    MsgCatalog::getMessage(nullptr, text);
    EXPECT_EQ(text, "");
    EXPECT_TRUE(m_log.Has('E', "Error getting the translated message. NULL pointer."));
}

TEST_F(MsgCatalogTest, ChecksTheCharsetOfTheFileLastLoaded) {
    Install("fr", {{"Yes", "Oui"}});
    WriteFile(ProductCatalogPath("de"), CompileCatalog({{"Yes", "Ja"}}, ByteOrder::Little, "UTF-8"));
    Select("fr");
    EXPECT_EQ(Translate("Yes"), "Oui");
    EXPECT_FALSE(m_log.Has('I', "The character set"));

    Select("de");
    EXPECT_TRUE(m_log.Has('I', "The character set is utf-8."));
    EXPECT_EQ(Translate("Yes"), "Ja");

    Select("de");
    EXPECT_TRUE(m_log.Has('E', "The specified character set <UTF-8> is unsupported."));
    EXPECT_TRUE(m_log.Has('E', "Error setting the translation catalog Zephyrane."));
    EXPECT_EQ(Translate("Yes"), "Ja");
}

TEST_F(MsgCatalogTest, TheFolderCanBeReplacedButNeedsTheStoragePaths) {
    WriteFile(RootPath("other/l10n/de/LC_MESSAGES/Extra.mo"), CompileCatalog({{"Yes", "Ja"}}));
    MsgCatalog::setLocalizationPath(RootPath("other/"));
    MsgCatalog::init("Extra", "", "de");
    EXPECT_EQ(Translate("Yes"), "Ja");

    m_paths.reset(nullptr);
    std::string product = "stale";
    std::string embedded = "stale";
    MsgCatalog::getLocalizationPath(product);
    MsgCatalog::getEmbeddedLocalizationPath(embedded);
    EXPECT_EQ(product + embedded, "");
    EXPECT_TRUE(m_log.Has('E', "0xFE9E000A"));
    MsgCatalog::init("Unbound", "", "de");
    EXPECT_EQ(Translate("Yes"), "Yes");
}

TEST_F(MsgCatalogTest, LookupsGoOnWhileAnotherThreadChangesTheLanguage) {
    Install("de", {{"Yes", "Ja"}});
    Install("fr", {{"Yes", "Oui"}});
    InstallDefault("de", {{"No", "Nein"}});
    Select("de");

    std::atomic<int> running = 4;
    std::vector<std::thread> readers(running);
    for (std::thread& reader : readers) {
        reader = std::thread([&] {
            for (int i = 0; i < 500; ++i) {
                EXPECT_THAT(Translate("Yes"), testing::AnyOf("Ja", "Oui"));
                EXPECT_THAT(Translate("No"), testing::AnyOf("Nein", "No"));
            }
            --running;
        });
    }
    while (running > 0) {
        Select("fr");
        MsgCatalog::setCurrentLocale("de");
        MsgCatalog::unmap();
        m_log.Clear();
    }
    for (std::thread& reader : readers)
        reader.join();
}

TEST(LangCodes, PicksTheClosestSupportedCode) {
    const struct {
        std::string lang;
        std::vector<std::string> supported;
        long result;
        std::string code;
    } cases[] = {
        {"en-us", {"en-gb", "en", "en-us"}, 0, "en-us"},
        {"en-au", {"en-gb", "en", "en-us"}, 0, "en"},
        {"en-au", {"de", "en-us", "en-gb"}, 0, "en-us"},
        {"EN-us", {"en", "en-us"}, 0, ""},
        {"zh-hant-hk", {"zh-cn"}, 0, "zh-tw"},
        {"zh-MO", {"zh"}, 0, "zh-tw"},
        {"zh-sg", {"zh-tw"}, 0, "zh-cn"},
        {"zh-hk", {"zh-hk", "zh-cn"}, 0, "zh-hk"},
        {"zh-x", {"zh-tw"}, 0, "zh-tw"},
        {"zh-tw", {"en", "z"}, 0, ""},
        {"fr", {"fr"}, 0xFE000009, ""},
        {"fr", {}, 0, "untouched"},
    };
    for (const auto& [lang, supported, result, code] : cases) {
        std::string picked = "untouched";
        EXPECT_EQ(MsgCatalog::GetLangCodeFromSupportedLangs(supported, picked, lang), result) << lang;
        EXPECT_EQ(picked, code) << lang;
    }
}

TEST(LangCodes, TheEarliestOfManyEquallyLongCodesWins) {
    std::vector<std::string> supported;
    for (char country = 'z'; country >= 'a'; --country)
        supported.push_back(std::string("es-x") + country);
    std::string picked;
    EXPECT_EQ(MsgCatalog::GetLangCodeFromSupportedLangs(supported, picked, "es-mx"), 0);
    EXPECT_EQ(picked, "es-xz");
}

}  // namespace
}  // namespace zp::test
