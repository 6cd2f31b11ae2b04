#include "host/channel_names.h"

#include <gtest/gtest.h>

#include "testing/channel_name_cases.h"

namespace Brox::Host {
namespace {

// The cases are those of the plugin's test as well (testing/channel_name_cases.h).
TEST(ChannelNamesTest, ResourceChannelNames) {
    for (const TestSupport::ResourceChannelCase& row : TestSupport::kResourceChannelCases) {
        SCOPED_TRACE(row.uri);
        EXPECT_EQ(ResourceChannelName(row.uri), row.channel);
    }
}

TEST(ChannelNamesTest, LcdsEventNames) {
    for (const TestSupport::LcdsEventCase& row : TestSupport::kLcdsEventCases) {
        SCOPED_TRACE(row.className);
        EXPECT_EQ(LcdsEventName(row.className), row.event);
    }
}

}  // namespace
}  // namespace Brox::Host
