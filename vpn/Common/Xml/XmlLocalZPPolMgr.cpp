/*
 * Loads the client's local policy from an XML file into a record, and generates such a file from
 * name=value arguments. For a load, this object is itself the receiver of XmlParser's events:
 * m_reading tracks the place in the document, and each text is applied to m_policy through the
 * schema's setting for its element. For generation, arguments are sorted into root and update
 * policy settings, rendered by TRKSaxWriter, parsed again as a check and only then saved. Both
 * directions take their folder from CStoragePath.
 */
#include "vpn/Common/Xml/XmlLocalZPPolMgr.h"

#include <algorithm>

#include "vpn/Common/Logging/Log.h"
#include "vpn/Common/Utility/AsciiCase.h"
#include "vpn/Common/Utility/SingletonRecord.h"
#include "vpn/Common/Utility/StoragePath.h"
#include "vpn/Common/Utility/StringUtils.h"
#include "vpn/Common/Utility/Version.h"
#include "vpn/Common/Utility/sysutils.h"
#include "vpn/Common/Xml/LocalPolicySchema.h"
#include "vpn/Common/Xml/TRKSaxWriter.h"
#include "vpn/Common/Xml/XmlParser.h"
#include "vpn/include/InstanceSmartPtr.h"

namespace {

namespace policy = zp::policy;

constexpr char kVersionDelimiters[] = ".,";

// A local static is built on first use, so the record is ready even for a caller that runs during
// static initialisation.
zp::SingletonRecord<XmlLocalZPPolMgr>& Singleton() {
    static zp::SingletonRecord<XmlLocalZPPolMgr> record;
    return record;
}

}  // namespace

long XmlLocalZPPolMgr::createSingletonInstance(XmlLocalZPPolMgr*& instance) {
    // Held over the count, the creation and the registration; otherwise two threads could both see
    // a count of 0 and each make an instance.
    const zp::ScopedLock lock(Singleton().getLock());
    instance = nullptr;
    if (Singleton().Count() > 0)
        return XMLLOCALZPPOLMGR_ERROR_ALREADY_INITIALIZED;
    instance = new XmlLocalZPPolMgr;
    Singleton().Register(instance);
    return 0;
}

XmlLocalZPPolMgr* XmlLocalZPPolMgr::acquireInstance() {
    return Singleton().Acquire();
}

void XmlLocalZPPolMgr::releaseInstance() {
    Singleton().Release(this);
}

uint32_t XmlLocalZPPolMgr::GetAcquisitionCount() {
    return Singleton().Count();
}

XmlLocalZPPolMgr::XmlLocalZPPolMgr() {
    initializePolicyMap();
}

XmlLocalZPPolMgr::~XmlLocalZPPolMgr() = default;

long XmlLocalZPPolMgr::LoadLocalZephyranePolicy() {
    m_policy.Reset();
    const std::string path = findPolicyFile();
    if (path.empty())
        return 0;

    // The events of a malformed file stop with elements still open, so flags of an earlier load
    // could otherwise leak into this one.
    m_reading = {};
    // A failure returns here, before the FIPS state is touched, so a malformed file does not fix
    // the mode for later loads.
    RETURN_IF_FAILED("XmlParser::parseFile", XmlParser(this, /*trim=*/true).parseFile(path, false));

    // Only the first load that gets this far decides. If its file said true and a later one says
    // false, the later load still ends with FIPS mode on.
    if (m_fipsState == FipsState::NotFixed)
        m_fipsState = m_reading.fipsMode ? FipsState::Enabled : FipsState::Disabled;
    m_policy.UseFIPSMode(m_fipsState == FipsState::Enabled);
    LOG_NOTE("FIPS mode is %s.", m_policy.UseFIPSMode() ? "enabled" : "disabled");
    return 0;
}

LocalZPPolicyInfo XmlLocalZPPolMgr::GetLocalPolicyInfo() const {
    return m_policy;
}

void XmlLocalZPPolMgr::ResetLocalPolicyInfo() {
    m_policy.Reset();
}

bool XmlLocalZPPolMgr::LocalPolicyFileExists() const {
    return !findPolicyFile().empty();
}

long XmlLocalZPPolMgr::GetLocalPolicyLocation(std::string& folder, std::string& file) const {
    // Cleared before the folder is looked up, so that a failure leaves both results empty.
    file.clear();
    RETURN_IF_FAILED("XmlLocalZPPolMgr::getLocalSecurityPolicyDir", getLocalSecurityPolicyDir(folder));
    file = policy::kFileName;
    return 0;
}

