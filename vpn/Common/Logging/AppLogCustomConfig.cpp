/*
 * Turns the JSON settings file into a map from component to verbose level. Construction runs the
 * whole path: find the file, read its text, parse it, and lay the values over a map of defaults.
 * Each step hands back a result code, and the last one decides whether to keep the map or put the
 * defaults back. A missing file has a code of its own and is noted, not logged as an error.
 */
#include "vpn/Common/Logging/AppLogCustomConfig.h"

#include <boost/property_tree/ptree.hpp>

#include <zp/Files.h>

#include "vpn/Common/Logging/Log.h"
#include "vpn/Common/Utility/BoundedJson.h"
#include "vpn/Common/Utility/InstallFolder.h"
#include "vpn/Common/Utility/sysutils.h"

namespace {

// A few dozen bytes name a component and its level, and there are 25 components.
constexpr size_t kLargestFile = size_t{64} * 1024;

}  // namespace

const CAppLogCustomConfig::Component CAppLogCustomConfig::sm_componentsList[] = {
#define COMPONENT(constant, number, name) {name, constant, CUST_LOG_LEVEL_OFF},
#include "vpn/Common/Logging/LogComponents.def"
};

CAppLogCustomConfig::CAppLogCustomConfig() {
    initConfigurationMap();
}

std::string CAppLogCustomConfig::GetComponentName(CUST_LOG_COMPONENT component) const {
    for (const Component& entry : sm_componentsList) {
        if (entry.number == component)
            return entry.name;
    }
    return "unknown";
}

const CAppLogCustomConfig::Component* CAppLogCustomConfig::findComponent(const std::string& name) {
    for (const Component& entry : sm_componentsList) {
        if (name == entry.name)
            return &entry;
    }
    return nullptr;
}

// Gives each component of the table an entry, so that logConfigurationMap's at() finds one even
// for components that the file leaves out.
CAppLogCustomConfig::Levels CAppLogCustomConfig::defaultLevels() {
    Levels levels;
    for (const Component& entry : sm_componentsList)
        levels[entry.number] = entry.defaultLevel;
    return levels;
}

long CAppLogCustomConfig::getConfigurationFilePath(std::string& path) {
    path = zp::InstallFolder() + "/debuglogconfig.json";
    return 0;
}

long CAppLogCustomConfig::getConfigurationFileContents(std::string& contents) {
    contents.clear();
    std::string path;
    PROPAGATE_FAILURE(getConfigurationFilePath(path));
    // Writes no error line, unlike the failures below: loadConfigurationFromFile tells this code
    // apart and only notes it.
    if (!fileExists(path))
        return APPLOGCUSTOMCONFIG_ERROR_CONFIG_FILE_NOT_FOUND;
    if (!fileIsReadable(path))
        return FAIL_WITH(APPLOGCUSTOMCONFIG_ERROR_CONFIG_FILE_NOT_READABLE,
                         "The configuration file for customizing debug logs is empty or is not readable.");
    if (zp::ReadRegularFile(path, contents, kLargestFile) != 0)
        return FAIL_WITH(APPLOGCUSTOMCONFIG_ERROR_UNABLE_TO_OPEN_CONFIG_FILE,
                         "Unable to open the configuration file for customizing debug logs.");
    return 0;
}

long CAppLogCustomConfig::loadConfigurationFromFile(Levels& levels) {
    levels = defaultLevels();
    std::string contents;
    const long result = getConfigurationFileContents(contents);
    if (result == APPLOGCUSTOMCONFIG_ERROR_CONFIG_FILE_NOT_FOUND) {
        LOG_NOTE("Custom debug logging is disabled. Configuration json file is not present.");
        return result;
    }
    RETURN_IF_FAILED("CAppLogCustomConfig::getConfigurationFileContents", result);
    // Empty text never reaches the parser; it counts as success and leaves the defaults in place.
    if (contents.empty())
        return 0;

    // A value that is no integer, such as "high", makes get_value throw. That ends the whole load,
    // with the entries before it already stored in `levels`.
    try {
        boost::property_tree::ptree members;
        zp::ReadBoundedJson(contents, members);
        for (const auto& [name, value] : members) {
            const Component* component = findComponent(name);
            if (!component) {
                LOG_ERROR("Skipping entry because of unknown component: %s.", name.c_str());
                continue;
            }
            auto level = static_cast<CUST_LOG_LEVEL>(value.get_value<int>());
            // The enumeration is unsigned, so one comparison catches both ends: 4 is too large,
            // and -1 has become 4,294,967,295. Both give the component's default, while 0 to 3 are
            // kept.
            if (level > CUST_LOG_LEVEL_3) {
                LOG_ERROR("Unexpected value for component \"%s\". Default value will be used.", name.c_str());
                level = component->defaultLevel;
            }
            levels[component->number] = level;
        }
    } catch (const std::exception& exception) {
        return FAIL_WITH(APPLOGCUSTOMCONFIG_ERROR_UNEXPECTED, "Failed to parse configuration file (%s).",
                         exception.what());
    }
    return 0;
}

void CAppLogCustomConfig::initConfigurationMap() {
    const long result = loadConfigurationFromFile(m_levels);
    if (result == 0) {
        logConfigurationMap();
        return;
    }
    if (result != APPLOGCUSTOMCONFIG_ERROR_CONFIG_FILE_NOT_FOUND)
        LOG_FAILURE("CAppLogCustomConfig::loadConfigurationFromFile", result);
    // The load may have stopped halfway, say at the third entry with two levels stored, so the map
    // is built anew instead of staying mixed.
    m_levels = defaultLevels();
}

void CAppLogCustomConfig::logConfigurationMap() const {
    std::string lines;
    for (const Component& entry : sm_componentsList)
        lines += std::string(entry.name) + " : " + std::to_string(m_levels.at(entry.number)) + "\n";
    LOG_NOTE("Custom debug log configuration file found:\n%s", lines.c_str());
}
