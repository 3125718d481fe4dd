#pragma once

#include <string>

#include <zp/Export.h>

#include "vpn/Common/Xml/TRKSaxParser.h"
#include "vpn/Common/Xml/XmlMgr.h"

// Reads XML documents and hands their events to a receiver. TRKSaxParser says what it accepts.
class ZP_EXPORT XmlParser {
public:
    // `receiver` stays the caller's. With `trim`, texts and attributes lose the white space around them.
    XmlParser(XmlMgr* receiver, bool trim);
    virtual ~XmlParser();

    // Both give 0 for a well-formed document and GLOBAL_ERROR_UNEXPECTED for every failure.
    long parseXml(const std::string& text, bool /*unused*/);
    long parseFile(const std::string& path, bool /*unused*/);

private:
    long parse(const std::string& input, XmlParserInputType type) const;

    XmlMgr* m_receiver;
    bool m_trim;
};
