#include "plugin/event_names.h"

#include <gtest/gtest.h>

#include "testing/channel_name_cases.h"

namespace Brox::Client {
namespace {

// The cases are those of the host's test as well (testing/channel_name_cases.h).
TEST(ResourceChannelName, KeepsFourPartsOrSixUnderPlatformConfig) {
    for (const auto& c : TestSupport::kResourceChannelCases) {
        EXPECT_EQ(ResourceChannelName(c.uri), c.channel) << c.uri;
    }
}

TEST(LcdsEventName, ReplacesEveryDot) {
    for (const auto& c : TestSupport::kLcdsEventCases) {
        EXPECT_EQ(LcdsEventName(c.className), c.event) << c.className;
    }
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
