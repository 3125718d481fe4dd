/*
 * Collects an XML document as text in m_document and saves it to a file in one go. The calls must
 * come in document order: startDocument discards earlier content and opens the root, startElement,
 * characters and endElement append to it, and endDocument closes the root. Nothing checks the
 * nesting, so each startElement needs its own endElement. writeDocument and getDocument take
 * whatever has been collected by then.
 */
#include "vpn/Common/Xml/TRKSaxWriter.h"

#include <cstring>

#include <zp/Files.h>

#include "vpn/Common/Logging/Log.h"
#include "vpn/Common/Utility/OsVersion.h"

namespace {

constexpr char kCDataStart[] = "<![CDATA[";
constexpr char kCDataEnd[] = "]]>";

}  // namespace

TRKSaxWriter::TRKSaxWriter(std::string directory, std::string fileName, std::string rootElement)
    : m_rootElement(std::move(rootElement)),
      m_directory(std::move(directory)),
      m_fileName(std::move(fileName)) {}

TRKSaxWriter::~TRKSaxWriter() = default;

// One at a time, so that no piece passes through a string that nobody wipes.
template <typename... Pieces>
void TRKSaxWriter::append(const Pieces&... pieces) {
    ((m_document += pieces), ...);
}

// `text` may go on after `length` bytes, so the piece is first copied into a string of its own
// that ends there.
void TRKSaxWriter::appendCData(const char* text, size_t length) {
    append(kCDataStart, SecureString<std::string>(text, length).c_str(), kCDataEnd);
}

long TRKSaxWriter::startDocument(const Attributes* rootAttributes) {
    m_document = R"(<?xml version="1.0" encoding="UTF-8"?>)";
    return startElement(m_rootElement, rootAttributes);
}

long TRKSaxWriter::startElement(const std::string& name, const Attributes* attributes) {
    append("\n<", name);
    if (attributes) {
        for (const auto& [attribute, value] : *attributes)
            append(" ", attribute, "=\"", value, "\"");
    }
    append(">");
    return 0;
}

long TRKSaxWriter::characters(const std::string& text) {
    const char* rest = text.c_str();
    // Text without "&", "<" or "]]>", an empty one included, is valid between tags as it stands.
    if (!std::strpbrk(rest, "&<") && !std::strstr(rest, kCDataEnd)) {
        append(text);
        return 0;
    }
    // An end marker in the text is cut in two: "]]" ends one section and ">" begins the next.
    while (const char* marker = std::strstr(rest, kCDataEnd)) {
        // For "a]]>b" the marker is at 1 and `length` is 3: one section holds "a]]" and the next
        // ">b".
        const size_t length = marker - rest + std::strlen("]]");
        appendCData(rest, length);
        rest += length;
    }
    appendCData(rest, std::strlen(rest));
    return 0;
}

long TRKSaxWriter::endElement(const std::string& name) {
    append("</", name, ">");
    return 0;
}

long TRKSaxWriter::endDocument() {
    append("\n</", m_rootElement, ">\n");
    return 0;
}

long TRKSaxWriter::writeDocument() {
    if (!MakeSureDirectoryPathExists(m_directory.c_str()))
        return LOG_FAILURE("TRKSaxWriter::writeDocument", GLOBAL_ERROR_UNEXPECTED,
                           "Error creating needed directory");

    const std::string path = m_directory + m_fileName;
    zp::WriteStep failedStep{};
    if (const int error = zp::WriteWholeFile(path, m_document.c_str(), &failedStep)) {
        // The exact error goes only to the log.
        LOG_FAILURE(failedStep == zp::WriteStep::Open ? "std::ofstream::open" : "std::ofstream::operator<<",
                    error, "File: %s", path.c_str());
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return 0;
}

// The pointer leads into m_document, so a later call that changes the document makes it invalid.
const char* TRKSaxWriter::getDocument() {
    return m_document.c_str();
}
