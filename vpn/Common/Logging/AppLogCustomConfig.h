#pragma once

#include <map>
#include <string>

#include <zp/Export.h>

#include "vpn/Common/Logging/LoggingTypes.h"

// The verbose level of each log component, read once from "debuglogconfig.json" in the installation
// folder, as in {"web_helper": 3, "certificate": 1}. Without the file, or with one that is over 64 KiB
// or cannot be parsed to its end, every level is 0. The object does not change after its construction.
class ZP_EXPORT CAppLogCustomConfig {
public:
    using Levels = std::map<CUST_LOG_COMPONENT, CUST_LOG_LEVEL>;

    CAppLogCustomConfig();

    // "unknown" for a number that is no component's.
    std::string GetComponentName(CUST_LOG_COMPONENT component) const;
    const Levels& GetConfiguration() const { return m_levels; }
    void logConfigurationMap() const;

    static long getConfigurationFilePath(std::string& path);
    static long getConfigurationFileContents(std::string& contents);
    // Reads the file afresh. After a failure `levels` may hold a part of it.
    static long loadConfigurationFromFile(Levels& levels);

private:
    struct Component {
        const char* name;
        CUST_LOG_COMPONENT number;
        CUST_LOG_LEVEL defaultLevel;
    };

    static Levels defaultLevels();
    static const Component* findComponent(const std::string& name);
    void initConfigurationMap();

    static const Component sm_componentsList[];

    Levels m_levels;
};
