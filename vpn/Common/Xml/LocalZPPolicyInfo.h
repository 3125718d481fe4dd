#pragma once

#include <bitset>
#include <cstdint>
#include <list>
#include <string>

#include <zp/Export.h>

// What the client may not remember between connections. Each is the index of a bit.
enum RestrictPrefCachingOption : uint32_t {
    RESTRICT_PREF_CACHING_NONE = 0,
    RESTRICT_PREF_CACHING_CREDENTIALS = 1,
    RESTRICT_PREF_CACHING_THUMBPRINTS = 2,
    RESTRICT_PREF_CACHING_CREDENTIALS_AND_THUMBPRINTS = 3,
    RESTRICT_PREF_CACHING_AUTOMATIC_SERVER_SELECTION = 4,
    RESTRICT_PREF_CACHING_ALL = 5,
};

enum RestrictTunnelProtocolOption : uint32_t {
    RESTRICT_TUNNEL_PROTOCOL_NONE = 0,
    RESTRICT_TUNNEL_PROTOCOL_TLS = 1,
    RESTRICT_TUNNEL_PROTOCOL_IPSEC = 2,
};

// The settings of the local policy. A new record restricts nothing and allows every update.
class ZP_EXPORT LocalZPPolicyInfo {
public:
    using PrefCachingSet = std::bitset<RESTRICT_PREF_CACHING_ALL + 1>;

    // The store types that each of the four exclusions stands for.
    static constexpr uint32_t kFirefoxNSSCertStores = 0x8;
    static constexpr uint32_t kPemFileCertStores = 0xC00;
    static constexpr uint32_t kMacNativeCertStores = 0x2104;
    static constexpr uint32_t kWinNativeCertStores = 0xC3;

    LocalZPPolicyInfo();
    LocalZPPolicyInfo(const LocalZPPolicyInfo& other);
    virtual ~LocalZPPolicyInfo();
    virtual LocalZPPolicyInfo& operator=(const LocalZPPolicyInfo& other);

    // Gives every setting its default.
    void Reset();

    void ZPVersion(const std::string& version);
    std::string GetZPVersion() const;

    void UseFIPSMode(bool value);
    bool UseFIPSMode() const;
    void BypassDownloader(bool value);
    bool BypassDownloader() const;
    void BypassDefaultLocalization(bool value);
    bool BypassDefaultLocalization() const;
    void RestrictScriptWebDeploy(bool value);
    bool RestrictScriptWebDeploy() const;
    void RestrictHelpWebDeploy(bool value);
    bool RestrictHelpWebDeploy() const;
    void RestrictResourceWebDeploy(bool value);
    bool RestrictResourceWebDeploy() const;
    void RestrictLocalizationWebDeploy(bool value);
    bool RestrictLocalizationWebDeploy() const;
    void RestrictWebLaunchMode(bool value);
    bool RestrictWebLaunchMode() const;
    void EnableCRLCheck(bool value);
    bool IsCRLCheckEnabled() const;
    void EnableOCSPRevocation(bool value);
    bool IsOCSPRevocationEnabled() const;
    void SetRestrictServerCertStore(bool value);
    bool IsRestrictServerCertStore() const;

    void StrictCertTrustMode(bool value);
    // True also when the server certificate store is restricted.
    bool StrictCertTrustMode() const;

    // Adds to the options already set; RESTRICT_PREF_CACHING_NONE takes their place.
    void RestrictPrefCaching(RestrictPrefCachingOption option);
    PrefCachingSet RestrictPrefCaching() const;
    // The names of the options that are set, as in "Credentials,Thumbprints".
    std::string RestrictPrefCachingStr() const;

    void RestrictTunnelProtocols(RestrictTunnelProtocolOption option);
    RestrictTunnelProtocolOption RestrictTunnelProtocols() const;

    // Adds to the store types already excluded.
    void ExcludeCertStores(uint32_t storeMask);
    uint32_t ExcludeCertStores() const;
    // Whether any store of the kind is excluded.
    bool ExcludeFirefoxNSSCertStores() const;
    bool ExcludePemFileCertStores() const;
    bool ExcludeMacNativeCertStores() const;
    bool ExcludeWinNativeCertStores() const;

    // Whether a kind of update may come from any server, and not only from an authorized one. In spite
    // of the setters' names, true allows it.
    void SetSoftwareUpdateLock(bool value);
    bool IsSoftwareUpdateAllowed() const;
    void SetComplianceModuleSoftwareUpdateLock(bool value);
    bool IsComplianceModuleSoftwareUpdateAllowed() const;
    void SetVPNProfileUpdateLock(bool value);
    bool IsVPNProfileUpdateAllowed() const;
    void SetMgmtVPNProfileUpdateLock(bool value);
    bool IsMgmtVPNProfileUpdateAllowed() const;
    void SetRQWProfileUpdateLock(bool value);
    bool IsRQWProfileUpdateAllowed() const;
    void SetServiceProfileUpdateLock(bool value);
    bool IsServiceProfileUpdateAllowed() const;
    void SetScriptUpdateLock(bool value);
    bool IsScriptUpdateAllowed() const;
    void SetHelpUpdateLock(bool value);
    bool IsHelpUpdateAllowed() const;
    void SetResourceUpdateLock(bool value);
    bool IsResourceUpdateAllowed() const;
    void SetLocalizationUpdateLock(bool value);
    bool IsLocalizationUpdateAllowed() const;

    void AddToAuthorizedServerList(const std::string& server);
    std::list<std::string> GetAuthorizedServerList() const;

private:
    // The defaults stand in the table of LocalPolicySchema.cpp.
    std::string m_version;
    bool m_fipsMode{};
    bool m_bypassDownloader{};
    bool m_bypassDefaultLocalization{};
    bool m_restrictScriptWebDeploy{};
    bool m_restrictHelpWebDeploy{};
    bool m_restrictResourceWebDeploy{};
    bool m_restrictLocalizationWebDeploy{};
    bool m_restrictWebLaunch{};
    bool m_crlCheck{};
    bool m_ocspRevocation{};
    bool m_restrictServerCertStore{};
    bool m_strictCertTrust{};
    PrefCachingSet m_prefCaching;
    RestrictTunnelProtocolOption m_tunnelProtocols{};
    uint32_t m_excludedCertStores{};
    bool m_softwareUpdates{};
    bool m_complianceModuleUpdates{};
    bool m_vpnProfileUpdates{};
    bool m_mgmtVpnProfileUpdates{};
    bool m_rqwProfileUpdates{};
    bool m_serviceProfileUpdates{};
    bool m_scriptUpdates{};
    bool m_helpUpdates{};
    bool m_resourceUpdates{};
    bool m_localizationUpdates{};
    std::list<std::string> m_authorizedServers;
};
