#pragma once

#include <string>

#include <zp/Export.h>

// Receives the events of a document in their order. Names and texts are UTF-8. The events of a
// malformed document simply stop, with elements still open.
class ZP_EXPORT XmlMgr {
public:
    virtual ~XmlMgr() = default;

    virtual void addElement(const std::string& name) = 0;
    virtual void endElement(const std::string& name) = 0;
    // All the text between two tags, whatever references, CDATA sections or comments it is made of.
    virtual void setElementValue(const std::string& text) = 0;
    // An attribute of the element that has just started.
    virtual void addAttribute(const std::string& name, const std::string& value) = 0;
};
