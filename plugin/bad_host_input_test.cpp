// What a host may get wrong when it answers the plugin or calls into it, through the simulated
// host: error texts with any status, streamed bodies that fail at any read, deliver nothing
// while saying more follows, or deliver exactly one full buffer, announced lengths that
// disagree with what is delivered; events whose record names something never subscribed, and
// events and deliveries that reach a subscription after the plugin shut down. None crashes or
// leaks (the memcheck and sanitizer runs of this program see to that: the host keeps records of
// everything, so its memory grows by design), every response and stream is released once, and
// the outcome is the documented one.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "plugin/plugin_test_support.h"
#include "testing/describe_property.h"

namespace Brox::Client::PluginTestSupport {
namespace {

TEST(BadHostInput, AnErrorTextFailsTheRequestWhateverTheStatus) {
    ModuleHarness harness;
    ASSERT_TRUE(harness.Start());
    for (const uint32_t status : {0u, 200u, 204u, 404u, 599u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(status);
        harness.host.SetResourceError("/a/v1/x", status, "went wrong");
        const RequestOutcome<BindingProperty> got = harness.Module().Get("/a/v1/x");
        ASSERT_FALSE(got);
        EXPECT_EQ(got.Error().message, "Error response for GET /a/v1/x: went wrong");
        EXPECT_EQ(static_cast<uint32_t>(got.Error().code), status);
    }
    EXPECT_TRUE(harness.host.ProtocolViolations().empty());
}

TEST(BadHostInput, StreamedBodiesOfEveryShapeAreReadOrReportedAndAlwaysReleased) {
    struct Row {
        const char* name;
        std::vector<std::string> chunks;
        Host::StreamOptions options;
        const char* expected;  // the value as described, or the error message
    };
    Host::StreamOptions firstFails;
    firstFails.failAtRead = 0;
    Host::StreamOptions lastFails;
    lastFails.failAtRead = 3;
    Host::StreamOptions huge;
    huge.announcedLength = std::uint64_t{1} << 40;
    Host::StreamOptions none;
    none.announcedLength = 0;
    const std::string full = "[" + std::string(4094, ' ') + "]";  // exactly 4096 bytes
    const std::vector<std::string> empties(200, std::string());
    std::vector<std::string> manyEmpties = empties;
    manyEmpties.insert(manyEmpties.begin(), "[7");
    manyEmpties.push_back("]");
    const Row kRows[] = {
        {"zero bytes with more set", {"[1,", "", "", "2]"}, {}, "[u1,u2]"},
        {"two hundred empty reads", manyEmpties, {}, "[u7]"},
        {"exactly one buffer, the last", {full}, {}, "[]"},
        {"exactly one buffer, then nothing", {full, ""}, {}, "[]"},
        {"a length far above the body", {"[1]"}, huge, "[u1]"},
        {"a length of zero", {"[1", "]"}, none, "[u1]"},
        {"the first read fails",
         {"[1]"},
         firstFails,
         "Error reading streamed response for GET /a/v1/s: Stream read error"},
        {"the last read fails",
         {"[1", ",", "2", "]"},
         lastFails,
         "Error reading streamed response for GET /a/v1/s: Stream read error"},
        {"nothing at all: the empty value", {""}, {}, "null"},
    };
    ModuleHarness harness;
    ASSERT_TRUE(harness.Start());
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        harness.host.SetResourceStream("/a/v1/s", row.chunks, row.options);
        const RequestOutcome<BindingProperty> got = harness.Module().Get("/a/v1/s");
        const std::string outcome =
            got ? Brox::TestSupport::DescribeProperty(got.Value()) : got.Error().message;
        EXPECT_EQ(outcome, row.expected);
        EXPECT_TRUE(harness.host.ProtocolViolations().empty())
            << harness.host.ProtocolViolations().front();
    }
}

TEST(BadHostInput, EventsForOtherNamesAndAfterShutdownAreDropped) {
    ModuleHarness harness;
    std::vector<std::string> seen;
    TestModule::start = [&seen](TestModule& module) {
        module.SubscribeResource<bool>("/a/v1/switch", [&seen](const ResourceEvent<bool>& event) {
            seen.push_back(event.uri + " " + (event.data ? "true" : "false"));
        });
        return true;
    };
    harness.host.SetResourceJson("/a/v1/switch", "false");
    ASSERT_TRUE(harness.Start());
    ASSERT_EQ(seen, std::vector<std::string>{"/a/v1/switch false"});
    seen.clear();

    // A name nobody subscribed reaches no callback.
    BindingProperty on;
    on.SetBool(true);
    EXPECT_EQ(harness.host.Deliver("OnJsonApiEvent_never_subscribed", on), 0);

    // The subscription's own callback, handed a record of another name or another URI.
    const auto subscriptions = harness.host.SubscriptionsOf("OnJsonApiEvent_a_v1_switch");
    ASSERT_EQ(subscriptions.size(), 1u);
    const Host::Subscription subscription = subscriptions.front();
    const auto deliver = [&](const char* name, const char* uri) {
        HostValueMember members[3] = {};
        members[0].name = "uri";
        members[0].value.tag = BROX_HOST_VALUE_STRING;
        members[0].value.payload.text = {uri, static_cast<uint32_t>(std::strlen(uri))};
        members[1].name = "eventType";
        members[1].value.tag = BROX_HOST_VALUE_STRING;
        members[1].value.payload.text = {"Update", 6};
        members[2].name = "data";
        members[2].value.tag = BROX_HOST_VALUE_BOOL;
        members[2].value.payload.boolean = 1;
        HostEventRecord record{};
        record.name = name;
        record.payload.tag = BROX_HOST_VALUE_STRUCTURE;
        record.payload.payload.structure = {members, 3};
        record.flag = subscription.flag;
        record.userData = subscription.userData;
        subscription.callback(&record);
    };
    deliver("OnJsonApiEvent_something_else", "/b/v1/other");
    deliver("OnJsonApiEvent_a_v1_switch", "/b/v1/other");
    EXPECT_TRUE(seen.empty());
    deliver("OnJsonApiEvent_a_v1_switch", "/a/v1/switch");
    EXPECT_EQ(seen, std::vector<std::string>{"/a/v1/switch true"});

    // After Shutdown the module is gone: a host that still calls the old subscription is
    // ignored, with one log line each.
    harness.plugin.Shutdown();
    seen.clear();
    deliver("OnJsonApiEvent_a_v1_switch", "/a/v1/switch");
    deliver(nullptr, "/a/v1/switch");
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(harness.host.ProtocolViolations().empty())
        << harness.host.ProtocolViolations().front();
}

}  // namespace
}  // namespace Brox::Client::PluginTestSupport
