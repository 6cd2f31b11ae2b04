// Fuzz target of whole endpoint calls into the shutdown plugin: its module loaded through its
// entry point and initialised by the simulated host, then, per input, a shutdown switch turned
// on or off and a request of fuzz bytes (fuzz/internal/endpoint_call_support.h) sent through an
// endpoint record of the plugin's API description.
//
// Oracle: nothing escapes the callback; the response is filled and well formed (an error text,
// or a value of the owned forms that reads back); a GET of the notification resource that the
// route accepts answers the notification while a countdown runs and 404 "No shutdown
// notifications are currently active." otherwise; the release frees everything the call took
// (the host's records are cleared after each input).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "binding/property.h"
#include "fuzz/internal/endpoint_call_support.h"
#include "fuzz/internal/fuzz_support.h"
#include "host/loaded_plugin.h"
#include "host/simulated_host.h"
#include "plugin/plugin_load.h"
#include "shutdown/shutdown_module.h"

namespace {

using Brox::BindingProperty;
using Brox::FuzzSupport::Printable;
namespace Shutdown = Brox::Client::Shutdown;

void* BROX_HOST_CALL LoadForFuzzing(Brox::PluginHostInfo* info) {
    return Brox::Client::LoadPlugin<Shutdown::ShutdownModule>(info, "gux-shutdown");
}

struct Plugin {
    Brox::Host::SimulatedHost host;
    Brox::Host::LoadedPlugin plugin;
    bool ready = false;

    Plugin() {
        host.SetResourceJson(Shutdown::kPlatformShutdownEnabledPath, "false");
        host.SetResourceJson(Shutdown::kVnoAlphaShutdownEnabledPath, "false");
        host.SetResourceJson(Shutdown::kPlatformShutdownDurationPath, "90");
        host.SetResourceJson(Shutdown::kLoginSessionPath, "{}");
        ready = plugin.Load(&LoadForFuzzing) && plugin.Initialize(host) && plugin.Api() != nullptr;
        host.ClearActivities();
    }
};

Plugin& Instance() {
    static Plugin* plugin = new Plugin();
    return *plugin;
}

const char* const kPathStarts[] = {
    "/gux-shutdown/v1/notification",
    "/gux-shutdown/v1/notification/",
    "/gux-shutdown/v1/",
    "/GUX-SHUTDOWN/v1/notification",
    "",
    "/",
};
const char* const kNames[] = {"reason", "countdown", "additionalInfo", "id", "value", ""};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Plugin& plugin = Instance();
    BROX_FUZZ_CHECK(plugin.ready, "the plugin did not start: " + plugin.plugin.Error());
    const Brox::HostApiInterface& api = *plugin.plugin.Api();
    if (api.endpointCount == 0 || size < 2) {
        return 0;
    }
    const Brox::TestSupport::ExactCopy copy(data, size);
    Brox::FuzzSupport::Input in(reinterpret_cast<const std::uint8_t*>(copy.data()), copy.size());
    const Brox::HostApiEndpoint& endpoint = api.endpoints[in.Byte() % api.endpointCount];
    const bool counting = (in.Byte() & 1) != 0;
    Brox::FuzzSupport::Request request;
    request.tables = {kPathStarts, kNames};
    Brox::FuzzSupport::BuildRequest(in, request);
    request.record.endpointData = endpoint.function.endpointData;
    const std::string path = request.record.path ? request.record.path : "";
    const std::string where = std::string(endpoint.function.name) + " " + Printable(path) + ": ";
    // The one call whose answer is known: a GET of exactly the resource's path, without
    // arguments (the resource takes none: any argument is an unknown one).
    const bool plainGet = request.record.method == 2 && path == Shutdown::kNotificationPath &&
                          request.record.argumentCount == 0 &&
                          std::string_view(endpoint.pathTemplate) == Shutdown::kNotificationPath;

    Brox::FuzzSupport::CheckLeavesNothing([&] {
        BindingProperty on;
        on.SetBool(counting);
        plugin.host.DeliverResourceEvent(Shutdown::kPlatformShutdownEnabledPath, 1, on);
        Brox::HostResponse response{};
        Brox::HostRequest record = request.record;
        endpoint.callback(&response, &record);
        BindingProperty answer;
        const bool value = Brox::FuzzSupport::CheckWellFormed(response, answer, where);
        if (plainGet) {
            if (counting) {
                BROX_FUZZ_CHECK(value, where + "no notification during a countdown: " +
                                           Printable(response.error ? response.error : ""));
                BROX_FUZZ_CHECK(answer.FindMember("countdown").GetFloat() == 90.0,
                                where + "a countdown other than 90");
            } else {
                BROX_FUZZ_CHECK(!value && response.statusCode == 404 &&
                                    std::string_view(response.error) ==
                                        "No shutdown notifications are currently active.",
                                where + "an answer other than 404 without a countdown: " +
                                    std::to_string(response.statusCode) + " " +
                                    Printable(response.error ? response.error : "(a value)"));
            }
        }
        if (response.release != nullptr) {
            response.release(&response);
        }
        // Back to no countdown, and the host's records cleared.
        on.SetBool(false);
        plugin.host.DeliverResourceEvent(Shutdown::kPlatformShutdownEnabledPath, 1, on);
        plugin.host.ClearActivities();
    });
    BROX_FUZZ_CHECK(plugin.host.ProtocolViolations().empty(),
                    where + plugin.host.ProtocolViolations().front());
    return 0;
}
