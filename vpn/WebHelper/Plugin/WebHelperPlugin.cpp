/*
 * Gives the host its way into the plug-in: a constant list of interface versions, and a pair of
 * functions that create and delete the object. CreatePlugin passes ownership to the host, which
 * gives it back through DisposePlugin.
 */
#include "vpn/WebHelper/Plugin/WebHelperPlugin.h"

#include <cstring>
#include <iterator>

#include "vpn/Common/Logging/Log.h"
#include "vpn/WebHelper/Plugin/WebHelperPluginImpl.h"

namespace {

constexpr PluginInterface g_AvailableInterfaces[] = {
    {zp::settings::kPluginInterfaceId, 2},
    {zp::settings::kPluginInterfaceId, 3},
};

}  // namespace

PluginInterfaceList GetAvailableInterfaces() {
    // The list points into a constant array, so the host must not free it.
    return {g_AvailableInterfaces, std::size(g_AvailableInterfaces)};
}

// The lines name CreatePlugin through the operation, not through __func__.
// NOLINTBEGIN(bugprone-lambda-function-name)
Plugin* CreatePlugin(const char* interfaceName) {
    const zp::LogOperation operation = ZP_LOG_OPERATION;
    return zp::Contain(operation, zp::kCaughtException, static_cast<Plugin*>(nullptr), [&]() -> Plugin* {
        if (!interfaceName || std::strcmp(interfaceName, zp::settings::kPluginInterfaceId) != 0)
            return nullptr;

        long result = 0;
        // The constructor reports failure through `result`. The unique_ptr then deletes the
        // unusable object on the early return.
        auto plugin = std::make_unique<CWebHelperPluginImpl>(result);
        if (result != 0) {
            LOG_FAILURE("CWebHelperPluginImpl", result);
            return nullptr;
        }
        LOG_NOTE("Created Pellandra Orvanta - Web Helper plugin");
        return plugin.release();
    });
}
// NOLINTEND(bugprone-lambda-function-name)

// A destructor throws nothing, and the line is written without allocating.
bool DisposePlugin(Plugin* plugin) {
    delete plugin;
    LOG_NOTE("Deleted Pellandra Orvanta - Web Helper plugin");
    return true;
}
