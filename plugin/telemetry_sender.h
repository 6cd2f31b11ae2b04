// The module's telemetry sender: posts a named event with a dynamic value to the host path
// "/telemetry/v1/events/" followed by the name, synchronously, and hands back the outcome as a
// future that is ready when the call returns.
//
// Owned by the module (created by Attach); it borrows the module for its requests. Used on the
// host's thread.
#pragma once

#include <future>
#include <string_view>

#include "binding/property.h"
#include "plugin/request_outcome.h"

namespace Brox::Client {

class AppModule;

inline constexpr const char* kTelemetryPathPrefix = "/telemetry/v1/events/";

class TelemetrySender {
public:
    explicit TelemetrySender(AppModule& module) noexcept : module_(module) {}
    virtual ~TelemetrySender() = default;
    TelemetrySender(const TelemetrySender&) = delete;
    TelemetrySender& operator=(const TelemetrySender&) = delete;

    virtual std::future<RequestOutcome<void>> SendTelemetry(std::string_view name,
                                                            const BindingProperty& payload);

private:
    AppModule& module_;
};

}  // namespace Brox::Client
