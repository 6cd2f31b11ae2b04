/*
 * Joins prefix and name into a host path, sends the payload through the module and wraps the
 * finished outcome in a future.
 */
#include "plugin/telemetry_sender.h"

#include <string>

#include "plugin/app_module.h"

namespace Brox::Client {

std::future<RequestOutcome<void>> TelemetrySender::SendTelemetry(std::string_view name,
                                                                 const BindingProperty& payload) {
    std::promise<RequestOutcome<void>> promise;
    std::future<RequestOutcome<void>> future = promise.get_future();
    std::string path = kTelemetryPathPrefix;
    path.append(name);
    // The future shares the stored outcome, which therefore outlives the local promise.
    promise.set_value(module_.SendWithBody(HttpMethod::Post, path, payload));
    return future;
}

}  // namespace Brox::Client
