// Test support (no GoogleTest): the cases of the channel-naming rule, one table that the host's
// and the plugin's tests both check their own implementation against (host/channel_names.h,
// plugin/event_names.h). The two sides must name a channel alike, or a delivery misses the
// plugin that subscribed to it. Static data only.
#pragma once

namespace Brox::TestSupport {

// A resource URI and the channel its changes are fired on: "OnJsonApiEvent" and the URI's
// non-empty pieces, at most 4 parts (6 when the first piece is "gux-platform-config").
struct ResourceChannelCase {
    const char* uri;
    const char* channel;
};
inline constexpr ResourceChannelCase kResourceChannelCases[] = {
    {"/gux-shutdown/v1/notification", "OnJsonApiEvent_gux-shutdown_v1_notification"},
    {"/gux-platform-config/v1/namespaces/PlatformShutdown/Enabled",
     "OnJsonApiEvent_gux-platform-config_v1_namespaces_PlatformShutdown_Enabled"},
    {"/gux-platform-config/v1/namespaces/A/B/C",
     "OnJsonApiEvent_gux-platform-config_v1_namespaces_A_B"},
    {"/gux-platform-config/v1/namespaces/A/B/C/D",
     "OnJsonApiEvent_gux-platform-config_v1_namespaces_A_B"},
    {"/a/b/c/d", "OnJsonApiEvent_a_b_c"},
    // Only the first piece decides.
    {"/a/gux-platform-config/c/d/e", "OnJsonApiEvent_a_gux-platform-config_c"},
    {"/x/gux-platform-config/a/b/c", "OnJsonApiEvent_x_gux-platform-config_a"},
    {"//a//b/", "OnJsonApiEvent_a_b"},
    {"gux-shutdown/v1/notification", "OnJsonApiEvent_gux-shutdown_v1_notification"},
    {"/", "OnJsonApiEvent"},
    {"", "OnJsonApiEvent"},
};

// An LCDS message class and the event its messages are fired on: every "." becomes "_".
struct LcdsEventCase {
    const char* className;
    const char* event;
};
inline constexpr LcdsEventCase kLcdsEventCases[] = {
    {"com.broxgames.platform.messaging.ForcedClientShutdown",
     "OnLcdsEvent_com_broxgames_platform_messaging_ForcedClientShutdown"},
    {"", "OnLcdsEvent_"},
    {"..a", "OnLcdsEvent___a"},
};

}  // namespace Brox::TestSupport
