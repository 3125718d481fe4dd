/*
 * Runs documents through the parser and compares the calls that reach the receiver, written down
 * as one line of text, with the line expected. Most tests go through Events, which parses the same
 * document from memory and from a file and checks the result code of both. Tests that need a
 * special file, a single input or their own receiver call the parser directly. The rest covers
 * limits on attributes, entities and time, and libxml2's process-wide settings, which have to come
 * out of a parse unchanged.
 */
#include <sys/stat.h>

#include <algorithm>

#include <gmock/gmock.h>
#include <libxml/parser.h>

#include "tests/support/LogCapture.h"
#include "tests/support/SmallStack.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestRoot.h"
#include "tests/support/Timing.h"
#include "vpn/Common/Utility/StringUtils.h"
#include "vpn/Common/Xml/SaxHandler.h"
#include "vpn/Common/Xml/XmlParser.h"

namespace zp::test {
namespace {

using testing::HasSubstr;
using testing::Not;

// Notes the events as in "<R @v=1 [text] >R".
struct Recorder : XmlMgr {
    void addElement(const std::string& name) override { Note("<" + name); }
    void endElement(const std::string& name) override { Note(">" + name); }
    void setElementValue(const std::string& text) override { Note("[" + text + "]"); }
    void addAttribute(const std::string& name, const std::string& value) override {
        Note("@" + name + "=" + value);
    }
    // The blank goes before an event and not after it, so expected strings have none at either
    // end.
    void Note(const std::string& event) { events += (events.empty() ? "" : " ") + event; }

