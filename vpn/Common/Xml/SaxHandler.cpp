#include "vpn/Common/Xml/SaxHandler.h"

#include <cstdarg>
#include <stdexcept>

#include <libxml/parserInternals.h>

#include "vpn/Common/Logging/Log.h"
#include "vpn/Common/Utility/SafeStrings.h"
#include "vpn/Common/Utility/StringUtils.h"

namespace zp {
namespace {

const char* AsText(const xmlChar* text) {
    return text ? reinterpret_cast<const char*>(text) : "";
}

}  // namespace

void SaxHandler::Attach(xmlParserCtxt& context) {
    // With no callbacks for entities or DTDs there is nobody to load one. Without one for CDATA, such
    // sections come as characters. A handler that is not marked as version 2 gets names as written.
    xmlSAXHandler callbacks{};
    callbacks.startElement = startElementCB;
    callbacks.endElement = endElementCB;
    callbacks.characters = charactersCB;
    callbacks.error = errorCB;
    *context.sax = callbacks;  // the context's own copy
    context._private = this;
}

// No exception may pass through libxml2.
template <typename Event>
void SaxHandler::dispatch(void* context, Event event) {
    auto* parser = static_cast<xmlParserCtxt*>(context);
    auto& handler = *static_cast<SaxHandler*>(parser->_private);
    if (!handler.m_receiver) {
        LOG_ERROR("No XML Manager provided.");
        return;
    }
    try {
        if (!handler.m_hasFailed)
            event(handler);
    } catch (const std::exception& error) {
        handler.m_hasFailed = FAIL_WITH(true, "XML parsing stopped: %s", error.what());
    } catch (...) {
        handler.m_hasFailed = FAIL_WITH(true, "XML parsing stopped: unknown exception");
    }
    // An entity has a context of its own, so there may be several to stop.
    if (handler.m_hasFailed)
        xmlStopParser(parser);
}

void SaxHandler::startElementCB(void* context, const xmlChar* name, const xmlChar** attributes) {
    dispatch(context, [&](SaxHandler& handler) {
        handler.deliverText();
        handler.m_receiver->addElement(AsText(name));
        for (const xmlChar** pair = attributes; pair && pair[0]; pair += 2)
            handler.deliverAttribute(pair[0], pair[1]);
    });
}

void SaxHandler::endElementCB(void* context, const xmlChar* name) {
    dispatch(context, [&](SaxHandler& handler) {
        handler.deliverText();
        handler.m_receiver->endElement(AsText(name));
    });
}

void SaxHandler::charactersCB(void* context, const xmlChar* characters, int count) {
    dispatch(context, [&](SaxHandler& handler) { handler.collectText(characters, count); });
}

void SaxHandler::errorCB(void* /*context*/, const char* format, ...) {
    char message[CAppLog::kLongestText + 1] = {};
    va_list arguments;
    va_start(arguments, format);
    safe_vsnprintfA(message, sizeof message, format, arguments);
    va_end(arguments);
    LOG_ERROR("xml errorCB: %s", message);
}

// libxml2 cuts a text wherever it likes, so nothing is delivered before the next tag.
void SaxHandler::collectText(const xmlChar* characters, size_t count) {
    // Entities can make a huge text out of a small document. This is libxml2's limit for a text node.
    if (m_text.length() + count > XML_MAX_TEXT_LENGTH)
        throw std::length_error("a text is too long");
    m_text.append(AsText(characters), count);
}

void SaxHandler::deliverText() {
    if (m_text.empty())
        return;
    if (m_trim)
        CStringUtils::removeLeadingAndTrailingWhitespacesNoCopy(m_text);
    m_receiver->setElementValue(m_text);
    m_text.clear();
}

void SaxHandler::deliverAttribute(const xmlChar* name, const xmlChar* value) {
    // While it substitutes no entities, libxml2 hands over every ampersand as a character reference.
    std::string text = CStringUtils::stringReplace(AsText(value), "&#38;", "&");
    if (m_trim)
        CStringUtils::removeLeadingAndTrailingWhitespacesNoCopy(text);
    // A name cannot hold white space.
    m_receiver->addAttribute(AsText(name), text);
}

}  // namespace zp
