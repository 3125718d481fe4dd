// The debug-log configuration that an administrator puts into the installation folder.
#include <algorithm>

#include "fuzz/Harness.h"
#include "vpn/Common/Logging/AppLogCustomConfig.h"

namespace zp::fuzz {
namespace {

void FeedFile(std::string_view contents) {
    static const std::string path = [] {
        std::string configuration;
        CAppLogCustomConfig::getConfigurationFilePath(configuration);
        return configuration;
    }();
    WriteInput(path, contents);

    CAppLogCustomConfig::Levels levels;
    const long result = CAppLogCustomConfig::loadConfigurationFromFile(levels);
    const CAppLogCustomConfig config;
    const CAppLogCustomConfig::Levels& applied = config.GetConfiguration();
    Expect(applied.size() == 25, "every component has a level");
    Expect(std::all_of(applied.begin(), applied.end(), [](const auto& entry) { return entry.second <= 3; }),
           "every level is from 0 to 3");
    Expect(result == 0 ? applied == levels
                       : std::all_of(applied.begin(), applied.end(),
                                     [](const auto& entry) { return entry.second == 0; }),
           "a file is applied whole, or not at all");
}

Seeds Files() {
    return {
        R"({"web_helper": 3, "certificate": 1, "vpn_saml": 2, "web_helper": 0, "stranger": 1})",
        R"({"vpn_api": -1, "zp_profiles": 7, "file_watcher": "2", "x": [{"y": "\"\\"}], "vpn_plap": 1.0})",
    };
}

}  // namespace

std::vector<Entrance> Entrances() {
    return {{FeedFile, Files}};
}

}  // namespace zp::fuzz
