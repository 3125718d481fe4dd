#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <string>

enum LocalPolicyLevel : uint32_t {
    LOCAL_POLICY_LEVEL_ROOT = 0,           // a child of the root element
    LOCAL_POLICY_LEVEL_UPDATE_POLICY = 1,  // a child of "UpdatePolicy"
};

// One element of the local policy file.
struct LocalPolicySetting {
    std::string elementName;
    LocalPolicyLevel level = LOCAL_POLICY_LEVEL_ROOT;
    std::list<std::string> allowedValues;  // empty if any value will do
};

// The settings by their abbreviations.
using LocalPolicyMap = std::map<std::string, LocalPolicySetting>;
