/*
 * Checks the name and pattern functions on literal inputs with their expected results, where the
 * two table-driven tests add a row's input to the failure text so that the row can be told.
 */
#include "plugin/event_names.h"

#include <gtest/gtest.h>

namespace Brox::Client {
namespace {

// The limits count the prefix. Under "gux-platform-config" six parts leave five URI pieces, so the
// row with A/B/C/D ends at B; elsewhere four leave three, so "/a/b/c/d" ends at c.
TEST(ResourceChannelName, KeepsFourPartsOrSixUnderPlatformConfig) {
    const struct {
        const char* uri;
        const char* channel;
    } cases[] = {
        {"/gux-shutdown/v1/notification", "OnJsonApiEvent_gux-shutdown_v1_notification"},
        {"/gux-platform-config/v1/namespaces/PlatformShutdown/Enabled",
         "OnJsonApiEvent_gux-platform-config_v1_namespaces_PlatformShutdown_Enabled"},
        {"/gux-platform-config/v1/namespaces/A/B/C/D",
         "OnJsonApiEvent_gux-platform-config_v1_namespaces_A_B"},
        {"/a/b/c/d", "OnJsonApiEvent_a_b_c"},
        {"/", "OnJsonApiEvent"},
        {"", "OnJsonApiEvent"},
        {"//a//b/", "OnJsonApiEvent_a_b"},
        {"gux-shutdown/v1/notification", "OnJsonApiEvent_gux-shutdown_v1_notification"},
        // Only the first piece decides.
        {"/x/gux-platform-config/a/b/c", "OnJsonApiEvent_x_gux-platform-config_a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ResourceChannelName(c.uri), c.channel) << c.uri;
    }
}

TEST(LcdsEventName, ReplacesEveryDot) {
    EXPECT_EQ(LcdsEventName("com.broxgames.platform.messaging.ForcedClientShutdown"),
              "OnLcdsEvent_com_broxgames_platform_messaging_ForcedClientShutdown");
    EXPECT_EQ(LcdsEventName(""), "OnLcdsEvent_");
    // Runs of dots are not merged: two dots after the prefix's own underscore give three
    // underscores.
    EXPECT_EQ(LcdsEventName("..a"), "OnLcdsEvent___a");
}

TEST(MatchResourcePattern, StarTakesOnePieceWithoutBacktracking) {
    const struct {
        const char* pattern;
        const char* uri;
        bool matches;
    } cases[] = {
        {"/a/*/c", "/a/xyz/c", true},
        {"/a/*/c", "/a//c", true},
        {"/a/*/c", "/a/x/y/c", false},
        {"/a/*", "/a/b", true},
        {"/a/*", "/a/", false},
        {"/a/*", "/a", false},
        {"/a/*.json", "/a/b.json", false},  // the star takes "b.json" whole
        {"/a/*/*", "/a/b/c", true},
        {"/a/*/*", "/a/b/", false},
        {"/a/b", "/a/b", true},
        {"/a/b", "/a/bc", false},
        {"/a/bc", "/a/b", false},
        {"*", "abc", true},
        {"*", "", false},
        {"", "", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MatchResourcePattern(c.pattern, c.uri), c.matches)
            << c.pattern << " against " << c.uri;
    }
}

}  // namespace
}  // namespace Brox::Client
