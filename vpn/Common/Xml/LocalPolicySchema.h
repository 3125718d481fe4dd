// What the local policy file looks like. The reader, the generator and the record's defaults all go by this.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "vpn/Common/Xml/LocalPolicySetting.h"
#include "vpn/Common/Xml/LocalZPPolicyInfo.h"

namespace zp::policy {

inline constexpr char kFileName[] = "ZephyraneLocalPolicy.xml";
inline constexpr char kRootElement[] = "ZephyraneLocalPolicy";
inline constexpr char kVersionAttribute[] = "zpversion";
inline constexpr char kBuiltInVersion[] = "5.1.18.314";

inline constexpr char kFipsModeElement[] = "FipsMode";
inline constexpr char kUpdatePolicyElement[] = "UpdatePolicy";
inline constexpr char kServerListElement[] = "AuthorizedServerList";
inline constexpr char kServerNameElement[] = "ServerName";

inline constexpr char kTrue[] = "true";
inline constexpr char kFalse[] = "false";

inline constexpr std::pair<RestrictPrefCachingOption, const char*> sg_restrictPrefCachingOptionToStrMap[] = {
    {RESTRICT_PREF_CACHING_NONE, kFalse},
    {RESTRICT_PREF_CACHING_CREDENTIALS, "Credentials"},
    {RESTRICT_PREF_CACHING_THUMBPRINTS, "Thumbprints"},
    {RESTRICT_PREF_CACHING_CREDENTIALS_AND_THUMBPRINTS, "CredentialsAndThumbprints"},
    {RESTRICT_PREF_CACHING_AUTOMATIC_SERVER_SELECTION, "AutomaticServerSelection"},
    {RESTRICT_PREF_CACHING_ALL, "All"},
};

struct Setting {
    using Values = std::array<const char*, 3>;  // null where there are fewer

    const char* abbreviation;
    const char* element;
    LocalPolicyLevel level;
    Values allowedValues;
    const char* defaultValue;  // null for a list, which starts empty
    // The setting's type: puts the element's text, or one item of a list, into the record.
    void (*apply)(LocalZPPolicyInfo& record, const std::string& text);
};

// Null if the element is not a setting.
const Setting* FindSetting(std::string_view element);

LocalPolicyMap MakePolicyMap();

// What accumulates (servers, excluded stores) must be empty already.
void ApplyDefaults(LocalZPPolicyInfo& record);

}  // namespace zp::policy
