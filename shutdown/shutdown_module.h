// ShutdownModule: the shutdown plugin's module. It keeps the list of active shutdown
// notifications, fed by the platform configuration's two switches and by LCDS forced-shutdown
// messages; counts the most urgent one down once per second on the timer "gux-shutdown.tick",
// logging each step; republishes "/gux-shutdown/v1/notification" when what it shows changes;
// and when the countdown reaches zero logs the user out through the host and empties the list.
//
// The list stays sorted by countdown, ascending, with a stable sort: the first element is the
// notification the resource shows and the only one that counts down.
//
// Threads: every entry point (LCDS handler, switch handlers, tick, the resource getter) runs on
// the host's thread, so the list needs no lock. The module owns the list. A log line, a published
// change and a request are host calls, inside which the host may run the other handlers or shut
// the module down: no handler keeps a position in the list, or a reference into it, across one.
// A handler that finds the module shutting down after a host call does nothing further.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "plugin/plugin_app_module.h"
#include "remoting/http_response.h"
#include "shutdown/shutdown_types.h"

namespace Brox::Client::Shutdown {

inline constexpr const char* kNotificationPath = "/gux-shutdown/v1/notification";
inline constexpr const char* kLoginSessionPath = "/gux-login/v1/session";
inline constexpr const char* kPlatformShutdownEnabledPath =
    "/gux-platform-config/v1/namespaces/PlatformShutdown/Enabled";
inline constexpr const char* kPlatformShutdownDurationPath =
    "/gux-platform-config/v1/namespaces/PlatformShutdown/Duration";
inline constexpr const char* kVnoAlphaShutdownEnabledPath =
    "/gux-platform-config/v1/namespaces/VnoAlphaShutdown/Enabled";
inline constexpr const char* kVnoAlphaShutdownCountdownPath =
    "/gux-platform-config/v1/namespaces/VnoAlphaShutdown/Countdown";
inline constexpr const char* kForcedShutdownClass =
    "com.broxgames.platform.messaging.ForcedClientShutdown";
inline constexpr const char* kTickTimerName = "gux-shutdown.tick";
// Seconds per tick, and subtracted from the first countdown per tick.
inline constexpr float kTickSeconds = 1.0f;
// The countdown when the configured one cannot be read.
inline constexpr std::int64_t kDefaultDurationSeconds = 300;
// Above this many seconds (strictly) a countdown is shown in minutes.
inline constexpr double kMinuteThreshold = 60.0;

class ShutdownModule final : public PluginAppModule {
public:
    ShutdownModule() = default;
    ~ShutdownModule() override;

    // Registers the LCDS body, the reason, the notification and the notification resource.
    void RegisterApi() override;
    // Subscribes the LCDS class and the two switches, starts the tick; true.
    bool Start() override;

    void OnForcedClientShutdown(const Lcds::ForcedClientShutdown& message);
    void OnSwitchChanged(const PluginResourceEvent& event, Api::ShutdownReason reason,
                         std::string_view durationPath);
    void OnTick();
    void ShutdownNow(Api::ShutdownReason reason);
    void Publish();

    // The first notification, or 404 "No shutdown notifications are currently active.".
    ResourceAnswer<Api::ShutdownNotification> GetNotification() const;

    const std::vector<Api::ShutdownNotification>& Notifications() const noexcept {
        return notifications_;
    }

private:
    // The registered name of the reason ("PlatformMaintenance"), or "" when it has none.
    const char* ReasonName(Api::ShutdownReason reason) const;
    void SortNotifications();
    std::vector<Api::ShutdownNotification>::iterator FindNotification(Api::ShutdownReason reason);
    // Removes the notification of `reason`, if any, and logs that it was cancelled.
    void Cancel(Api::ShutdownReason reason);
    void LogCountdown(const Api::ShutdownNotification& notification, double shown, bool minutes);
    // Publishes the first notification as it is now (nothing when the list is empty or the
    // module is shutting down).
    void PublishFirst();

    std::vector<Api::ShutdownNotification> notifications_;
};

}  // namespace Brox::Client::Shutdown
