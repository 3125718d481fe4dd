#include "vpn/Common/Xml/LocalPolicySchema.h"

#include "vpn/Common/Utility/AsciiCase.h"
#include "vpn/Common/Utility/StringUtils.h"

namespace zp::policy {
namespace {

using Info = LocalZPPolicyInfo;

constexpr LocalPolicyLevel kRoot = LOCAL_POLICY_LEVEL_ROOT;
constexpr LocalPolicyLevel kUpdate = LOCAL_POLICY_LEVEL_UPDATE_POLICY;

constexpr Setting::Values kAnyValue{};
constexpr Setting::Values kFalseTrue{kFalse, kTrue};
constexpr Setting::Values kTrueFalse{kTrue, kFalse};
// In the order of RestrictTunnelProtocolOption.
constexpr Setting::Values kProtocols{kFalse, "TLS", "IPSec"};

template <void (Info::*Set)(bool)>
void Flag(Info& record, const std::string& text) {
    (record.*Set)(text == kTrue);
}

template <uint32_t StoreMask>
void Exclusion(Info& record, const std::string& text) {
    if (text == kTrue)
        record.ExcludeCertStores(StoreMask);
}

RestrictPrefCachingOption FindCachingOption(const std::string& wanted) {
    for (const auto& [option, name] : sg_restrictPrefCachingOptionToStrMap) {
        if (wanted == name)
            return option;
    }
    return RESTRICT_PREF_CACHING_NONE;
}

void CachingOptions(Info& record, const std::string& text) {
    for (const std::string& name : CStringUtils::tokenize(text, ',')) {
        const RestrictPrefCachingOption option = FindCachingOption(name);
        record.RestrictPrefCaching(option);
        if (option == RESTRICT_PREF_CACHING_NONE)
            return;
    }
}

void TunnelProtocol(Info& record, const std::string& text) {
    for (size_t option = 0; option < kProtocols.size(); ++option) {
        if (EqualsIgnoringCase(text, kProtocols[option]))
            record.RestrictTunnelProtocols(static_cast<RestrictTunnelProtocolOption>(option));
    }
}

void Server(Info& record, const std::string& text) {
    record.AddToAuthorizedServerList(text);
}

// clang-format off
constexpr Setting kSettings[] = {
    {"fm",    kFipsModeElement,                                kRoot,   kFalseTrue, kFalse,
              Flag<&Info::UseFIPSMode>},
    {"bd",    "BypassDownloader",                              kRoot,   kFalseTrue, kFalse,
              Flag<&Info::BypassDownloader>},
    {"bdl",   "BypassDefaultLocalization",                     kRoot,   kFalseTrue, kFalse,
              Flag<&Info::BypassDefaultLocalization>},
    {"rswd",  "RestrictScriptWebDeploy",                       kRoot,   kFalseTrue, kFalse,
              Flag<&Info::RestrictScriptWebDeploy>},
    {"rhwd",  "RestrictHelpWebDeploy",                         kRoot,   kFalseTrue, kFalse,
              Flag<&Info::RestrictHelpWebDeploy>},
    {"rrwd",  "RestrictResourceWebDeploy",                     kRoot,   kFalseTrue, kFalse,
              Flag<&Info::RestrictResourceWebDeploy>},
    {"rlwd",  "RestrictLocalizationWebDeploy",                 kRoot,   kFalseTrue, kFalse,
              Flag<&Info::RestrictLocalizationWebDeploy>},
    {"rwl",   "RestrictWebLaunch",                             kRoot,   kFalseTrue, kFalse,
              Flag<&Info::RestrictWebLaunchMode>},
    {"sct",   "StrictCertificateTrust",                        kRoot,   kFalseTrue, kFalse,
              Flag<&Info::StrictCertTrustMode>},
    {"ecc",   "EnableCRLCheck",                                kRoot,   kTrueFalse, kFalse,
              Flag<&Info::EnableCRLCheck>},
    {"orc",   "OCSPRevocation",                                kRoot,   kFalseTrue, kFalse,
              Flag<&Info::EnableOCSPRevocation>},
    {"rpc",   "RestrictPreferenceCaching",                     kRoot,   kAnyValue,  kFalse,
              CachingOptions},
    {"rtp",   "RestrictTunnelProtocols",                       kRoot,   kProtocols, kFalse,
              TunnelProtocol},
    {"efn",   "ExcludeFirefoxNSSCertStore",                    kRoot,   kFalseTrue, kFalse,
              Exclusion<Info::kFirefoxNSSCertStores>},
    {"epf",   "ExcludePemFileCertStore",                       kRoot,   kFalseTrue, kFalse,
              Exclusion<Info::kPemFileCertStores>},
    {"emn",   "ExcludeMacNativeCertStore",                     kRoot,   kFalseTrue, kFalse,
              Exclusion<Info::kMacNativeCertStores>},
    {"ewn",   "ExcludeWinNativeCertStore",                     kRoot,   kFalseTrue, kFalse,
              Exclusion<Info::kWinNativeCertStores>},
    {"rsc",   "RestrictServerCertStore",                       kRoot,   kFalseTrue, kFalse,
              Flag<&Info::SetRestrictServerCertStore>},
    {"upsu",  "AllowSoftwareUpdatesFromAnyServer",             kUpdate, kTrueFalse, kTrue,
              Flag<&Info::SetSoftwareUpdateLock>},
    {"upcu",  "AllowComplianceModuleUpdatesFromAnyServer",     kUpdate, kTrueFalse, kTrue,
              Flag<&Info::SetComplianceModuleSoftwareUpdateLock>},
    {"upvp",  "AllowVPNProfileUpdatesFromAnyServer",           kUpdate, kTrueFalse, kTrue,
              Flag<&Info::SetVPNProfileUpdateLock>},
    {"upmv",  "AllowManagementVPNProfileUpdatesFromAnyServer", kUpdate, kTrueFalse, kTrue,
              Flag<&Info::SetMgmtVPNProfileUpdateLock>},
    {"upip",  "AllowRQWProfileUpdatesFromAnyServer",           kUpdate, kTrueFalse, kTrue,
              Flag<&Info::SetRQWProfileUpdateLock>},
    {"upsp",  "AllowServiceProfileUpdatesFromAnyServer",       kUpdate, kTrueFalse, kTrue,
              Flag<&Info::SetServiceProfileUpdateLock>},
    {"upscr", "AllowScriptUpdatesFromAnyServer",               kUpdate, kTrueFalse, kTrue,
              Flag<&Info::SetScriptUpdateLock>},
    {"uphlp", "AllowHelpUpdatesFromAnyServer",                 kUpdate, kTrueFalse, kTrue,
              Flag<&Info::SetHelpUpdateLock>},
    {"upres", "AllowResourceUpdatesFromAnyServer",             kUpdate, kTrueFalse, kTrue,
              Flag<&Info::SetResourceUpdateLock>},
    {"uploc", "AllowLocalizationUpdatesFromAnyServer",         kUpdate, kTrueFalse, kTrue,
              Flag<&Info::SetLocalizationUpdateLock>},
    {"upal",  kServerListElement,                              kUpdate, kAnyValue,  nullptr,
              Server},
};
// clang-format on

}  // namespace

const Setting* FindSetting(std::string_view element) {
    for (const Setting& setting : kSettings) {
        if (element == setting.element)
            return &setting;
    }
    return nullptr;
}

LocalPolicyMap MakePolicyMap() {
    LocalPolicyMap map;
    for (const Setting& setting : kSettings) {
        LocalPolicySetting& row = map[setting.abbreviation];
        row.elementName = setting.element;
        row.level = setting.level;
        for (const char* value : setting.allowedValues) {
            if (value)
                row.allowedValues.emplace_back(value);
        }
    }
    return map;
}

void ApplyDefaults(LocalZPPolicyInfo& record) {
    for (const Setting& setting : kSettings) {
        if (setting.defaultValue)
            setting.apply(record, setting.defaultValue);
    }
}

}  // namespace zp::policy
