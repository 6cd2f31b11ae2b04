// The scenario `gux-host run` plays when it is given none: platform maintenance switched on
// with a duration of 90 s, the countdown to zero, the logout and the resource withdrawn, then a
// forced-shutdown ban message and its immediate logout, with a GET of the notification
// resource on the way. It is read like any scenario file (scenarios/README.md).
#pragma once

namespace Brox::GuxHost {

inline constexpr const char* kBuiltinScenarioName = "<built-in>";

inline constexpr const char* kBuiltinScenario = R"yaml(
name: built-in
description: >-
  Platform maintenance is switched on with a duration of 90 s; the notification counts down
  to zero, the user is logged out and the notification withdrawn. Then a ban message arrives
  and logs the user out at the next tick.
resources:
  /gux-platform-config/v1/namespaces/PlatformShutdown/Enabled: false
  /gux-platform-config/v1/namespaces/PlatformShutdown/Duration: 90
  /gux-platform-config/v1/namespaces/VnoAlphaShutdown/Enabled: false
  /gux-login/v1/session: {}
steps:
  - set: /gux-platform-config/v1/namespaces/PlatformShutdown/Enabled
    value: true
    at: 0.5
    note: platform maintenance is switched on
  - resource-event: /gux-platform-config/v1/namespaces/PlatformShutdown/Enabled
    type: Update
    data: true
  - expect: {log: "gux-shutdown: PlatformMaintenance: Shutdown in 2.000000 minutes"}
  - call: GET /gux-shutdown/v1/notification
    at: 1.75
    note: a client reads the notification during the countdown
  - expect: {call: {failed: false, value: {reason: PlatformMaintenance, countdown: 89}}}
  - at: 30.5
    expect: {log: "gux-shutdown: PlatformMaintenance: Shutdown in 60.000000 seconds"}
  - at: 91
    expect: {log: "gux-shutdown: PlatformMaintenance: Shutting down NOW."}
  - expect: {request: DELETE /gux-login/v1/session, status: 200}
  - expect:
      event: OnJsonApiEvent
      payload: {uri: /gux-shutdown/v1/notification, eventType: Delete}
  - lcds: com.broxgames.platform.messaging.ForcedClientShutdown
    body: {reason: USER_BANNED, additionalInfo: "Your account has been banned."}
    at: 95.5
    note: a forced-shutdown message bans the user
  - expect: {log: "gux-shutdown: USER_BANNED: Your account has been banned."}
  - at: 96.5
    expect: {log: "gux-shutdown: PlayerBanned: Shutting down NOW."}
  - expect: {request: DELETE /gux-login/v1/session, status: 200}
)yaml";

}  // namespace Brox::GuxHost
