/*
 * Takes a constructed module from the host's version check to a filled information block.
 * CompleteLoad reads the host's version from the same words it later overwrites with the plugin's,
 * so the check has to come first. Only a compatible host gets a named, tagged module with its
 * types registered. On refusal WriteRefusal clears the block and the caller destroys the module.
 */
#include "plugin/plugin_load.h"

#include <string>

#include "logging/assertion.h"
#include "logging/log_print.h"

namespace Brox::Client::internal {

void WriteRefusal(PluginHostInfo& info) noexcept {
    info.apiMajor = kPluginApiMajor;
    info.apiMinor = kPluginApiMinor;
    info.apiPatch = kPluginApiPatch;
    info.callbacks = nullptr;
    info.instance = nullptr;
    info.fullName = nullptr;
    info.api = nullptr;
}

void LogLoadFailure(std::string_view shortName, const char* reason) noexcept {
    // Copying the name can throw, and this function is noexcept, so the fallback logs the reason
    // without the name.
    try {
        const std::string name(shortName);
        LogPrint(LogLevel::Error, kLogGroupDbg, "Plugin runtime: loading %s failed: %s",
                 name.c_str(), reason);
    } catch (...) {
        LogPrint(LogLevel::Error, kLogGroupDbg, "Plugin runtime: loading failed: %s", reason);
    }
}

bool CompleteLoad(PluginAppModule& module, PluginHostInfo& info, std::string_view shortName,
                  const PluginType& type) {
    const PluginApiVersion& plugin = PluginVersion();
    PluginApiVersion host{info.apiMajor, info.apiMinor, info.apiPatch, {}, {}};
    if (!IsCompatible(plugin, host)) {
        const std::string text =
            Format("%1 which supports plugin API %2 is not compatible with core's plugin API %3",
                   shortName, plugin, host);
        ReportAssertion(kIncompatibleHostAssertion, text.c_str(), nullptr, 0, nullptr);
        WriteRefusal(info);
        return false;
    }
    module.SetHostApiVersion(std::move(host));
    module.SetName(MakePluginName(shortName, type));
    // The tag is made from the full name, so SetName must run first.
    module.SetTags({"Plugins", "Plugin " + module.Name().fullName});
    module.RegisterHostCoreTypes(module.Api());
    module.RegisterApi();
    module.BuildApiInterface();

    info.apiMajor = plugin.major;
    info.apiMinor = plugin.minor;
    info.apiPatch = plugin.patch;
    info.callbacks = module.Callbacks();
    info.instance = &module;
    // Borrowed from the module's own string, so the host may use it only while the module lives.
    info.fullName = module.Name().fullName.c_str();
    info.api = module.ApiInterface();
    return true;
}

}  // namespace Brox::Client::internal
