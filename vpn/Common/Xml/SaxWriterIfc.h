#pragma once

#include <list>
#include <string>
#include <utility>

#include <zp/Export.h>

// Builds an XML document event by event.
class ZP_EXPORT SaxWriterIfc {
public:
    // Names and values. A null list counts as an empty one.
    using Attributes = std::list<std::pair<std::string, std::string>>;

    virtual ~SaxWriterIfc() = default;

    // Discards what has been built, and opens the root element.
    virtual long startDocument(const Attributes* rootAttributes) = 0;
    virtual long startElement(const std::string& name, const Attributes* attributes) = 0;
    virtual long characters(const std::string& text) = 0;
    virtual long endElement(const std::string& name) = 0;
    // Closes the root element.
    virtual long endDocument() = 0;
    virtual long writeDocument() = 0;
    // The text lasts until the next event.
    virtual const char* getDocument() = 0;
};