    std::string events;
};

// From memory and from a file, which must agree.
std::string Events(const std::string& document, bool trim, long expectedResult = 0) {
    Recorder fromText;
    Recorder fromFile;
    EXPECT_EQ(XmlParser(&fromText, trim).parseXml(document, false), expectedResult);
    // A name with a blank and "%20" opens the right file only if the path is taken literally and
    // not unescaped like a URL.
    EXPECT_EQ(XmlParser(&fromFile, trim).parseFile(WriteFile(RootPath("a b%20.xml"), document), false),
              expectedResult);
    EXPECT_EQ(fromText.events, fromFile.events);
    return fromText.events;
}

TEST(XmlParser, DeliversEventsInOrder) {
    // References are decoded once: "&amp;#38;" gives "&#38;" and not "&". With trimming, the line
    // break before C becomes an empty text, yet it is still delivered as "[]".
    const std::string document = "<R v=' 1 ' p:w='a&amp;#38;&lt;'>\n<C> x </C><E/></R>";
    EXPECT_EQ(Events(document, true), "<R @v=1 @p:w=a&#38;< [] <C [x] >C <E >E >R");
    EXPECT_EQ(Events(document, false), "<R @v= 1  @p:w=a&#38;< [\n] <C [ x ] >C <E >E >R");

    // XML allows nothing before the declaration, so parseXml itself has to get past leading white
    // space. Only the input from memory is checked here.
    Recorder recorder;
    EXPECT_EQ(XmlParser(&recorder, true).parseXml("\r\n \t<?xml version='1.0'?><R/>", false), 0);
}

TEST(XmlParser, JoinsThePiecesOfAText) {
    const std::string longText(100000, 'x');
    // libxml2 may report one text in several pieces, split at references, comments, CDATA sections
    // or buffer ends. The receiver must get a single event, and trimming applies to the joined
    // text: trimming the pieces of " a &amp; b " would give "a&b" instead of "a & b".
    const std::pair<std::string, std::string> cases[] = {
        {" a &amp; b ", "a & b"},
        {"vpn.m\xC3\xBCnchen.example", "vpn.m\xC3\xBCnchen.example"},
        {"true <!-- why --> <?note?> ", "true"},
        {"a <![CDATA[<&amp;>]]> b", "a <&amp;> b"},
        {"&site;, &site;", "example.com, example.com"},
        {longText + " &#33;", longText + " !"},
    };
    for (const auto& [content, text] : cases)
        EXPECT_EQ(Events("<!DOCTYPE R [<!ENTITY site 'example.com'>]><R>" + content + "</R>", true),
                  "<R [" + text + "] >R");
}

TEST(XmlParser, AMalformedDocumentFailsWithLibxml2sReason) {
    const LogCapture log;
    // Events before the break are delivered although the parse fails, so a receiver can be left
    // with half a document. The unfinished text "cut sho" is not among them.
    EXPECT_EQ(Events("<R><A>1</A><B>cut sho", true, 0xFE000009), "<R <A [1] >A <B");
    EXPECT_TRUE(log.Has('E', "Invoked Function: xmlParseDocument"));
    Events("<R></Other>", true, 0xFE000009);
    EXPECT_TRUE(log.Has('E', "xml errorCB: Opening and ending tag mismatch: R line"));
    // The byte 0xFF occurs in no valid UTF-8, so this must fail. The printf conversions beside it
    // must have no effect should the text reach a message.
    Events("<R>%n%s\xFF</R>", true, 0xFE000009);
}

TEST(XmlParser, ReadsOnAfterAnErrorThatLeavesTheDocumentWellFormed) {
    // The DTD, which is not read, may declare the entity.
    const LogCapture log;
    // Covers both ways to name an external DTD. The unknown entity leaves no event and its message
    // goes to the log, but the result stays 0 and the elements after it still arrive.
    for (const std::string doctype :
         {"SYSTEM 'none.dtd'", "PUBLIC '-//Example//X' 'http://example.invalid/x'"})
        EXPECT_EQ(Events("<!DOCTYPE R " + doctype + "><R a='1'>&nbsp;<C>x</C></R>", true),
                  "<R @a=1 <C [x] >C >R");
    EXPECT_TRUE(log.Has('E', "xml errorCB: Entity 'nbsp' not defined"));
}

TEST(XmlParser, ABrokenEncodingGoesToTheLogAndNotToStandardError) {
    const LogCapture log;
    // xmlGenericError is libxml2's own handler variable and belongs to the host. A parser that
    // replaces it for a while has to put it back, also when the parse fails, as here, where 0xA5
    // has no meaning in ISO-8859-3.
    const xmlGenericErrorFunc hostsHandler = xmlGenericError;
    testing::internal::CaptureStderr();
    Events("<?xml version='1.0' encoding='ISO-8859-3'?><R>\xA5</R>", true, 0xFE000009);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(log.Has('E', "The XML document is not in ISO-8859-3"));
    EXPECT_EQ(xmlGenericError, hostsHandler);
}

// The bytes of `text` in UTF-16, little-endian, for text in ASCII.
std::string Utf16(const std::string& text) {
    // The second byte of a character is zero, so "<R" becomes 3C 00 52 00.
    std::string wide;
    for (const char character : text)
        wide += std::string{character, '\0'};
    return wide;
}

TEST(XmlParser, ReadsADocumentInTheEncodingThatItDeclares) {
    // The receiver gets UTF-8 whatever the document uses: the single byte E9 arrives as C3 A9, in
    // attributes as well as in text.
    EXPECT_EQ(Events("<?xml version='1.0' encoding='ISO-8859-1'?><R a='\xE9'>\xE9</R>", true),
              "<R @a=\xC3\xA9 [\xC3\xA9] >R");
    // A text ends at its first NUL, so this needs a file.
    Recorder wide;
    const std::string utf16 = "\xFF\xFE" + Utf16("<?xml version='1.0' encoding='UTF-16'?><R a='1'>x</R>");
    EXPECT_EQ(XmlParser(&wide, true).parseFile(WriteFile(RootPath("wide.xml"), utf16), false), 0);
    EXPECT_EQ(wide.events, "<R @a=1 [x] >R");
    EXPECT_EQ(Events("<?xml version='1.0' encoding='UTF-7'?>+ADw-R a+AD0AIg-1+ACI-/+AD4-", true),
              "<R @a=1 >R");
    // Within the content these three bytes are a character, not a byte order mark, and trimming
    // must not take them for white space.
    EXPECT_EQ(Events("<R>\xEF\xBB\xBF</R>", true), "<R [\xEF\xBB\xBF] >R");
}

// One element of `count` attributes, a1 to aN, with empty values.
std::string Attributes(size_t count, const std::string& equals = "=", const std::string& quote = "'") {
    // The names are numbered because a repeated attribute would itself be an error. The equals
    // sign and the quote can be swapped for their UTF-7 spelling; a count of 2 with the defaults
    // gives " a1='' a2=''".
    std::string attributes;
    for (size_t index = 1; index <= count; ++index)
        attributes += " a" + std::to_string(index) + equals + quote + quote;
    return attributes;
}

TEST(XmlParser, RefusesAnElementWithTooManyAttributesAtOnce) {
    Recorder recorder;
    EXPECT_EQ(XmlParser(&recorder, true).parseXml("<R" + Attributes(kMostAttributes) + "/>", false), 0);
    // Neither names nor values contain "@", so counting it counts the attributes. Exactly
    // kMostAttributes must pass; the first case below, with one more, must fail.
    EXPECT_EQ(std::count(recorder.events.begin(), recorder.events.end(), '@'), kMostAttributes);

    constexpr size_t kMany = 100000;
    const std::string many = Attributes(kMany);
    const std::string utf7 = Attributes(kMany, "+AD0-", "+ACI-");
    const std::string kCrowded = "An XML element has more than 128 attributes";
    // The limit has to hold however the element is reached: after quotes inside comments, in an
    // encoding where the markup shows only once decoded, or from an entity's replacement text. The
    // last case expects the syntax error instead, and reading must stop there.
    const std::pair<std::string, std::string> cases[] = {
        {"<R" + Attributes(kMostAttributes + 1) + "/>", kCrowded},
        {"<!DOCTYPE R [<!-- it's -->]><R><!-- '\" --><A" + many + "/></R>", kCrowded},
        {"<?xml version='1.0' encoding='UTF-7'?>+ADw-R" + utf7 + "/+AD4-", kCrowded},
        // Character references hide the markup until the entity is read.
        {"<!DOCTYPE R [<!ENTITY e '&#60;A" + CStringUtils::stringReplace(many, "'", "&#39;") +
             "/>'>]><R>&e;</R>",
         kCrowded},
        // After the error libxml2 would read on, and take what follows for a tag.
        {"<R><A x='1' \" > <B" + many + "/></A></R>", "xml errorCB: "},
    };
    for (const auto& [text, line] : cases) {
        const std::string& document = text;  // a lambda may not capture a structured binding before C++20
        const LogCapture log;
        int64_t taken = 0;
        // Processor time is measured, so other load on the machine counts less. It covers both
        // parses that Events makes, and they share the 2000 milliseconds.
        OnSmallStack(
            [&] { taken = ProcessorMillisecondsTakenBy([&] { Events(document, true, 0xFE000009); }); });
        EXPECT_LT(taken, 2000) << document.substr(0, 60);
        EXPECT_TRUE(log.Has('E', line)) << document.substr(0, 60);
    }

    const LogCapture log;
    Recorder wide;
    // There is no XML declaration here, so the byte order mark alone tells the encoding. The limit
    // must also hold for this input, which contains zero bytes and so has to come from a file.
    const std::string path = WriteFile(RootPath("wide.xml"), "\xFF\xFE" + Utf16("<R" + many + "/>"));
    EXPECT_EQ(XmlParser(&wide, true).parseFile(path, false), 0xFE000009);
    EXPECT_TRUE(log.Has('E', kCrowded));
}

TEST(XmlParser, ReadsALongAttributeOfEntitiesInLinearTime) {
    std::string value;
    // Two million bytes shrink to 400000 characters. Copying the value so far at each entity would
    // make the time grow with the square of their number.
    for (int count = 0; count < 400000; ++count)
        value += "&amp;";
    const std::string document = "<R a='" + value + "'/>";
    Recorder recorder;
    int64_t taken = 0;
    OnSmallStack([&] {
        taken = ProcessorMillisecondsTakenBy(
            [&] { EXPECT_EQ(XmlParser(&recorder, true).parseXml(document, false), 0); });
    });
    EXPECT_LT(taken, 2000);
    EXPECT_EQ(recorder.events, "<R @a=" + std::string(400000, '&') + " >R");
}

TEST(XmlParser, RefusesWhatIsNoDocument) {
    const LogCapture log;
    Recorder recorder;
    XmlParser parser(&recorder, true);
    EXPECT_EQ(parser.parseXml("", false), 0xFE000009);
    EXPECT_EQ(parser.parseXml(" \r\n\t", false), 0xFE000009);
    // The value 2 is neither text nor file input and has to be refused like the empty documents
    // above, without a log entry.
    EXPECT_EQ(TRKSaxParser(&recorder, true).startParser("<R/>", XmlParserInputType{2}), 0xFE000009);
    EXPECT_EQ(log.Text(), "");

    const std::string pipe = RootPath("pipe.xml");
    // Opening a pipe that has no writer normally blocks, so a parser that did not check the kind
    // of file first would hang here.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // This file holds a good document, so the URL fails only if it is taken as a plain path.
    // Likewise "-", which libxml2 by itself reads as standard input.
    const std::string url = "file://" + WriteFile(RootPath("good.xml"), "<R/>");
    testing::internal::CaptureStderr();
    for (const std::string& path : {RootPath("missing.xml"), Root(), pipe, url, std::string("-")})
        EXPECT_EQ(parser.parseFile(path, false), 0xFE000009) << path;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(log.Has('E', "Invoked Function: ReadRegularFile"));
    EXPECT_EQ(recorder.events, "");
}

TEST(XmlParser, NeedsAReceiverThatDoesNotThrow) {
    const LogCapture log;
    EXPECT_EQ(XmlParser(nullptr, true).parseXml("<R/>", false), 0xFE000009);
    EXPECT_TRUE(log.Has('E', "XML Manager not provided"));
    // Unlike XmlParser, TRKSaxParser parses on without a receiver: it logs the lack and still
    // returns 0.
    EXPECT_EQ(TRKSaxParser(nullptr, true).startParser("<R>x</R>", XML_PARSER_INPUT_TEXT), 0);
    EXPECT_TRUE(log.Has('E', "No XML Manager provided."));

    // An exception must not travel through libxml2's C code, so it has to be caught in the
    // callback and end the parse. The end of A throws; B brings no further event, and the
    // exception's text is logged.
    struct : Recorder {
        void endElement(const std::string& /*name*/) override { throw std::runtime_error("no room"); }
    } receiver;
    EXPECT_EQ(XmlParser(&receiver, true).parseXml("<R><A/><B/></R>", false), 0xFE000009);
    EXPECT_EQ(receiver.events, "<R <A");
    EXPECT_TRUE(log.Has('E', "no room"));
}

TEST(XmlParser, LoadsNothingExternalWhateverTheHostsDefaults) {
    const std::string secret = WriteFile(RootPath("secret.txt"), "secret");
    const std::string dtd = WriteFile(RootPath("secret.dtd"), "<!ENTITY e 'secret'>");
    // Both defaults are turned to the values most likely to load external files. They are
    // process-wide and must be restored below, or later tests would run with them.
    const int usualSubstitution = xmlSubstituteEntitiesDefault(1);
    const int usualLoading = std::exchange(xmlLoadExtDtdDefaultValue, XML_DETECT_IDS | XML_COMPLETE_ATTRS);

    // Three routes to a file: an external entity, an external DTD, and a parameter entity that
    // pulls in declarations. The parse may succeed or fail, so its result is not checked; only the
    // file's content must not arrive.
    for (const std::string& doctype : {"[<!ENTITY e SYSTEM '" + secret + "'>]", "SYSTEM '" + dtd + "'",
                                       "[<!ENTITY % p SYSTEM '" + dtd + "'> %p;]"}) {
        Recorder recorder;
        XmlParser(&recorder, true).parseXml("<!DOCTYPE R " + doctype + "><R>&e;</R>", false);
        EXPECT_THAT(recorder.events, Not(HasSubstr("secret"))) << doctype;
    }
    // The call returns the previous value, so the 1 also shows that the parser left the host's
    // default alone.
    EXPECT_EQ(xmlSubstituteEntitiesDefault(usualSubstitution), 1);
    xmlLoadExtDtdDefaultValue = usualLoading;
}

TEST(XmlParser, EntitiesCannotFillTheMemory) {
    // About 200 kilobytes of document would expand to 50000 times 50000, or 2.5 billion,
    // characters.
    std::string document = "<!DOCTYPE R [<!ENTITY e '" + std::string(50000, 'x') + "'>]><R>";
    for (int count = 0; count < 50000; ++count)
        document += "&e;";
    EXPECT_EQ(Events(document + "</R>", true, 0xFE000009), "<R");

    std::string nested = "<!DOCTYPE R [<!ENTITY e0 'xxxxxxxxxx'>";
    // A level triples the one below, so e30 stands for 10 times 3 to the power of 30 characters,
    // about 2 * 10^15, from a few kilobytes. The parse must fail before any of the text is
    // delivered.
    for (int level = 1; level <= 30; ++level) {
        const std::string below = "&e" + std::to_string(level - 1) + ";";
        nested += "<!ENTITY e" + std::to_string(level) + " '" + below + below + below + "'>";
    }
    EXPECT_EQ(Events(nested + "]><R>&e30;</R>", true, 0xFE000009), "<R");
}

}  // namespace
}  // namespace zp::test
