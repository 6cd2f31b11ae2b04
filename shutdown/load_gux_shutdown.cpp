// The shutdown plugin's entry point: the one symbol its library exports.
#include "core/abi/host_records.h"
#include "plugin/plugin_export.h"
#include "plugin/plugin_load.h"
#include "shutdown/shutdown_module.h"

extern "C" BROX_PLUGIN_EXPORT void* BROX_HOST_CALL load_gux_shutdown(Brox::PluginHostInfo* info) {
    return Brox::Client::LoadPlugin<Brox::Client::Shutdown::ShutdownModule>(info, "gux-shutdown");
}
