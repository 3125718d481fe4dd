#include "vpn/Common/Xml/TRKSaxParser.h"

#include <climits>
#include <optional>
#include <string_view>
#include <utility>

#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>

#include <zp/Files.h>
#include <zp/Owner.h>
#include <zp/Wipe.h>

#include "vpn/Common/Logging/Log.h"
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

// Above libxml2's limit for a single text, and far above any document of this product.
constexpr size_t kLargestFile = size_t{16} << 20;

using Text = SecureString<std::string>;
using EncodingHandler = zp::Owner<xmlCharEncodingHandler, xmlCharEncCloseFunc>;
using Buffer = zp::Owner<xmlBuffer, xmlBufferFree>;

// Needs neither a URL nor a catalog, and never waits for a pipe.
bool ReadDocument(const std::string& path, Text& document) {
    std::string& contents = document;
    if (const int error = zp::ReadRegularFile(path, contents, kLargestFile)) {
        LOG_FAILURE("ReadRegularFile", error, "File: %s", path.c_str());
        return false;
    }
    return true;
}

Context OpenText(std::string_view text) {
    Context context(text.size() <= INT_MAX
                        ? xmlCreateMemoryParserCtxt(text.data(), static_cast<int>(text.size()))
                        : nullptr);
    if (!context) {
        LOG_FAILURE("xmlCreateMemoryParserCtxt", GLOBAL_ERROR_NULL_POINTER);
        return nullptr;
    }
    // A context starts from the process's defaults, which may ask for entities and DTDs to be loaded.
    context->options = 0;
    xmlCtxtUseOptions(context.get(), XML_PARSE_NONET);
    return context;
}

// The encoding in which libxml2 reads the document, from its first bytes and its declaration: empty for
// UTF-8. Nothing if the declaration cannot be read.
std::optional<std::string> EncodingOf(std::string_view document) {
    struct Found {
        std::optional<std::string> encoding;
    } found;
    const Context context = OpenText(document);
    if (!context)
        return std::nullopt;
    xmlSAXHandler callbacks{};
    callbacks.startDocument = [](void* parser) {
        auto* current = static_cast<xmlParserCtxt*>(parser);
        const xmlCharEncodingHandler* encoder = current->input->buf ? current->input->buf->encoder : nullptr;
        static_cast<Found*>(current->_private)->encoding = encoder ? encoder->name : "";
        xmlStopParser(current);
    };
    callbacks.error = zp::SaxHandler::errorCB;
    *context->sax = callbacks;
    context->_private = &found;
    xmlParseDocument(context.get());
    if (!found.encoding)
        LOG_FAILURE("xmlParseDocument", GLOBAL_ERROR_UNEXPECTED, "The XML declaration cannot be read");
    return found.encoding;
}

// The document in UTF-8, decoded as libxml2 would decode it. False if some of it cannot be.
bool Decode(std::string_view document, const std::string& encoding, Text& decoded) {
    const EncodingHandler handler(xmlFindCharEncodingHandler(encoding.c_str()));
    const Buffer in(xmlBufferCreate());
    const Buffer out(xmlBufferCreate());
    bool isWhole = handler && in && out && document.size() <= INT_MAX &&
                   xmlBufferAdd(in.get(), reinterpret_cast<const xmlChar*>(document.data()),
                                static_cast<int>(document.size())) == 0;
    for (int left = xmlBufferLength(in.get()); isWhole && left > 0;) {
        const int converted = xmlCharEncInFunc(handler.get(), out.get(), in.get());
        const int before = std::exchange(left, xmlBufferLength(in.get()));
        isWhole = converted >= 0 && left < before;
    }
    if (isWhole)
        decoded = Text(reinterpret_cast<const char*>(out->content), out->use);
    // The buffers have held the document too.
    for (const Buffer* buffer : {&in, &out}) {
        if (*buffer && (*buffer)->content)
            zp::Wipe((*buffer)->content, (*buffer)->size);
    }
    if (!isWhole)
        LOG_FAILURE("xmlCharEncInFunc", GLOBAL_ERROR_UNEXPECTED, "The XML document is not in %s",
                    encoding.c_str());
    return isWhole;
}

// What libxml2 is to read, in UTF-8: a declared encoding is then ignored. Before anything is parsed, so
// that no element with too many attributes reaches libxml2.
Context Open(std::string_view document, Text& decoded) {
    const std::optional<std::string> encoding = EncodingOf(document);
    if (!encoding)
        return nullptr;
    if (!encoding->empty() && !Decode(document, *encoding, decoded))
        return nullptr;
    const std::string_view text = encoding->empty() ? document : static_cast<const std::string&>(decoded);
    // With no NUL in UTF-8, libxml2 can take the first bytes for nothing but UTF-8.
    if (text.find('\0') != std::string_view::npos)
        return FAIL_WITH(nullptr, "An XML document cannot hold a NUL character");
    if (zp::HasCrowdedTag(text))
        return FAIL_WITH(nullptr, "An XML element has more than %zu attributes", zp::kMostAttributes);
    Context context = OpenText(text);
    if (context)
        xmlCtxtUseOptions(context.get(), XML_PARSE_NONET | XML_PARSE_IGNORE_ENC);
    return context;
}

}  // namespace

TRKSaxParser::TRKSaxParser(XmlMgr* receiver, bool trim) : m_receiver(receiver), m_trim(trim) {}

TRKSaxParser::~TRKSaxParser() = default;

long TRKSaxParser::startParser(const SecureString<std::string>& input, XmlParserInputType type) {
    const ThreadErrorsMuted muted;
    Text file;
    std::string_view document;
    if (type == XML_PARSER_INPUT_TEXT) {
        // Nothing may stand before an XML declaration.
        const std::string& text = input;
        const size_t start = text.find_first_not_of(" \t\n\r");
        document = start == std::string::npos ? std::string_view() : std::string_view(text).substr(start);
    } else if (type == XML_PARSER_INPUT_FILE && input.length() > 0 && ReadDocument(input, file)) {
        document = static_cast<const std::string&>(file);
    }
    Text decoded;
    const Context context = document.empty() ? nullptr : Open(document, decoded);
    if (!context)
        return GLOBAL_ERROR_UNEXPECTED;

    zp::SaxHandler handler(m_receiver, m_trim);
    handler.Attach(*context);
    if (const int result = xmlParseDocument(context.get()); result != 0 || handler.HasFailed()) {
        LOG_FAILURE("xmlParseDocument", result != 0 ? result : GLOBAL_ERROR_UNEXPECTED);
        return GLOBAL_ERROR_UNEXPECTED;
    }
    return 0;
}
