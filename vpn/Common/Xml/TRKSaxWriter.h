#pragma once

#include <string>

#include <zp/Export.h>

#include "vpn/Common/Utility/SecureString.h"
#include "vpn/Common/Xml/SaxWriterIfc.h"

// Builds a small document in memory, with every start tag on a new line, and writes it to a file. A text
// that holds markup goes into CDATA sections. Names and attribute values are not escaped: the caller
// passes only those that need none.
class ZP_EXPORT TRKSaxWriter : public SaxWriterIfc {
public:
    // `directory` is absolute and ends in a slash.
    TRKSaxWriter(std::string directory, std::string fileName, std::string rootElement);
    ~TRKSaxWriter() override;

    // These always give 0.
    long startDocument(const Attributes* rootAttributes) override;
    long startElement(const std::string& name, const Attributes* attributes) override;
    long characters(const std::string& text) override;
    long endElement(const std::string& name) override;
    long endDocument() override;

    // Makes the directory if need be. A failure gives GLOBAL_ERROR_UNEXPECTED and leaves the old file.
    long writeDocument() override;
    const char* getDocument() override;

private:
    template <typename... Pieces>
    void append(const Pieces&... pieces);
    void appendCData(const char* text, size_t length);

    SecureString<std::string> m_document;
    std::string m_rootElement;
    std::string m_directory;
    std::string m_fileName;
};
