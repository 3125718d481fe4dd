/*
 * Both entry points end in parse, which makes a new TRKSaxParser for each document, so one
 * XmlParser can read several in turn.
 */
#include "vpn/Common/Xml/XmlParser.h"

#include "vpn/Common/Logging/Log.h"

XmlParser::XmlParser(XmlMgr* receiver, bool trim) : m_receiver(receiver), m_trim(trim) {}

XmlParser::~XmlParser() = default;

long XmlParser::parseXml(const std::string& text, bool /*unused*/) {
    return parse(text, XML_PARSER_INPUT_TEXT);
}

long XmlParser::parseFile(const std::string& path, bool /*unused*/) {
    return parse(path, XML_PARSER_INPUT_FILE);
}

long XmlParser::parse(const std::string& input, XmlParserInputType type) const {
    // The constructor accepts a null receiver; it is reported only here.
    if (!m_receiver)
        return FAIL_WITH(GLOBAL_ERROR_UNEXPECTED, "XML Manager not provided");
    return TRKSaxParser(m_receiver, m_trim).startParser(SecureString<std::string>(input), type);
}
