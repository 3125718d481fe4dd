/*
 * Holds the local policy in memory as flags, bit sets and lists, and answers questions about it.
 * Construction and Reset() both end in ApplyDefaults(), which has no access to the private fields
 * and so fills the record through the public setters. Later calls to those setters replace a plain
 * value, but add to the excluded stores, the server list and, except for
 * RESTRICT_PREF_CACHING_NONE, the caching options. Some getters derive their answer from several
 * fields or bits, so what they return can differ from what the setter of the same name was given.
 */
#include "vpn/Common/Xml/LocalZPPolicyInfo.h"

#include "vpn/Common/Logging/Log.h"
#include "vpn/Common/Xml/LocalPolicySchema.h"
#include "vpn/include/Join.h"

// ApplyDefaults() runs on the record from here, so it must not default-construct another one: that
// would recurse without end.
LocalZPPolicyInfo::LocalZPPolicyInfo() {
    Reset();
}

// Every member owns its data, so a memberwise copy is independent. It keeps what has accumulated,
// as Reset() is not called.
LocalZPPolicyInfo::LocalZPPolicyInfo(const LocalZPPolicyInfo& other) = default;
LocalZPPolicyInfo::~LocalZPPolicyInfo() = default;
LocalZPPolicyInfo& LocalZPPolicyInfo::operator=(const LocalZPPolicyInfo& other) = default;

void LocalZPPolicyInfo::Reset() {
    m_version.clear();
    // The setters for stores and servers only add, so without clearing these first the old entries
    // would survive beside the defaults.
    m_excludedCertStores = 0;
    m_authorizedServers.clear();
    zp::policy::ApplyDefaults(*this);
}

// Setter and Getter may be the same name: the bool parameter and the const then tell the overloads
// apart.
#define FLAG_ACCESSORS(Setter, Getter, field)    \
    void LocalZPPolicyInfo::Setter(bool value) { \
        field = value;                           \
    }                                            \
    bool LocalZPPolicyInfo::Getter() const {     \
        return field;                            \
    }

FLAG_ACCESSORS(UseFIPSMode, UseFIPSMode, m_fipsMode)
FLAG_ACCESSORS(BypassDownloader, BypassDownloader, m_bypassDownloader)
FLAG_ACCESSORS(BypassDefaultLocalization, BypassDefaultLocalization, m_bypassDefaultLocalization)
FLAG_ACCESSORS(RestrictScriptWebDeploy, RestrictScriptWebDeploy, m_restrictScriptWebDeploy)
FLAG_ACCESSORS(RestrictHelpWebDeploy, RestrictHelpWebDeploy, m_restrictHelpWebDeploy)
FLAG_ACCESSORS(RestrictResourceWebDeploy, RestrictResourceWebDeploy, m_restrictResourceWebDeploy)
FLAG_ACCESSORS(RestrictLocalizationWebDeploy, RestrictLocalizationWebDeploy, m_restrictLocalizationWebDeploy)
FLAG_ACCESSORS(RestrictWebLaunchMode, RestrictWebLaunchMode, m_restrictWebLaunch)
FLAG_ACCESSORS(EnableCRLCheck, IsCRLCheckEnabled, m_crlCheck)
FLAG_ACCESSORS(EnableOCSPRevocation, IsOCSPRevocationEnabled, m_ocspRevocation)
FLAG_ACCESSORS(SetRestrictServerCertStore, IsRestrictServerCertStore, m_restrictServerCertStore)
FLAG_ACCESSORS(SetSoftwareUpdateLock, IsSoftwareUpdateAllowed, m_softwareUpdates)
FLAG_ACCESSORS(SetComplianceModuleSoftwareUpdateLock, IsComplianceModuleSoftwareUpdateAllowed,
               m_complianceModuleUpdates)
FLAG_ACCESSORS(SetVPNProfileUpdateLock, IsVPNProfileUpdateAllowed, m_vpnProfileUpdates)
FLAG_ACCESSORS(SetMgmtVPNProfileUpdateLock, IsMgmtVPNProfileUpdateAllowed, m_mgmtVpnProfileUpdates)
FLAG_ACCESSORS(SetRQWProfileUpdateLock, IsRQWProfileUpdateAllowed, m_rqwProfileUpdates)
FLAG_ACCESSORS(SetServiceProfileUpdateLock, IsServiceProfileUpdateAllowed, m_serviceProfileUpdates)
FLAG_ACCESSORS(SetScriptUpdateLock, IsScriptUpdateAllowed, m_scriptUpdates)
FLAG_ACCESSORS(SetHelpUpdateLock, IsHelpUpdateAllowed, m_helpUpdates)
FLAG_ACCESSORS(SetResourceUpdateLock, IsResourceUpdateAllowed, m_resourceUpdates)
FLAG_ACCESSORS(SetLocalizationUpdateLock, IsLocalizationUpdateAllowed, m_localizationUpdates)

