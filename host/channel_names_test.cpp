/*
 * Checks the exact channel names, including where long paths are cut and what empty input gives.
 */
#include "host/channel_names.h"

#include <gtest/gtest.h>

namespace Brox::Host {
namespace {

TEST(ChannelNamesTest, ResourceChannelNames) {
    struct Row {
        const char* uri;
        const char* channel;
    };
    // The path ending in A/B/C makes seven parts with the event name and loses C at the limit of
    // six. "gux-platform-config" as the second piece does not raise the limit, so that row stops
    // at four parts. A path without any non-empty piece leaves the event name alone.
    constexpr Row kRows[] = {
        {"/gux-shutdown/v1/notification", "OnJsonApiEvent_gux-shutdown_v1_notification"},
        {"/gux-platform-config/v1/namespaces/PlatformShutdown/Enabled",
         "OnJsonApiEvent_gux-platform-config_v1_namespaces_PlatformShutdown_Enabled"},
        {"/gux-platform-config/v1/namespaces/A/B/C",
         "OnJsonApiEvent_gux-platform-config_v1_namespaces_A_B"},
        {"/a/b/c/d", "OnJsonApiEvent_a_b_c"},
        {"/a/gux-platform-config/c/d/e", "OnJsonApiEvent_a_gux-platform-config_c"},
        {"//a//b/", "OnJsonApiEvent_a_b"},
        {"gux-shutdown/v1/notification", "OnJsonApiEvent_gux-shutdown_v1_notification"},
        {"/", "OnJsonApiEvent"},
        {"", "OnJsonApiEvent"},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.uri);
        EXPECT_EQ(ResourceChannelName(row.uri), row.channel);
    }
}

TEST(ChannelNamesTest, LcdsEventNames) {
    EXPECT_EQ(LcdsEventName("com.broxgames.platform.messaging.ForcedClientShutdown"),
              "OnLcdsEvent_com_broxgames_platform_messaging_ForcedClientShutdown");
    // The prefix keeps its trailing underscore even when no class name follows.
    EXPECT_EQ(LcdsEventName(""), "OnLcdsEvent_");
}

}  // namespace
}  // namespace Brox::Host
