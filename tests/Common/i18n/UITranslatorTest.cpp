#include <map>

#include "tests/Common/i18n/CatalogFixture.h"
#include "vpn/Common/Utility/StringUtils.h"

namespace zp::test {
namespace {

using UITranslatorTest = CatalogFixture;

TEST_F(UITranslatorTest, TranslatesATextOfTheTableInTheLanguageOfTheMoment) {
    Install("de",
            {{"Certificate has expired.", "Das Zertifikat ist abgelaufen."}, {"NAM|Username:", "Kennung:"}});
    Select("de");
    UITranslator translator;
    EXPECT_EQ(translator.translate(UITranslator::VPNAPICertErrHasExpired), "Das Zertifikat ist abgelaufen.");
    EXPECT_EQ(translator.translate(UITranslator::NAM_Username), "Kennung:");
    EXPECT_EQ(translator.translate(UITranslator::Username), "Username:");
    EXPECT_EQ(translator.translate(""), "");

    Select("fr");
    EXPECT_EQ(UITranslator::Translate(UITranslator::VPNAPICertErrHasExpired), "Certificate has expired.");
}

TEST(UITexts, FollowTheRulesOfTheTable) {
    const std::map<std::string, const std::string*> texts = {
#define UI_TEXT(Key, text) {#Key, &UITranslator::Key},
#include "vpn/Common/i18n/UITexts.def"
#undef UI_TEXT
    };
    EXPECT_EQ(UITranslator::QUENLOW_SAML_Auth_Error_Tray_Msg, "Drystan is active.");

    for (const auto& [key, text] : texts) {
        const auto baseText = [&, &name = key](const char* suffix) {
            return *texts.at(CStringUtils::stringReplace(name, suffix, ""));
        };
        EXPECT_THAT(*text, testing::MatchesRegex("[\n -~]+")) << key;
        if (CStringUtils::endsWith(key, "WithColon")) {
            EXPECT_EQ(*text, baseText("WithColon") + ": ");
        } else if (CStringUtils::endsWith(key, "Bold")) {
            EXPECT_EQ(*text, "<b>" + CStringUtils::stringReplace(baseText("Bold"), " (IPv4)", "") + "</b>");
        }
    }
}

}  // namespace
}  // namespace zp::test