long XmlLocalZPPolMgr::getLocalSecurityPolicyDir(std::string& folder) const {
    folder.clear();
    const CInstanceSmartPtr<CStoragePath> paths(CStoragePath::acquireInstance());
    if (!paths)
        return LOG_FAILURE("CInstanceSmartPtr<StoragePath>", CSTORAGEPATH_ERROR_NO_INSTANCE);
    folder = paths->GetMainPath();
    return 0;
}

// The failure is logged and turned into an empty string, which findPolicyFile and writeLocalPolicy
// test for.
std::string XmlLocalZPPolMgr::getLocalSecurityPolicyDir() const {
    std::string folder;
    if (const long result = getLocalSecurityPolicyDir(folder))
        LOG_FAILURE("XmlLocalZPPolMgr::getLocalSecurityPolicyDir", result);
    return folder;
}

LocalPolicyMap XmlLocalZPPolMgr::GetPolicyTransTable() const {
    return m_policyMap;
}

// An empty list allows every value and leaves it unchanged. With a list of "true" and "false",
// "TRUE" passes and becomes "true", while "yes" is refused and stays as it is.
bool XmlLocalZPPolMgr::valueIsAllowed(const LocalPolicySetting& setting, std::string& value) const {
    for (const std::string& allowed : setting.allowedValues) {
        if (zp::EqualsIgnoringCase(value, allowed)) {
            value = allowed;
            return true;
        }
    }
    return setting.allowedValues.empty();
}

void XmlLocalZPPolMgr::addElement(const std::string& name) {
    m_reading.currentElement.clear();
    if (name == policy::kUpdatePolicyElement)
        m_reading.inUpdatePolicy = true;

    // The list itself never becomes the current element, because setElementValue would apply loose
    // text in it as a server. A server name outside such a list, or in a list outside the update
    // policy, leaves the current element empty too.
    if (name == policy::kServerListElement)
        m_reading.inServerList = m_reading.inUpdatePolicy;
    else if (name != policy::kServerNameElement || m_reading.inServerList)
        m_reading.currentElement = name;
}

void XmlLocalZPPolMgr::endElement(const std::string& name) {
    // Text after an end tag belongs to the parent. Without this it would be applied to the setting
    // of the element just closed.
    m_reading.currentElement.clear();
    if (name == policy::kServerListElement)
        m_reading.inServerList = false;
    else if (name == policy::kUpdatePolicyElement)
        m_reading.inUpdatePolicy = false;
}

void XmlLocalZPPolMgr::setElementValue(const std::string& text) {
    const std::string& element = m_reading.currentElement;
    if (element == policy::kFipsModeElement) {
        // It reaches the record only once the whole file has been read.
        m_reading.fipsMode = text == policy::kTrue;
        return;
    }

    // A server name has no lookup of its own: it uses the list's setting, so two names in a list
    // call the same `apply` twice, with one server each.
    const bool isServer = element == policy::kServerNameElement;
    const policy::Setting* setting =
        policy::FindSetting(isServer ? policy::kServerListElement : element.c_str());
    // A name that the schema does not know is passed over in silence and does not fail the load.
    if (!setting)
        return;
    // A misplaced setting costs only itself: it is logged and left out, and the reading goes on.
    if (setting->level == LOCAL_POLICY_LEVEL_UPDATE_POLICY && !m_reading.inUpdatePolicy)
        LOG_WARN("Local Policy XML structure is incorrect.");
    else
        setting->apply(m_policy, text);
}

void XmlLocalZPPolMgr::addAttribute(const std::string& name, const std::string& value) {
    // Attributes arrive after their element's addElement, so the current element is the one that
    // carries this attribute.
    if (name != policy::kVersionAttribute || m_reading.currentElement != policy::kRootElement)
        return;
    m_policy.ZPVersion(value);
    // A newer file is only warned about; its settings are still applied.
    if (Version(value, kVersionDelimiters).compare(Version(policy::kBuiltInVersion, kVersionDelimiters)) > 0)
        LOG_WARN(
            "The parsed Local Security Policy File version is newer than the current Pellandra Orvanta. "
            "Unexpected behaviors can result.");
}

// This map serves arguments, which are looked up by abbreviation. Reading a file goes by element
// name, through policy::FindSetting.
void XmlLocalZPPolMgr::initializePolicyMap() {
    m_policyMap = policy::MakePolicyMap();
}

