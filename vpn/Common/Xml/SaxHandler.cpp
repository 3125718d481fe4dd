#include "vpn/Common/Xml/SaxHandler.h"

#include <cstdarg>
#include <optional>
#include <stdexcept>
#include <utility>

#include <libxml/SAX2.h>
#include <libxml/parserInternals.h>

#include "vpn/Common/Logging/Log.h"
#include "vpn/Common/Utility/SafeStrings.h"
#include "vpn/Common/Utility/StringUtils.h"

namespace zp {
namespace {

const char* AsText(const xmlChar* text) {
    return text ? reinterpret_cast<const char*>(text) : "";
}

bool StartsWith(std::string_view text, std::string_view start) {
    return text.substr(0, start.size()) == start;
}

// Where the section that `text` starts with ends, if it is one whose contents hold no tags.
std::optional<size_t> EndOfSkipped(std::string_view text) {
    static constexpr std::pair<std::string_view, std::string_view> kSkipped[] = {
        {"<!--", "-->"}, {"<![CDATA[", "]]>"}, {"<?", "?>"}};
    for (const auto& [start, end] : kSkipped) {
        if (StartsWith(text, start)) {
            const size_t found = text.find(end, start.size());
            return found == std::string_view::npos ? text.size() : found + end.size();
        }
    }
    return std::nullopt;
}

}  // namespace

bool HasCrowdedTag(std::string_view text) {
    for (size_t at = text.find('<'); at < text.size(); at = text.find('<', at)) {
        if (const std::optional<size_t> end = EndOfSkipped(text.substr(at))) {
            at += *end;
            continue;
        }
        // A declaration of the document type counts as a tag too. Its subset is read as markup, so that
        // a comment in it is passed over like any other.
        size_t attributes = 0;
        char quote = 0;
        for (++at; at < text.size(); ++at) {
            const char character = text[at];
            if (quote != 0) {
                quote = character == quote ? '\0' : quote;
            } else if (character == '"' || character == '\'') {
                quote = character;
            } else if (character == '=' && ++attributes > kMostAttributes) {
                return true;
            } else if (character == '>' || character == '<') {
                break;
            }
        }
    }
    return false;
}

void SaxHandler::Attach(xmlParserCtxt& context) {
    // With no callbacks for entities or DTDs there is nobody to load one. Without one for CDATA, such
    // sections come as characters. A handler that is not marked as version 2 gets names as written.
    xmlSAXHandler callbacks{};
    callbacks.startElement = startElementCB;
    callbacks.endElement = endElementCB;
    callbacks.characters = charactersCB;
    callbacks.error = errorCB;
    callbacks.getEntity = getEntityCB;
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

void SaxHandler::errorCB(void* context, const char* format, ...) {
    char message[CAppLog::kLongestText + 1] = {};
    va_list arguments;
    va_start(arguments, format);
    safe_vsnprintfA(message, sizeof message, format, arguments);
    va_end(arguments);
    LOG_ERROR("xml errorCB: %s", message);
    // Some errors leave the document well-formed, such as an entity that an external DTD, which is not
    // read, may declare: after those libxml2 goes on with its events.
    auto* parser = static_cast<xmlParserCtxt*>(context);
    if (parser->lastError.level != XML_ERR_FATAL)
        return;
    // Left to itself, libxml2 reads on after a fatal error to find more, though it reports no events, and
    // where it starts again may not be where a reader of the text would. Where an entity was read, the
    // code of the error tells a loop from other failures.
    const int error = parser->errNo;
    xmlStopParser(parser);
    parser->errNo = error;
}

// Does what libxml2 does without this callback, and checks the replacement text of each entity the first
// time, before libxml2 reads the markup in it.
xmlEntity* SaxHandler::getEntityCB(void* context, const xmlChar* name) {
    auto* parser = static_cast<xmlParserCtxt*>(context);
    auto& handler = *static_cast<SaxHandler*>(parser->_private);
    // After an error libxml2 would look up nothing more: that ends the expansion of nested entities.
    if (handler.m_hasFailed || parser->wellFormed != 1)
        return nullptr;
    xmlEntity* entity = xmlSAX2GetEntity(context, name);
    if (!entity || !handler.m_checkedEntities.insert(entity).second)
        return entity;
    if (HasCrowdedTag(AsText(entity->content))) {
        LOG_ERROR("An XML element has more than %zu attributes", kMostAttributes);
        handler.m_hasFailed = true;
        xmlStopParser(parser);
        return nullptr;
    }
    return entity;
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
