// Message catalogs, and the texts that come out of them.
#include <cstring>

#include "fuzz/Harness.h"
#include "tests/support/Catalogs.h"
#include "vpn/Common/i18n/MoFile.h"
#include "vpn/Common/i18n/MsgCatalog.h"

namespace zp::fuzz {
namespace {

constexpr size_t kLongestMessage = 2047;

void FeedCatalog(std::string_view input) {
    const std::string wanted = TakeField(input);
    const std::unique_ptr<MoFile> catalog = MoFile::Parse(input);
    if (const char* text = catalog ? catalog->lookup(wanted.c_str()) : nullptr)
        Expect(text >= input.data() && text + std::strlen(text) < input.data() + input.size(),
               "a translation lies inside its catalog");
}

Seeds Catalogs() {
    const test::Translations translations = {
        {"Cancel", "Abbrechen"}, {"Hello %s", "Hallo %s"}, {"Yes", "Ja"}};
    return {Fields({"Cancel", test::CompileCatalog(translations, test::ByteOrder::Little)}),
            Fields({"Yes", test::CompileCatalog(translations, test::ByteOrder::Big)})};
}

void FeedMessage(std::string_view input) {
    const std::string text = TakeField(input);
    const bool hasArguments = !input.empty();
    MsgWithArg message(text.c_str());
    while (!input.empty())
        message.addArgument(TakeField(input));

    std::string shown;
    MsgCatalog::getMessage(message, shown, /*translate=*/false);
    Expect(shown.size() <= (hasArguments ? kLongestMessage : text.size()), "a message keeps to its limit");
    if (text.find_first_of("%&") == std::string::npos && text.size() <= kLongestMessage)
        Expect(shown == text, "a plain text is shown as it is");
}

Seeds Messages() {
    return {Fields({"%s has %d%% of &#65;", "one", "%n", "&#x42;"}),
            Fields({"%2$s, %1$-20s, %10$5s, %2000s %.2f", "one", "two"})};
}

void FeedReferences(std::string_view input) {
    std::string text(input);
    MsgCatalog::translateHtmlEntities(text);
    Expect(text == input || (text.size() < input.size() && input.find("&#") != std::string_view::npos),
           "only references change a text, and they shorten it");
}

Seeds References() {
    return {"&#72;&#x69;, &amp; &#4294967361;"};
}

}  // namespace

std::vector<Entrance> Entrances() {
    return {{FeedCatalog, Catalogs}, {FeedMessage, Messages}, {FeedReferences, References}};
}

}  // namespace zp::fuzz