// The file's path, or an empty string if there is no such file.
std::string XmlLocalZPPolMgr::findPolicyFile() const {
    const std::string folder = getLocalSecurityPolicyDir();
    const std::string path = folder + policy::kFileName;
    // With an empty folder, `path` would be the bare file name and be looked for in the working
    // directory.
    return !folder.empty() && fileExists(path) ? path : std::string();
}

// How XmlLocalZPPolMgr writes the local policy file.

namespace {

namespace policy = zp::policy;

constexpr char kSoapEncodingNamespace[] = "http://schemas.xmlsoap.org/soap/encoding/";
constexpr char kSchemaInstanceNamespace[] = "http://www.w3.org/2001/XMLSchema-instance";
constexpr char kSchemaFileName[] = "ZephyraneLocalPolicy.xsd";

void WriteElement(SaxWriterIfc& writer, const std::string& name, const std::string& text) {
    writer.startElement(name, nullptr);
    writer.characters(text);
    writer.endElement(name);
}

// Works on its own copy. "a;b,c" becomes "a,b,c" and gives three server name elements; empty
// pieces give none.
void WriteServerList(SaxWriterIfc& writer, std::string servers) {
    std::replace(servers.begin(), servers.end(), ';', ',');
    writer.startElement(policy::kServerListElement, nullptr);
    for (const std::string& server : CStringUtils::tokenize(servers, ',')) {
        if (!server.empty())
            WriteElement(writer, policy::kServerNameElement, server);
    }
    writer.endElement(policy::kServerListElement);
}

void WriteUpdatePolicy(SaxWriterIfc& writer, const XmlLocalZPPolMgr::Settings& settings) {
    writer.startElement(policy::kUpdatePolicyElement, nullptr);
    for (const auto& [name, value] : settings) {
        if (name == policy::kServerListElement)
            WriteServerList(writer, value);
        else
            WriteElement(writer, name, value);
    }
    writer.endElement(policy::kUpdatePolicyElement);
}

// XmlParser refuses a null receiver, so this one ignores every event. Only the result counts, and
// it speaks of the form, not of the settings.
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

// If no argument can be used, a document with just the root element is still written.
bool XmlLocalZPPolMgr::GenerateLocalPolicy(char** arguments, int count, bool overwrite) {
    if (!arguments || count < 0)
        return FAIL_WITH(false, "Invalid Arguments");
    if (!overwrite && LocalPolicyFileExists()) {
        LOG_WARN("Local Security Policy file already exists and therefore will not be generated");
        return true;
    }

    Settings rootSettings;
    Settings updatePolicySettings;
    for (int index = 0; index < count; ++index) {
        if (arguments[index])
            addArgument(arguments[index], rootSettings, updatePolicySettings);
    }
    return writeLocalPolicy(rootSettings, updatePolicySettings);
}

void XmlLocalZPPolMgr::addArgument(const std::string& argument, Settings& rootSettings,
                                   Settings& updatePolicySettings) const {
    // Only the first "=" splits: "ab=c=d" gives the abbreviation "ab" and the value "c=d".
    const size_t equals = argument.find('=');
    if (equals == std::string::npos) {
        LOG_WARN("ignoring invalid argument %s. Arguments in the form policy_abbreviation=value expected",
                 argument.c_str());
        return;
    }
    const std::string abbreviation = argument.substr(0, equals);
    std::string value = argument.substr(equals + 1);
    if (value.empty())
        return;

    const auto row = m_policyMap.find(abbreviation);
    if (row == m_policyMap.end()) {
        LOG_WARN("ignoring undefined abbreviation %s", abbreviation.c_str());
        return;
    }
    const LocalPolicySetting& setting = row->second;
    Settings& settings = setting.level == LOCAL_POLICY_LEVEL_ROOT ? rootSettings : updatePolicySettings;
    // The check comes before the insertion because it may rewrite `value` to the list's spelling,
    // which is what must be stored.
    if (!valueIsAllowed(setting, value))
        LOG_WARN("%s is not an allowed value for policy %s", value.c_str(), setting.elementName.c_str());
    else if (!settings.emplace(setting.elementName, value).second)
        LOG_WARN("ignoring duplicate policy arg %s. The first value will be used",
                 setting.elementName.c_str());
}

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
    if (!updatePolicySettings.empty())
        WriteUpdatePolicy(writer, updatePolicySettings);
    // The root stays open until this call, so the check below would fail if it came earlier.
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
