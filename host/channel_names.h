// The names of the host events that carry resource changes and LCDS messages, computed on the
// host's side exactly as plugins compute them, so that a delivery reaches the channel a plugin
// subscribed:
//
//   ResourceChannelName("/gux-shutdown/v1/notification")
//       -> "OnJsonApiEvent_gux-shutdown_v1_notification"
//   ResourceChannelName("/a/b/c/d")
//       -> "OnJsonApiEvent_a_b_c"  (at most 4 parts)
//   ResourceChannelName("/gux-platform-config/v1/namespaces/PlatformShutdown/Enabled")
//       -> "OnJsonApiEvent_gux-platform-config_v1_namespaces_PlatformShutdown_Enabled"  (6 parts)
//   LcdsEventName("com.broxgames.platform.messaging.ForcedClientShutdown")
//       -> "OnLcdsEvent_com_broxgames_platform_messaging_ForcedClientShutdown"
//
// Pure functions; results are new strings.
#pragma once

#include <string>
#include <string_view>

namespace Brox::Host {

// The generic resource event every change is also fired on.
inline constexpr std::string_view kJsonApiEvent = "OnJsonApiEvent";

// "OnJsonApiEvent" followed by the non-empty pieces of `uri` split at "/", at most 4 parts in
// all (6 when the first piece is "gux-platform-config"), joined with "_".
[[nodiscard]] std::string ResourceChannelName(std::string_view uri);

// "OnLcdsEvent_" followed by `className` with every "." replaced by "_".
[[nodiscard]] std::string LcdsEventName(std::string_view className);

}  // namespace Brox::Host
