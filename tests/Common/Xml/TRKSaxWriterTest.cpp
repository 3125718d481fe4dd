/*
 * Feeds SAX calls to the writer and compares the document, in memory or on disk, with the exact
 * text expected. A second startDocument drops what was gathered before it. writeDocument creates
 * the missing folder and returns 0, or an error code after which an existing file must be
 * unchanged.
 */
#include <gmock/gmock.h>

#include "tests/support/FileSizeLimit.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestRoot.h"
#include "vpn/Common/Xml/TRKSaxWriter.h"

namespace zp::test {
namespace {

TEST(TRKSaxWriter, WritesADocumentIntoANewFolder) {
    TRKSaxWriter writer(RootPath("new/folder/"), "out.xml", "R");
    writer.startDocument(nullptr);
    writer.characters("discarded");

    // Given as b, a and expected in that order, so the writer must not sort attributes.
    const SaxWriterIfc::Attributes attributes = {{"b", "1"}, {"a", "2"}};
    writer.startDocument(&attributes);
    writer.startElement("E", nullptr);
    writer.characters("x");
    writer.endElement("E");
    writer.endDocument();
    EXPECT_EQ(writer.writeDocument(), 0);
    EXPECT_EQ(ReadFile(RootPath("new/folder/out.xml")),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<R b=\"1\" a=\"2\">\n<E>x</E>\n</R>\n");
}

TEST(TRKSaxWriter, PutsMarkupIntoCData) {
    // Text without "<", "&" or "]]>" stays plain. Inside a section "]]>" would end it early, so it
    // is split after "]]": "x]]>&" becomes one section with "x]]" and a second with ">&".
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"a>b]]", "a>b]]"},
        {"a<b", "<![CDATA[a<b]]>"},
        {"x]]>&", "<![CDATA[x]]]]><![CDATA[>&]]>"},
        {"]]>]]]>", "<![CDATA[]]]]><![CDATA[>]]]]]><![CDATA[>]]>"},
    };
    for (const auto& [text, written] : cases) {
        TRKSaxWriter writer("", "", "R");
        writer.characters(text);
        EXPECT_STREQ(writer.getDocument(), written);
    }
}

TEST(TRKSaxWriter, AFailureSaysHowFarItGotAndLeavesTheOldFile) {
    const LogCapture log;
    const std::string path = WriteFile(RootPath("old.xml"), "<old/>");
    EXPECT_EQ(TRKSaxWriter(path + "/", "out.xml", "R").writeDocument(), 0xFE000009);
    EXPECT_TRUE(log.Has('E', "Error creating needed directory"));
    EXPECT_EQ(TRKSaxWriter(Root() + "/", "missing/out.xml", "R").writeDocument(), 0xFE000009);
    EXPECT_TRUE(log.Has('E', "std::ofstream::open"));

    TRKSaxWriter writer(Root() + "/", "old.xml", "R");
    writer.startDocument(nullptr);
    long result = 0;
    {
        // Ten bytes are fewer than the document needs, so writing fails. The limit ends with this
        // block, before the checks.
        const FileSizeLimit limit(10);
        result = writer.writeDocument();
    }
    EXPECT_EQ(result, 0xFE000009);
    EXPECT_TRUE(log.Has('E', "std::ofstream::operator<<"));
    EXPECT_EQ(ReadFile(path), "<old/>");
}

}  // namespace
}  // namespace zp::test
