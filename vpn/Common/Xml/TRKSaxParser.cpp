#include "vpn/Common/Xml/TRKSaxParser.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <zp/Owner.h>

#include "vpn/Common/Logging/Log.h"
#include "vpn/Common/Utility/StringUtils.h"
#include "vpn/Common/Utility/sysutils.h"
#include "vpn/Common/Xml/SaxHandler.h"

namespace {

// Even without a tree, libxml2 makes a document to hold the entities that the input declares.
void FreeContext(xmlParserCtxt* context) {
    xmlFreeDoc(context->myDoc);
    xmlFreeParserCtxt(context);
}

using Context = zp::Owner<xmlParserCtxt, FreeContext>;

// libxml2 reports bytes that do not fit the encoding to the thread's own handler, which writes to the host's
// standard error. The parse error that follows from them is logged as usual.
class ThreadErrorsMuted {
public:
    ThreadErrorsMuted() { xmlSetGenericErrorFunc(nullptr, ignore); }
    ThreadErrorsMuted(const ThreadErrorsMuted&) = delete;
    ThreadErrorsMuted& operator=(const ThreadErrorsMuted&) = delete;
    ~ThreadErrorsMuted() { xmlSetGenericErrorFunc(m_hostsContext, m_hostsHandler); }

private:
    static void ignore(void* /*context*/, const char* /*format*/, ...) {}

    const xmlGenericErrorFunc m_hostsHandler = xmlGenericError;
    void* const m_hostsContext = xmlGenericErrorContext;
};

Context OpenFile(const std::string& path) {
    // Left to itself, libxml2 takes a name for a URL or for standard input, waits for a pipe, looks a
    // missing file up in its catalogs and complains on the host's standard error.
    const std::string localPath = CStringUtils::beginsWith(path, "/") ? path : "./" + path;
    const bool isReadable =
        fileExists(localPath) && faccessat(AT_FDCWD, localPath.c_str(), R_OK, AT_EACCESS) == 0;
    Context context(isReadable ? xmlCreateFileParserCtxt(localPath.c_str()) : nullptr);
    if (!context)
        LOG_FAILURE("xmlCreateFileParserCtxt", GLOBAL_ERROR_NULL_POINTER, "File: %s", path.c_str());
    return context;
}

Context OpenText(const std::string& text) {
    // Nothing may stand before an XML declaration.
    const size_t start = text.find_first_not_of(" \t\n\r");
    if (start == std::string::npos)
        return nullptr;
    const size_t size = text.size() - start;
    Context context(size <= INT_MAX ? xmlCreateMemoryParserCtxt(&text[start], static_cast<int>(size))
                                    : nullptr);
    if (!context)
        LOG_FAILURE("xmlCreateMemoryParserCtxt", GLOBAL_ERROR_NULL_POINTER);
    return context;
}

Context Open(const std::string& input, XmlParserInputType type) {
    switch (type) {
    case XML_PARSER_INPUT_TEXT:
        return OpenText(input);
    case XML_PARSER_INPUT_FILE:
        return OpenFile(input);
    }
    return nullptr;
}

}  // namespace

TRKSaxParser::TRKSaxParser(XmlMgr* receiver, bool trim) : m_receiver(receiver), m_trim(trim) {}

TRKSaxParser::~TRKSaxParser() = default;

long TRKSaxParser::startParser(const SecureString<std::string>& input, XmlParserInputType type) {
    const ThreadErrorsMuted muted;
    const Context context = input.length() > 0 ? Open(input, type) : nullptr;
    if (!context)
        return GLOBAL_ERROR_UNEXPECTED;

    // A context starts from the process's defaults, which may ask for entities and DTDs to be loaded.
    context->options = 0;
    xmlCtxtUseOptions(context.get(), XML_PARSE_NONET);

    zp::SaxHandler handler(m_receiver, m_trim);
    handler.Attach(*context);
    if (const int result = xmlParseDocument(context.get()); result != 0 || handler.HasFailed()) {
        LOG_FAILURE("xmlParseDocument", result != 0 ? result : GLOBAL_ERROR_UNEXPECTED);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return 0;
}