void LocalZPPolicyInfo::ZPVersion(const std::string& version) {
    m_version = version;
}

std::string LocalZPPolicyInfo::GetZPVersion() const {
    return m_version;
}

void LocalZPPolicyInfo::StrictCertTrustMode(bool value) {
    m_strictCertTrust = value;
}

bool LocalZPPolicyInfo::StrictCertTrustMode() const {
    // Combined on reading, so the order of the setters does not matter: after
    // SetRestrictServerCertStore(true), StrictCertTrustMode(false) still leaves this true. Lifting
    // the restriction brings back the mode's own value.
    return m_strictCertTrust || m_restrictServerCertStore;
}

void LocalZPPolicyInfo::RestrictPrefCaching(RestrictPrefCachingOption option) {
    // The set has six bits, 0 to 5, and bitset::set() throws beyond them. An unknown option leaves
    // the earlier ones as they were.
    if (option >= m_prefCaching.size()) {
        LOG_ERROR("Unknown preference caching option %u", static_cast<uint32_t>(option));
        return;
    }
    if (option == RESTRICT_PREF_CACHING_NONE)
        m_prefCaching.reset();
    // Bit 0 never stands beside another. Options 1 and 2 give bits 1 and 2, not the combined
    // option 3, and RESTRICT_PREF_CACHING_ALL sets bit 5 alone, so whoever tests for one option
    // must consider the combined ones too.
    m_prefCaching.reset(RESTRICT_PREF_CACHING_NONE).set(option);
}

LocalZPPolicyInfo::PrefCachingSet LocalZPPolicyInfo::RestrictPrefCaching() const {
    return m_prefCaching;
}

std::string LocalZPPolicyInfo::RestrictPrefCachingStr() const {
    std::list<const char*> names;
    // Names come in the order of the table, not of the calls. With only RESTRICT_PREF_CACHING_NONE
    // set, the result is "false".
    for (const auto& [option, name] : zp::policy::sg_restrictPrefCachingOptionToStrMap) {
        if (m_prefCaching[option])
            names.push_back(name);
    }
    return zp::Join(names, ",");
}

void LocalZPPolicyInfo::RestrictTunnelProtocols(RestrictTunnelProtocolOption option) {
    m_tunnelProtocols = option;
}

RestrictTunnelProtocolOption LocalZPPolicyInfo::RestrictTunnelProtocols() const {
    return m_tunnelProtocols;
}

void LocalZPPolicyInfo::ExcludeCertStores(uint32_t storeMask) {
    // Masks of 0x8 and then 0xC00 give 0xC08. A mask of 0 changes nothing, so it cannot lift an
    // exclusion.
    m_excludedCertStores |= storeMask;
}

uint32_t LocalZPPolicyInfo::ExcludeCertStores() const {
    return m_excludedCertStores;
}

bool LocalZPPolicyInfo::ExcludeFirefoxNSSCertStores() const {
    return (m_excludedCertStores & kFirefoxNSSCertStores) != 0;
}

bool LocalZPPolicyInfo::ExcludePemFileCertStores() const {
    // One bit of the mask is enough: 0x400 alone makes this true.
    return (m_excludedCertStores & kPemFileCertStores) != 0;
}

bool LocalZPPolicyInfo::ExcludeMacNativeCertStores() const {
    return (m_excludedCertStores & kMacNativeCertStores) != 0;
}

bool LocalZPPolicyInfo::ExcludeWinNativeCertStores() const {
    return (m_excludedCertStores & kWinNativeCertStores) != 0;
}

void LocalZPPolicyInfo::AddToAuthorizedServerList(const std::string& server) {
    // Order and duplicates are kept, and the text is not checked.
    m_authorizedServers.push_back(server);
}

std::list<std::string> LocalZPPolicyInfo::GetAuthorizedServerList() const {
    // The caller gets a copy, so changing it leaves the record alone.
    return m_authorizedServers;
}
