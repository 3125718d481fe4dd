#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

#include <libxml/parser.h>

#include <zp/Export.h>

#include "vpn/Common/Xml/XmlMgr.h"

namespace zp {

// The most attributes that one element may have. libxml2 compares each with all those before it, so a
// document with thousands on one element would keep it busy for seconds.
inline constexpr size_t kMostAttributes = 128;

// Whether a start tag in the UTF-8 text has more than kMostAttributes, judged by its syntax alone:
// comments, processing instructions, CDATA sections and quoted values are passed over.
bool HasCrowdedTag(std::string_view text);

// Turns libxml2's callbacks for one document into the events of a receiver.
class SaxHandler {
public:
    SaxHandler(XmlMgr* receiver, bool trim) : m_receiver(receiver), m_trim(trim) {}
    SaxHandler(const SaxHandler&) = delete;
    SaxHandler& operator=(const SaxHandler&) = delete;

    // Replaces all the callbacks of `context`. This object must last until the parse has ended.
    void Attach(xmlParserCtxt& context);

    // Whether it has stopped the parse, which libxml2 need not count as an error.
    bool HasFailed() const { return m_hasFailed; }

    // Logs libxml2's error, and stops the parse of `context` at one that leaves the document malformed.
    static void errorCB(void* context, const char* format, ...) ZP_PRINTF(2, 3);

private:
    static void startElementCB(void* context, const xmlChar* name, const xmlChar** attributes);
    static void endElementCB(void* context, const xmlChar* name);
    static void charactersCB(void* context, const xmlChar* characters, int count);
    static xmlEntity* getEntityCB(void* context, const xmlChar* name);

    template <typename Event>
    static void dispatch(void* context, Event event);

    void collectText(const xmlChar* characters, size_t count);
    void deliverText();
    void deliverAttribute(const xmlChar* name, const xmlChar* value);

    XmlMgr* m_receiver;
    bool m_trim;
    bool m_hasFailed = false;
    std::string m_text;  // since the last tag
    std::unordered_set<const xmlEntity*> m_checkedEntities;
};

}  // namespace zp
