#include "vpn/Common/Xml/XmlLocalZPPolMgr.h"

#include "vpn/Common/Logging/Log.h"
#include "vpn/Common/Utility/AsciiCase.h"
#include "vpn/Common/Utility/SingletonRecord.h"
#include "vpn/Common/Utility/StoragePath.h"
#include "vpn/Common/Utility/Version.h"
#include "vpn/Common/Utility/sysutils.h"
#include "vpn/Common/Xml/LocalPolicySchema.h"
#include "vpn/Common/Xml/XmlParser.h"
#include "vpn/include/InstanceSmartPtr.h"

namespace {

namespace policy = zp::policy;

constexpr char kVersionDelimiters[] = ".,";

zp::SingletonRecord<XmlLocalZPPolMgr>& Singleton() {
    static zp::SingletonRecord<XmlLocalZPPolMgr> record;
    return record;
}

}  // namespace

long XmlLocalZPPolMgr::createSingletonInstance(XmlLocalZPPolMgr*& instance) {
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

    m_reading = {};
    RETURN_IF_FAILED("XmlParser::parseFile", XmlParser(this, /*trim=*/true).parseFile(path, false));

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

std::string XmlLocalZPPolMgr::getLocalSecurityPolicyDir() const {
    std::string folder;
    if (const long result = getLocalSecurityPolicyDir(folder))
        LOG_FAILURE("XmlLocalZPPolMgr::getLocalSecurityPolicyDir", result);
    return folder;
}

LocalPolicyMap XmlLocalZPPolMgr::GetPolicyTransTable() const {
    return m_policyMap;
}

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

    if (name == policy::kServerListElement)
        m_reading.inServerList = m_reading.inUpdatePolicy;
    else if (name != policy::kServerNameElement || m_reading.inServerList)
        m_reading.currentElement = name;
}

void XmlLocalZPPolMgr::endElement(const std::string& name) {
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

    const bool isServer = element == policy::kServerNameElement;
    const policy::Setting* setting =
        policy::FindSetting(isServer ? policy::kServerListElement : element.c_str());
    if (!setting)
        return;
    if (setting->level == LOCAL_POLICY_LEVEL_UPDATE_POLICY && !m_reading.inUpdatePolicy)
        LOG_WARN("Local Policy XML structure is incorrect.");
    else
        setting->apply(m_policy, text);
}

void XmlLocalZPPolMgr::addAttribute(const std::string& name, const std::string& value) {
    if (name != policy::kVersionAttribute || m_reading.currentElement != policy::kRootElement)
        return;
    m_policy.ZPVersion(value);
    if (Version(value, kVersionDelimiters).compare(Version(policy::kBuiltInVersion, kVersionDelimiters)) > 0)
        LOG_WARN(
            "The parsed Local Security Policy File version is newer than the current Pellandra Orvanta. "
            "Unexpected behaviors can result.");
}

void XmlLocalZPPolMgr::initializePolicyMap() {
    m_policyMap = policy::MakePolicyMap();
}

// The file's path, or an empty string if there is no such file.
std::string XmlLocalZPPolMgr::findPolicyFile() const {
    const std::string folder = getLocalSecurityPolicyDir();
    const std::string path = folder + policy::kFileName;
    return !folder.empty() && fileExists(path) ? path : std::string();
}
