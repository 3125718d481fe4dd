/*
 * Tests how a text finds its translation: the catalog file is checked, the locale list is worked
 * through, and a loaded catalog is kept until something replaces it. The tests write catalog
 * files, whole, damaged or changed while in use, and then ask for a text; an answer equal to the
 * question means that no translation was found. Lookups go to the product's catalog first and then
 * to the default one, and must not touch the host's own gettext settings.
 */
#include <libintl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <initializer_list>

#include "tests/Common/i18n/CatalogFixture.h"

namespace zp::test {
namespace {

// A catalog of exactly this size is still read; one byte more and it is refused.
constexpr size_t kMebibyte = 1048576;

class CatalogLookup : public CatalogFixture {
protected:
    // What "Yes" becomes when the German catalog has these bytes.
    static std::string YesFrom(const std::string& bytes) {
        // Drops the catalog of the previous call, so that the answer comes from the new bytes.
        MsgCatalog::unmap();
        WriteFile(ProductCatalogPath("de"), bytes);
        Select("de");
        return Translate("Yes");
    }
};

uint32_t WordAt(const std::string& bytes, size_t offset) {
    // Copying avoids any need for alignment and reads in the machine's byte order. Only the first
    // byte is range-checked by at, so a caller must leave four bytes from the offset on.
    uint32_t word = 0;
    std::memcpy(&word, &bytes.at(offset), sizeof word);
    return word;
}

std::string WithWord(std::string bytes, size_t offset, uint32_t word) {
    std::memcpy(&bytes.at(offset), &word, sizeof word);
    return bytes;
}

std::string Resized(std::string bytes, size_t size) {
    bytes.resize(size);
    return bytes;
}

TEST_F(CatalogLookup, FindsEveryTextInBothByteOrders) {
    Translations translations = {{"Yes", "Ja"}, {"Größe", "Maß"}, {"two\nlines", "zwei\nZeilen"}};
    for (int i = 0; i < 300; ++i)
        translations["text " + std::to_string(i)] = "Text Nr. " + std::to_string(i);

    for (const ByteOrder order : {ByteOrder::Little, ByteOrder::Big}) {
        ASSERT_EQ(YesFrom(CompileCatalog(translations, order)), "Ja");
        for (const auto& [id, translation] : translations)
            EXPECT_EQ(Translate(id), translation);
        // These sort before all texts, are a beginning or an extension of one, differ in case, or
        // sort after all, so the search has to end properly at both ends and in between.
        for (const char* absent : {" ", "Ye", "Yes!", "yes", "text 300", "zzz"})
            EXPECT_EQ(Translate(absent), absent);
    }
}

TEST_F(CatalogLookup, ADamagedCatalogYieldsEnglish) {
    const std::string sound = CompileCatalog({{"No", "Nein"}, {"Yes", "Ja"}});
    // The entries of "No", which the search for "Yes" has no need of.
    const uint32_t id = WordAt(sound, 12) + 8;
    // In a .mo file the words at 12 and 16 locate the id and translation tables. An entry has
    // eight bytes, a length and then an offset, and the first belongs to the header, so 8 further
    // on is "No".
    const uint32_t translation = WordAt(sound, 16) + 8;
    const auto size = static_cast<uint32_t>(sound.size());

    // Sums must not wrap in 32 bits: 0x20000003 entries of 8 bytes come to 24, just like the 3
    // real ones, and a table at UINT32_MAX - 7 would end at 16. Lengths must leave a zero byte
    // behind the text: 1 for "No" finds "o" there. Damage to "No" also costs "Yes", so a catalog
    // is used whole or not at all.
    const std::pair<const char*, std::string> cases[] = {
        {"magic", WithWord(sound, 0, 0x950412df)},
        {"revision", WithWord(sound, 4, 1)},
        {"major revision", WithWord(sound, 4, 0x10000)},
        {"no strings", WithWord(sound, 8, 0)},
        {"count whose table size wraps", WithWord(sound, 8, 0x20000003)},
        {"negative count", WithWord(sound, 8, UINT32_MAX)},
        {"id table past the end", WithWord(sound, 12, size - 8)},
        {"translation table that wraps", WithWord(sound, 16, UINT32_MAX - 7)},
        {"length that wraps", WithWord(sound, id, UINT32_MAX)},
        {"offset at the end", WithWord(WithWord(sound, translation, 0), translation + 4, size)},
        {"id without terminator", WithWord(sound, id, 1)},
        {"translation without terminator", WithWord(sound, translation, 3)},
        {"too large", Resized(sound, kMebibyte + 1)},
    };
    for (const auto& [damage, bytes] : cases)
        EXPECT_EQ(YesFrom(bytes), "Yes") << damage;
    // Even the loss of the last byte, a terminator, must be noticed. Extra bytes at the end do no
    // harm, as the padded catalog after this loop shows.
    for (size_t length = 0; length < sound.size(); ++length)
        EXPECT_EQ(YesFrom(sound.substr(0, length)), "Yes") << "cut to " << length;
    EXPECT_EQ(YesFrom(Resized(sound, kMebibyte)), "Ja");
}

// Ids out of order are searched as they lie, so that the search misses some of them.
TEST_F(CatalogLookup, SearchesIdsOutOfOrderAsTheyLie) {
    std::string bytes = CompileCatalog({{"a", "A"}, {"b", "B"}, {"c", "C"}});
    // The first entries of both tables, the header's, change places with the last ones, those of "c".
    for (const uint32_t table : {WordAt(bytes, 12), WordAt(bytes, 16)}) {
        // The same swap in both tables keeps ids and translations paired; only the order is wrong.
        const std::string first = bytes.substr(table, 8);
        bytes.replace(table, 8, bytes.substr(table + 24, 8));
        bytes.replace(table + 24, 8, first);
    }
    // The ids now lie as "c", "a", "b" and the header's empty one. A search by halves for "c"
    // starts further in, finds smaller ids and moves on to the end, away from the first entry.
    EXPECT_EQ(YesFrom(bytes), "Yes");
    EXPECT_EQ(Translate("a"), "A");
    EXPECT_EQ(Translate("b"), "B");
    EXPECT_EQ(Translate("c"), "c");
}

TEST_F(CatalogLookup, SearchesTheLocalesInOrder) {
    // A catalog answers with its own locale's name, so the answer tells which one was used. The
    // last four exist as well but must not be chosen.
    for (const char* locale : {"de", "it-ch", "it", "C", "POSIX", "a/b", ".."})
        Install(locale, {{"Yes", locale}});
    WriteFile(ProductCatalogPath("damaged"), "This is no catalog, but long enough for one.");
    // WriteFile makes the folders; its file has to go again because mkfifo fails on a name that
    // exists.
    std::filesystem::remove(WriteFile(ProductCatalogPath("pipe"), ""));
    ASSERT_EQ(mkfifo(ProductCatalogPath("pipe").c_str(), 0644), 0);

    // Empty parts and unusable catalogs are passed over, while "C" or "POSIX" ends the search with
    // the English text. Only the first locale named falls back to its bare language: "de-ch:it"
    // gives "de", but "fr:de-ch" finds nothing. A list may have 1023 characters, "de" and 1021
    // colons; with 1024 it is not used.
    const std::pair<std::string, std::string> cases[] = {
        {"it:de", "it"},
        {"::fr::de", "de"},
        {"damaged:pipe:de", "de"},
        {"it-ch", "it-ch"},
        {"de-ch", "de"},
        {":de-ch-1996:fr", "de"},
        {"de-ch:it", "it"},
        {"fr:de-ch", "Yes"},
        {"C:de", "Yes"},
        {"fr:POSIX:de", "Yes"},
        {"a/b:de", "de"},
        {"..", "Yes"},
        {"de" + std::string(1021, ':'), "de"},
        {"de" + std::string(1022, ':'), "Yes"},
    };
    for (const auto& [locales, answer] : cases) {
        Select(locales);
        EXPECT_EQ(Translate("Yes"), answer) << locales;
        // The second lookup repeats the last search, which is answered without a look at the
        // folder, and must give the same result, also when nothing was found.
        EXPECT_EQ(Translate("Yes"), answer) << locales << ", again";
    }
}

TEST_F(CatalogLookup, ALoadedCatalogStaysUntilItIsReboundOrUnmapped) {
    Install("fr", {{"Yes", "Oui"}});
    Install("de", {{"Yes", "Ja"}});
    Select("fr");
    EXPECT_EQ(Translate("Yes"), "Oui");

    // Without initCatalog before it, this does not replace the loaded catalog. setCurrentLocale
    // below takes effect at once.
    MsgCatalog::initMsgCatalog("de");
    EXPECT_EQ(Translate("Yes"), "Oui");
    MsgCatalog::setCurrentLocale("es");
    EXPECT_EQ(Translate("Yes"), "Yes");

    MsgCatalog::setCurrentLocale("de");
    // Unmapping drops the loaded catalog but not the chosen locale, so the next lookup loads the
    // German one.
    MsgCatalog::unmap();
    EXPECT_EQ(Translate("Yes"), "Ja");
    Select("fr");
    EXPECT_EQ(Translate("Yes"), "Oui");

    // Repeating the last search does not look at the folder.
    std::filesystem::remove(ProductCatalogPath("fr"));
    EXPECT_EQ(Translate("Yes"), "Oui");
    Select("fr");
    EXPECT_EQ(Translate("Yes"), "Yes");
}

// As a copy over the old file, or a shell's redirection into it, does while the catalog is in use.
TEST_F(CatalogLookup, ACatalogCutShortInUseKeepsAnswering) {
    Translations translations;
    for (int i = 0; i < 2000; ++i)
        translations["text " + std::to_string(i)] = "Text Nr. " + std::to_string(i);
    const std::string bytes = CompileCatalog(translations);
    const std::string path = WriteFile(ProductCatalogPath("de"), bytes);
    Select("de");
    // Makes sure that the catalog is loaded before its file shrinks.
    ASSERT_EQ(Translate("text 1999"), "Text Nr. 1999");

    for (const size_t size : {bytes.size() / 2, size_t{0}}) {
        // This shortens the very file that was loaded, not a new one under the same name. Reading
        // a file mapping beyond the file's new end would kill the process with SIGBUS.
        ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(size)), 0);
        for (const char* id : {"text 0", "text 1000", "text 1999"}) {
            const std::string answer = Translate(id);
            // Both the translation and the original text are acceptable, but no torn or empty
            // answer.
            EXPECT_TRUE(answer == id || answer == translations.at(id)) << answer << ", cut to " << size;
        }
        EXPECT_EQ(Translate("absent"), "absent");
    }
    // Binding anew reads the file, by now empty, so the translation is gone.
    Select("de");
    EXPECT_EQ(Translate("text 1999"), "text 1999");
}

