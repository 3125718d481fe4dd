// How XmlLocalZPPolMgr writes the local policy file.
#define ZP_LOG_SOURCE "vpn/Common/Xml/XmlLocalZPPolMgr.cpp"

#include <algorithm>

#include "vpn/Common/Logging/Log.h"
#include "vpn/Common/Utility/StringUtils.h"
#include "vpn/Common/Xml/LocalPolicySchema.h"
#include "vpn/Common/Xml/TRKSaxWriter.h"
#include "vpn/Common/Xml/XmlLocalZPPolMgr.h"
#include "vpn/Common/Xml/XmlParser.h"

namespace {

namespace policy = zp::policy;

// Serves both as the document's default namespace and as the first half of xsi:schemaLocation,
// which pairs a namespace with the place of its schema.
constexpr char kSoapEncodingNamespace[] = "http://schemas.xmlsoap.org/soap/encoding/";
constexpr char kSchemaInstanceNamespace[] = "http://www.w3.org/2001/XMLSchema-instance";
constexpr char kSchemaFileName[] = "ZephyraneLocalPolicy.xsd";

// The results are dropped here and in the helpers below, since TRKSaxWriter's building calls
// cannot fail.
void WriteElement(SaxWriterIfc& writer, const std::string& name, const std::string& text) {
    writer.startElement(name, nullptr);
    writer.characters(text);
    writer.endElement(name);
}

void WriteServerList(SaxWriterIfc& writer, std::string servers) {
    // Both signs may separate servers, even mixed in one value, so they are made one before the
    // split.
    std::replace(servers.begin(), servers.end(), ';', ',');
    writer.startElement(policy::kServerListElement, nullptr);
    for (const std::string& server : CStringUtils::tokenize(servers, ',')) {
        // A doubled or trailing separator must not turn into a server without a name.
        if (!server.empty())
            WriteElement(writer, policy::kServerNameElement, server);
    }
    writer.endElement(policy::kServerListElement);
}

void WriteUpdatePolicy(SaxWriterIfc& writer, const XmlLocalZPPolMgr::Settings& settings) {
    writer.startElement(policy::kUpdatePolicyElement, nullptr);
    // A map is walked in the order of its keys, so elements come out sorted by name, whatever the
    // order of the arguments. The server list is the one value that becomes nested elements.
    for (const auto& [name, value] : settings) {
        if (name == policy::kServerListElement)
            WriteServerList(writer, value);
        else
            WriteElement(writer, name, value);
    }
    writer.endElement(policy::kUpdatePolicyElement);
}

// Runs the document through the same parser that a later load uses, so what passes here is
// well-formed for that load too. The receiver does nothing, and no record changes.
long CheckWellFormed(const std::string& document) {
    struct : XmlMgr {
        void addElement(const std::string& /*name*/) override {}
        void endElement(const std::string& /*name*/) override {}
        void setElementValue(const std::string& /*text*/) override {}
        void addAttribute(const std::string& /*name*/, const std::string& /*value*/) override {}
    } nobody;
    return XmlParser(&nobody, /*trim=*/false).parseXml(document, false);
}

}  // namespace

bool XmlLocalZPPolMgr::GenerateLocalPolicy(char** arguments, int count, bool overwrite) {
    if (!arguments || count < 0)
        return FAIL_WITH(false, "Invalid Arguments");
    // Keeping an existing file counts as success, so true does not tell the caller that the
    // arguments were used.
    if (!overwrite && LocalPolicyFileExists()) {
        LOG_WARN("Local Security Policy file already exists and therefore will not be generated");
        return true;
    }

    Settings rootSettings;
    Settings updatePolicySettings;
    for (int index = 0; index < count; ++index) {
        // addArgument takes a std::string, which must not be built from a null pointer.
        if (arguments[index])
            addArgument(arguments[index], rootSettings, updatePolicySettings);
    }
    return writeLocalPolicy(rootSettings, updatePolicySettings);
}

void XmlLocalZPPolMgr::addArgument(const std::string& argument, Settings& rootSettings,
                                   Settings& updatePolicySettings) const {
    const size_t equals = argument.find('=');
    if (equals == std::string::npos) {
        LOG_WARN("ignoring invalid argument %s. Arguments in the form policy_abbreviation=value expected",
                 argument.c_str());
        return;
    }
    const std::string abbreviation = argument.substr(0, equals);
    std::string value = argument.substr(equals + 1);
    // "ab=" is dropped without a log entry, as if the argument had not been given.
    if (value.empty())
        return;

    const auto row = m_policyMap.find(abbreviation);
    if (row == m_policyMap.end()) {
        LOG_WARN("ignoring undefined abbreviation %s", abbreviation.c_str());
        return;
    }
    const LocalPolicySetting& setting = row->second;
    // Every level other than root goes to the update policy, the one nested element that
    // writeLocalPolicy knows.
    Settings& settings = setting.level == LOCAL_POLICY_LEVEL_ROOT ? rootSettings : updatePolicySettings;
    if (!valueIsAllowed(setting, value))
        LOG_WARN("%s is not an allowed value for policy %s", value.c_str(), setting.elementName.c_str());
    else if (!settings.emplace(setting.elementName, value).second)
        LOG_WARN("ignoring duplicate policy arg %s. The first value will be used",
                 setting.elementName.c_str());
}

// Writes the settings as given: allowed values are checked in addArgument, so a direct caller must
// do that itself. The keys become tags unescaped and must be valid element names.
bool XmlLocalZPPolMgr::writeLocalPolicy(const Settings& rootSettings,
                                        const Settings& updatePolicySettings) const {
    const std::string folder = getLocalSecurityPolicyDir();
    if (folder.empty())
        return false;

    TRKSaxWriter writer(folder, policy::kFileName, policy::kRootElement);
    const SaxWriterIfc::Attributes rootAttributes = {
        {"xmlns", kSoapEncodingNamespace},
        {"xmlns:xsi", kSchemaInstanceNamespace},
        {"xsi:schemaLocation", std::string(kSoapEncodingNamespace) + ' ' + kSchemaFileName},
        {policy::kVersionAttribute, policy::kBuiltInVersion},
    };
    writer.startDocument(&rootAttributes);
    for (const auto& [name, value] : rootSettings)
        WriteElement(writer, name, value);
    // Without such settings the element is left out altogether, not written empty.
    if (!updatePolicySettings.empty())
        WriteUpdatePolicy(writer, updatePolicySettings);
    writer.endDocument();

    // XML cannot carry a control character or bytes that are not UTF-8. A value with one must not put a
    // file that cannot be loaded in the place of a working policy.
    if (const long result = CheckWellFormed(writer.getDocument())) {
        LOG_FAILURE("XmlParser::parseXml", result, "The settings do not make a well-formed document");
        return false;
    }
    if (const long result = writer.writeDocument()) {
        LOG_FAILURE("TRKSaxWriter::writeDocument", result);
        return false;
    }
    return true;
}
