// The module's service-proxy table through the simulated host: replies fulfil the pending
// request of their uuid or "service.method" key (and are kept until one is made), and an
// asynchronous event reaches its handler or logs that it has none.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "plugin/plugin_test_support.h"

namespace Brox::Client::PluginTestSupport {
namespace {

TEST(ServiceProxy, RepliesFulfilPendingRequestsAndAsyncEventsNeedAHandler) {
    ModuleHarness harness;
    ASSERT_TRUE(harness.Start());
    TestModule& module = harness.Module();
    std::vector<std::string> seen;
    module.AddServiceProxyRequest("uuid-1", [&](const AppModule::PluginServiceProxyResponse& r) {
        seen.push_back("uuid " + r.payload);
    });
    module.AddServiceProxyRequest("store.buy", [&](const AppModule::PluginServiceProxyResponse& r) {
        seen.push_back("method " + r.payload);
    });
    harness.host.DeliverServiceProxy("OnServiceProxyUuidEvent", "uuid-2", "", "", "unclaimed");
    EXPECT_TRUE(seen.empty());
    harness.host.DeliverServiceProxy("OnServiceProxyUuidEvent", "uuid-1", "", "", "p1");
    harness.host.DeliverServiceProxy("OnServiceProxyMethodEvent", "", "store", "buy", "p2");
    EXPECT_EQ(seen, (std::vector<std::string>{"uuid p1", "method p2"}));
    // A reply stored before its request fulfils it when the request is made.
    module.AddServiceProxyRequest("uuid-2", [&](const AppModule::PluginServiceProxyResponse& r) {
        seen.push_back("late " + r.payload);
    });
    EXPECT_EQ(seen.back(), "late unclaimed");
    auto lines = harness.LogTexts();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Fulfilled service proxy request: uuid-1"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Fulfilled service proxy request: store.buy"),
              1);

    harness.host.DeliverServiceProxy("OnServiceProxyAsyncEvent", "", "chat", "message", "x");
    lines = harness.LogTexts();
    EXPECT_EQ(lines.back(),
              "Could not find registered handler for async service proxy event "
              "chat.message");
    EXPECT_EQ(harness.host.LogLines().back().level, 2);
    module.AddAsyncServiceProxyHandler("chat.message",
                                       [&](const AppModule::PluginServiceProxyResponse& r) {
                                           seen.push_back("async " + r.payload);
                                       });
    harness.host.DeliverServiceProxy("OnServiceProxyAsyncEvent", "", "chat", "message", "y");
    harness.host.DeliverServiceProxy("OnServiceProxyAsyncEvent", "", "chat", "message", "z");
    EXPECT_EQ(seen.back(), "async z");
    EXPECT_EQ(seen[seen.size() - 2], "async y");
}

}  // namespace
}  // namespace Brox::Client::PluginTestSupport