// A text that the product's catalog lacks is looked up in the default catalog, so each such lookup
// searches both domains in turn. Every change on the way to either file shows at the next lookup.
TEST_F(CatalogLookup, TakingTurnsBetweenTheCatalogsSeesEveryChangeOfTheirFiles) {
    Install("de", {{"Yes", "Ja"}});
    InstallDefault("de", {{"No", "Nein"}});
    Select("de");
    const std::filesystem::path defaultFolder = std::filesystem::path(DefaultCatalogPath("de")).parent_path();
    // The catalog lies two folders below this one, in a subfolder of the locale's folder.
    const std::filesystem::path locales = defaultFolder.parent_path().parent_path();
    // In this order: the operands of + may be evaluated in any.
    const auto inTurn = [](std::initializer_list<const char*> texts) {
        std::string answers;
        for (const char* text : texts) {
            if (!answers.empty())
                answers += ' ';
            answers += Translate(text);
        }
        return answers;
    };
    // "Yes" is only in the product's catalog and "No" only in the default one, so the three
    // lookups change catalogs twice.
    const auto both = [&] { return inTurn({"Yes", "No", "Yes"}); };
    EXPECT_EQ(both(), "Ja Nein Ja");
    EXPECT_EQ(both(), "Ja Nein Ja");

    // The catalog file itself is unchanged; only a folder on its path gets another name. The
    // product's catalog lies elsewhere and must go on answering.
    std::filesystem::rename(locales / "de", locales / "de-gone");
    EXPECT_EQ(both(), "Ja No Ja");
    std::filesystem::rename(locales / "de-gone", locales / "de");
    EXPECT_EQ(both(), "Ja Nein Ja");

    std::filesystem::remove(ProductCatalogPath("de"));
    // "No" comes first because the last lookup was "Yes": asking that again at once could repeat
    // the last search and miss the removal.
    EXPECT_EQ(inTurn({"No", "Yes"}), "Nein Yes");
    // A folder in the place of the file counts as no catalog.
    std::filesystem::create_directory(ProductCatalogPath("de"));
    EXPECT_EQ(inTurn({"No", "Yes"}), "Nein Yes");
    std::filesystem::remove(ProductCatalogPath("de"));
    Install("de", {{"Yes", "Ja"}});
    EXPECT_EQ(inTurn({"No", "Yes"}), "Nein Ja");

    // A locale without a catalog, until one is put there.
    Select("fr");
    EXPECT_EQ(both(), "Yes No Yes");
    // That nothing was found before must not be remembered past this point.
    InstallDefault("fr", {{"No", "Non"}});
    EXPECT_EQ(both(), "Yes Non Yes");
    Install("fr", {{"Yes", "Oui"}});
    EXPECT_EQ(both(), "Oui Non Oui");
}

TEST_F(CatalogLookup, SharesNothingWithTheHostsGettext) {
    Install("de", {{"Yes", "Ja"}});
    ::textdomain("host");
    ::bindtextdomain("Zephyrane", "/host/locale");
    Select("de");
    // With a null argument both functions only report the current setting. These settings hold for
    // the whole process, and the host uses the same domain name with another folder.
    EXPECT_STREQ(::textdomain(nullptr), "host");
    EXPECT_STREQ(::bindtextdomain("Zephyrane", nullptr), "/host/locale");

    ::textdomain("");
    ::bindtextdomain("Zephyrane", "/elsewhere");
    // The host has since changed its domain and folder, which must not lead this lookup elsewhere.
    EXPECT_EQ(Translate("Yes"), "Ja");
}

}  // namespace
}  // namespace zp::test
