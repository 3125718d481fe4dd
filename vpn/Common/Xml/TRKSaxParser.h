#pragma once

#include <cstdint>
#include <string>

#include <zp/Export.h>

#include "vpn/Common/Utility/SecureString.h"
#include "vpn/Common/Xml/XmlMgr.h"

enum XmlParserInputType : uint32_t {
    XML_PARSER_INPUT_TEXT = 0,
    XML_PARSER_INPUT_FILE = 1,
};

// Drives libxml2's SAX interface. It loads no external entity or DTD, whatever defaults the host has
// given libxml2, and changes none of them.
class ZP_EXPORT TRKSaxParser {
public:
    // `receiver` stays the caller's. With `trim`, texts and attributes lose the white space around them.
    TRKSaxParser(XmlMgr* receiver, bool trim);
    virtual ~TRKSaxParser();

    // `input` is the document, or the path of a regular file. Gives 0 for a well-formed document and
    // GLOBAL_ERROR_UNEXPECTED for every failure, among them an exception from the receiver and more than
    // 10,000,000 bytes of text between two tags.
    long startParser(const SecureString<std::string>& input, XmlParserInputType type);

private:
    XmlMgr* m_receiver;
    bool m_trim;
};
