/*
 * Checks how a message becomes its final text: it is translated if asked, its conversions are
 * replaced by the arguments' text, and numeric character references are decoded. Conversions do
 * not follow printf, since arguments are strings and the letter at the end has no influence.
 */
#include <vector>

#include "tests/Common/i18n/CatalogFixture.h"

namespace zp::test {
namespace {

using namespace std::string_literals;

using MsgCatalogFormat = CatalogFixture;
using Cases = std::vector<std::pair<std::string, std::string>>;

std::string Format(const std::string& text, const std::vector<std::string>& arguments,
                   bool translate = false) {
    // Both "replaced" and "stale" must vanish: setMessage and getMessage overwrite and do not
    // append.
    MsgWithArg message("replaced");
    message.setMessage(text.c_str());
    for (const std::string& argument : arguments)
        message.addArgument(argument);
    std::string out = "stale";
    MsgCatalog::getMessage(message, out, translate);
    return out;
}

std::string Decoded(std::string text) {
    MsgCatalog::translateHtmlEntities(text);
    return text;
}

TEST_F(MsgCatalogFormat, EveryConversionStandsForAnArgumentsText) {
    // A conversion is an optional number, an optional width and then one character of any kind. So
    // "%." takes an argument and leaves "2f", "%%" takes one too, and in a final "%39" the width
    // is 3 and "9" is the character. Numbered conversions do not advance the plain ones.
    const Cases cases = {
        {"", ""},
        {"%d of %u", "3 of 77"},
        {"%2$d after %1$d, %2$s", "77 after 3, 77"},
        {"%2$s %s %s", "77 3 77"},
        {"%s %s [%s] [%10$2s]", "3 77 [] [  ]"},
        {"%3d|%1d|", "  3|77|"},
        {"%2$4d", "  77"},
        {"%.2f %ld", "32f 77d"},
        {"100%% of %s", "1003 of 77"},
        {"%n%n", "377"},
        {"at the end %2$9", "at the end 77"},
        {"at the end %39", "at the end   3"},
        {"%d%", "3%"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(Format(text, {"3", "77"}), expected) << text;

    // Inserted arguments are not searched for conversions, but references in them are decoded.
    // With no arguments at all, conversions stay as written.
    EXPECT_EQ(Format("%s %s", {"%2$s%n", "&#65;"}), "%2$s%n A");
    EXPECT_EQ(Format("%s is 5%% &#65;", {}), "%s is 5%% A");
}

TEST_F(MsgCatalogFormat, UsesTenArgumentsAndCutsTheResult) {
    const std::vector<std::string> twelve = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"};
    EXPECT_EQ(Format("%s%s%s%s%s%s%s%s%s%s%s%s|%10$s%11$s", twelve), "abcdefghij|j");

    const std::string longText(3000, 'x');
    // With arguments the result ends after 2047 characters, here "<" and 2046 more; without them
    // it is not cut.
    EXPECT_EQ(Format("<%s>%s", {longText}), "<" + longText.substr(0, 2046));
    EXPECT_EQ(Format(longText, {}), longText);
    EXPECT_EQ(MsgCatalog::msgFormat("%d%s", 7, longText.c_str()), "7" + longText.substr(0, 2046));
    EXPECT_EQ(MsgCatalog::msgFormat(nullptr), "");
}

TEST_F(MsgCatalogFormat, ATranslationReachesOnlyTheArgumentsThatWerePassed) {
    // Numbers must not wrap: 18446744073709551617 is 2^64 + 1 and would otherwise mean argument or
    // width 1.
    const Cases cases = {
        {"%2$s vor %1$s", "b vor a"},
        {"[%11$s] [%0$s] [%$s] [%1$2$s] [%4000$9s] [%18446744073709551617$s]", "[] [] [] [] [] []"},
        {"%3d %s %1$s", "  a b a"},
        {"%*s %1$*2$d", "as a2$d"},
        {"%2147483648d", std::string(2047, ' ')},
        {"x%1$18446744073709551617s", "x" + std::string(2046, ' ')},
    };
    Translations translations;
    for (const auto& [translation, expected] : cases)
        translations["id " + translation] = translation;
    Install("de", translations);
    Select("de");

    for (const auto& [translation, expected] : cases)
        EXPECT_EQ(Format("id " + translation, {"a", "b"}, true), expected) << translation;
    EXPECT_EQ(Format("id %2$s vor %1$s", {"a", "b"}, false), "id b vor a");
}

TEST(CharacterReferences, AreDecodedAllOrNotAtAll) {
    // Decoding repeats on its own result, so "&#38;#65;" becomes "&#65;" and then "A". Only the
    // low byte of a number counts: 321 - 256 is 65, and -189 + 256 is 67.
    const Cases cases = {
        {"a&#65;&#x42;&#X0x43;z", "aABCz"},
        {"&#38;#65;", "A"},
        {"&&#35;66;", "B"},
        {"&&&#35;35;67;", "C"},
        {"&#321;&# +66;&#-189;", "ABC"},
        {"a&#;b", "a\0b"s},
        {"a\0&#65;"s, "a\0A"s},
        {"&amp; &#65; &#66", "&amp; A &#66"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(Decoded(text), expected) << text;
    // One malformed reference leaves the whole text as it was, even if it appears only during
    // decoding, as "&#g;" does.
    for (const char* malformed : {"a &#65 b; c", "&#65; &#zz;", "&#6&#53;;", "&#38;#g;", "&# ;"})
        EXPECT_EQ(Decoded(malformed), malformed);
}

}  // namespace
}  // namespace zp::test
