#pragma once

#include <string>

#include <libxml/parser.h>

#include <zp/Export.h>

#include "vpn/Common/Xml/XmlMgr.h"

namespace zp {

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

private:
    static void startElementCB(void* context, const xmlChar* name, const xmlChar** attributes);
    static void endElementCB(void* context, const xmlChar* name);
    static void charactersCB(void* context, const xmlChar* characters, int count);
    static void errorCB(void* context, const char* format, ...) ZP_PRINTF(2, 3);

    template <typename Event>
    static void dispatch(void* context, Event event);

    void collectText(const xmlChar* characters, size_t count);
    void deliverText();
    void deliverAttribute(const xmlChar* name, const xmlChar* value);

    XmlMgr* m_receiver;
    bool m_trim;
    bool m_hasFailed = false;
    std::string m_text;  // since the last tag
};

}  // namespace zp
