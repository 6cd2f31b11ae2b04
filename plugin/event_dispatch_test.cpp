// Event subscriptions and dispatch through the simulated host: resource channels and their
// reference counts, exact and pattern handlers, the initial Create call, LCDS dispatch through a
// deferred call, publication, and Stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "plugin/plugin_test_support.h"

namespace Brox::Client::PluginTestSupport {
namespace {

// The class name as messages carry it in typeName. Its channel is
// OnLcdsEvent_com_example_messaging_Notice, which the tests below spell out as a literal, so a
// change here needs the same change there.
constexpr const char* kLcdsClass = "com.example.messaging.Notice";

BindingProperty Record(std::int32_t id, std::string_view name) {
    BindingProperty value;
    value.Member("id").SetSigned(id);
    value.Member("name").SetString(name);
    return value;
}

// Counts what the host has recorded for a name, whereas ResourceChannelCount gives the module's
// own references. Two URIs on one channel give 1 here and 2 there.
int SubscriptionCount(const Host::SimulatedHost& host, std::string_view name) {
    return static_cast<int>(host.SubscriptionsOf(name).size());
}

TEST(ResourceSubscription, ChannelsAreReferenceCounted) {
    ModuleHarness harness;
    ASSERT_TRUE(harness.Start());
    TestModule& module = harness.Module();
    // A channel keeps four parts, the prefix included, so "/test/v1/a/one" and "/test/v1/a/two"
    // lose their last piece and share this one name.
    const std::string channel = "OnJsonApiEvent_test_v1_a";
    module.SubscribeResource<BindingProperty>("/test/v1/a/one", [](const PluginResourceEvent&) {});
    module.SubscribeResource<BindingProperty>("/test/v1/a/two", [](const PluginResourceEvent&) {});
    EXPECT_EQ(SubscriptionCount(harness.host, channel), 1);
    EXPECT_EQ(module.ResourceChannelCount(channel), 2);
    const auto subscriptions = harness.host.SubscriptionsOf(channel);
    EXPECT_EQ(subscriptions[0].flag, 0u);
    EXPECT_EQ(subscriptions[0].context, harness.host.HostContext());

    // The count drops from 2 to 1, so the host subscription has to stay; giving it up here would
    // cut off "/test/v1/a/two".
    module.UnsubscribeResourceChannel("/test/v1/a/one");
    EXPECT_EQ(SubscriptionCount(harness.host, channel), 1);
    EXPECT_TRUE(module.HasHostEventHandler(channel));
    module.UnsubscribeResourceChannel("/test/v1/a/two");
    EXPECT_EQ(SubscriptionCount(harness.host, channel), 0);
    EXPECT_FALSE(module.HasHostEventHandler(channel));
    EXPECT_EQ(module.ResourceChannelCount(channel), 0);
    // Once at zero, further unsubscriptions do nothing.
    module.UnsubscribeResourceChannel("/test/v1/a/two");
    EXPECT_EQ(harness.host.Unsubscriptions().size(), 1u);
    EXPECT_EQ(module.ResourceChannelCount(channel), 0);
}

TEST(ResourceSubscription, ExactHandlerGetsTheCurrentValueAndIsReplaced) {
    ModuleHarness harness;
    ASSERT_TRUE(harness.Start());
    // The value must be in the host before subscribing, because an exact URI is read during
    // SubscribeResource and its handler called before that returns.
    harness.host.SetResource("/test/v1/record", Record(1, "first"));
    TestModule& module = harness.Module();
    std::vector<std::string> seen;
    module.SubscribeResource<TestRecord>(
        "/test/v1/record",
        [&](const ResourceEvent<TestRecord>& event) { seen.push_back("old " + event.data.name); });
    ASSERT_EQ(seen, std::vector<std::string>{"old first"});

    module.SubscribeResource<TestRecord>(
        "/test/v1/record", [&](const ResourceEvent<TestRecord>& event) {
            seen.push_back("new " + std::to_string(static_cast<int>(event.eventType)) + " " +
                           event.data.name + " " + event.uri);
        });
    // The first call is reported as Create, which prints as 0, though the resource existed before
    // the subscription.
    EXPECT_EQ(seen.back(), "new 0 first /test/v1/record");
    // Replacing the handler still adds a reference: the channel count is 2 for one remaining
    // handler, and the host subscription is not repeated.
    EXPECT_EQ(module.ResourceChannelCount("OnJsonApiEvent_test_v1_record"), 2);
    EXPECT_EQ(SubscriptionCount(harness.host, "OnJsonApiEvent_test_v1_record"), 1);

    seen.clear();
    EXPECT_EQ(harness.host.DeliverResourceEvent("/test/v1/record", 1, Record(2, "second")), 1);
    // A URI without its leading slash reaches the same handler.
    harness.host.Deliver("OnJsonApiEvent_test_v1_record", [] {
        BindingProperty event;
        event.Member("uri").SetString("test/v1/record");
        // Here the type is given by name, while DeliverResourceEvent takes a number; the handler
        // sees 1 in both cases, and the URI with its slash restored.
        event.Member("eventType").SetString("Update");
        event.Member("data") = Record(3, "third");
        return event;
    }());
    // An empty value on Delete is not a conversion failure. The handler gets a record with an
    // empty name, which is why the expected text has two spaces after the 2.
    harness.host.DeliverResourceEvent("/test/v1/record", 2, BindingProperty());
    // Data that does not convert drops the event.
    BindingProperty bad;
    bad.Member("id").SetString("not a number");
    harness.host.DeliverResourceEvent("/test/v1/record", 1, bad);
    EXPECT_EQ(seen,
              (std::vector<std::string>{"new 1 second /test/v1/record",
                                        "new 1 third /test/v1/record", "new 2  /test/v1/record"}));
}

TEST(ResourceSubscription, FailedInitialGetDeliversNothingAndPatternsMatchPieces) {
    ModuleHarness harness;
    ASSERT_TRUE(harness.Start());
    TestModule& module = harness.Module();
    std::vector<std::string> seen;
    // Nothing was set for this URI, so the read fails and no initial event is made up. The
    // subscription stands all the same, as the later delivery shows.
    module.SubscribeResource<BindingProperty>(
        "/test/v1/missing",
        [&](const PluginResourceEvent& e) { seen.push_back("exact " + e.uri); });
    EXPECT_TRUE(seen.empty());
    // Counted after the exact subscription has done its own read, so that a difference could come
    // only from the pattern.
    const std::size_t requests = harness.host.Requests().size();
    module.SubscribeResource<BindingProperty>(
        "/test/v1/*", [&](const PluginResourceEvent& e) { seen.push_back("pattern " + e.uri); });
    // A pattern is not read from the host.
    EXPECT_EQ(harness.host.Requests().size(), requests);
    // Its channel is the pattern text's.
    EXPECT_EQ(module.ResourceChannelCount("OnJsonApiEvent_test_v1_*"), 1);

    // Delivered by channel name, since "/test/v1/anything" would map to
    // OnJsonApiEvent_test_v1_anything, which has no subscriber here. The event has no data member,
    // and an untyped handler still gets it.
    harness.host.Deliver("OnJsonApiEvent_test_v1_*", [] {
        BindingProperty event;
        event.Member("uri").SetString("/test/v1/anything");
        event.Member("eventType").SetString("Create");
        return event;
    }());
    // The event arrives on the exact URI's channel alone, yet the pattern handler runs too:
    // handlers are chosen by the event's URI, not by the channel that brought it.
    harness.host.DeliverResourceEvent("/test/v1/missing", 1, BindingProperty());
    // The exact handler first, then every matching pattern.
    EXPECT_EQ(seen, (std::vector<std::string>{"pattern /test/v1/anything", "exact /test/v1/missing",
                                              "pattern /test/v1/missing"}));
}

TEST(ResourceSubscription, AThrowingHandlerIsLoggedAndOthersStillRun) {
    ModuleHarness harness;
    ASSERT_TRUE(harness.Start());
    TestModule& module = harness.Module();
    int calls = 0;
    module.SubscribeResource<BindingProperty>("/t/v/x", [&](const PluginResourceEvent&) {
        ++calls;
        throw std::runtime_error("handler broke");
    });
    module.SubscribeResource<BindingProperty>("/t/v/*",
                                              [&](const PluginResourceEvent&) { ++calls; });
    harness.host.DeliverResourceEvent("/t/v/x", 1, BindingProperty());
    // One call from the exact handler, which counts before it throws, and one from the pattern
    // after it. The resource was never set, so subscribing added no call of its own.
    EXPECT_EQ(calls, 2);
    const auto lines = harness.LogTexts();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Plugin runtime: a resource handler failed: handler broke");
}

TEST(LcdsSubscription, HandlersRunOnlyFromTheDeferredCall) {
    ModuleHarness harness;
    ASSERT_TRUE(harness.Start());
    TestModule& module = harness.Module();
    std::vector<std::string> seen;
    module.SubscribeLcds<TestRecord>(kLcdsClass,
                                     [&](const TestRecord& body) { seen.push_back(body.name); });
    const auto subscriptions =
        harness.host.SubscriptionsOf("OnLcdsEvent_com_example_messaging_Notice");
    ASSERT_EQ(subscriptions.size(), 1u);
    EXPECT_EQ(subscriptions[0].flag, 1u);

    // Delivery returns 1, but the handler has not run: the message waits in a deferred call until
    // RunDue.
    EXPECT_EQ(harness.host.DeliverLcds(kLcdsClass, Record(1, "one")), 1);
    EXPECT_TRUE(seen.empty());
    const auto scheduled = harness.host.ScheduledCalls();
    ASSERT_FALSE(scheduled.empty());
    // The label shows the class name with its dots, not the channel name with underscores. With a
    // delay of 0 the call is due at the next RunDue without moving the clock.
    EXPECT_EQ(scheduled.back().label, "Event: OnLcdsEvent (com.example.messaging.Notice)");
    EXPECT_EQ(scheduled.back().delay, 0.0);
    harness.host.RunDue();
    EXPECT_EQ(seen, std::vector<std::string>{"one"});

    // A message of a class without handler or waiter, and one whose body does not convert.
    harness.host.Deliver("OnLcdsEvent_com_example_messaging_Notice", [] {
        BindingProperty event;
        // The channel is the subscribed one but typeName is another class. The handler is picked
        // by typeName, so this message reaches nobody.
        event.Member("typeName").SetString("com.example.Other");
        return event;
    }());
    BindingProperty bad;
    bad.Member("id").SetString("x");
    harness.host.DeliverLcds(kLcdsClass, bad);
    harness.host.RunDue();
    EXPECT_EQ(seen, std::vector<std::string>{"one"});

    // The handler is looked up when the deferred call runs: replaced in between, the new one runs.
    harness.host.DeliverLcds(kLcdsClass, Record(2, "two"));
    module.SubscribeLcds<TestRecord>(
        kLcdsClass, [&](const TestRecord& body) { seen.push_back("replaced " + body.name); });
    harness.host.RunDue();
    EXPECT_EQ(seen.back(), "replaced two");
}

TEST(LcdsSubscription, AWaiterTakesTheNextMessageOfItsType) {
    ModuleHarness harness;
    ASSERT_TRUE(harness.Start());
    TestModule& module = harness.Module();
    int handled = 0;
    module.SubscribeLcds<TestRecord>(kLcdsClass, [&](const TestRecord&) { ++handled; });
    auto waiter = module.AddLcdsWaiter(kLcdsClass);
    harness.host.DeliverLcds(kLcdsClass, Record(5, "waited"), "client-1", "topic");
    // A zero wait suffices because delivery itself fulfils the future; RunDue has not been called
    // yet, in contrast to the handler path.
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    const AppModule::PluginLcdsEvent event = waiter.get();
    EXPECT_EQ(event.clientId, "client-1");
    EXPECT_EQ(event.subtopic, "topic");
    EXPECT_EQ(event.body.FindMember("name").GetStringView(), "waited");
    // Without this run a count of 0 would prove nothing, since handlers run only from deferred
    // calls.
    harness.host.RunDue();
    EXPECT_EQ(handled, 0);
    harness.host.DeliverLcds(kLcdsClass, Record(6, "handled"));
    harness.host.RunDue();
    EXPECT_EQ(handled, 1);
}

TEST(Publication, ResourceChangesReachTheirChannelAndTheGenericEvent) {
    ModuleHarness harness;
    ASSERT_TRUE(harness.Start());
    TestModule& module = harness.Module();
    // A change fires its own channel first and then OnJsonApiEvent. For "/" the channel name is
    // OnJsonApiEvent itself and it is fired once, so the three changes give 2 + 1 + 2 = 5 events.
    module.PublishResource(PluginResourceEventType::Update, "/test/v1/record", TestRecord{7, "x"});
    module.PublishResource(PluginResourceEventType::Create, "/", BindingProperty());
    module.PublishResourceDeleted("/test/v1/record");
    EXPECT_EQ(harness.FiredNames(),
              (std::vector<std::string>{"OnJsonApiEvent_test_v1_record", "OnJsonApiEvent",
                                        "OnJsonApiEvent", "OnJsonApiEvent_test_v1_record",
                                        "OnJsonApiEvent"}));
    const auto fired = harness.host.FiredEvents();
    const BindingProperty& update = fired[0].payload;
    EXPECT_EQ(update.FindMember("uri").GetStringView(), "/test/v1/record");
    EXPECT_EQ(update.FindMember("eventType").GetStringView(), "Update");
    EXPECT_EQ(update.FindMember("data").FindMember("id").GetSigned(), 7);
    EXPECT_EQ(fired[0].flag, 0u);
    EXPECT_EQ(fired[0].userData, nullptr);
    // Index 3 is the channel event of the deletion, after two events for the update and one for
    // "/". Its data is empty because a deletion has no value to report.
    EXPECT_EQ(fired[3].payload.FindMember("eventType").GetStringView(), "Delete");
    EXPECT_TRUE(fired[3].payload.FindMember("data").IsEmpty());
    EXPECT_TRUE(harness.host.ProtocolViolations().empty());
}

TEST(Stop, UnsubscribesEveryNameOnceAndClearsTheTables) {
    ModuleHarness harness;
    ASSERT_TRUE(harness.Start());
    TestModule& module = harness.Module();
    int handled = 0;
    module.SubscribeResource<BindingProperty>("/test/v1/a",
                                              [&](const PluginResourceEvent&) { ++handled; });
    module.SubscribeResource<BindingProperty>("/test/v1/b", [](const PluginResourceEvent&) {});
    module.SubscribeResource<BindingProperty>("/other/v1/*", [](const PluginResourceEvent&) {});
    // Proves that the handler works before Stop; otherwise the unchanged count at the end would
    // say nothing.
    harness.host.DeliverResourceEvent("/test/v1/a", 1, BindingProperty());
    ASSERT_EQ(handled, 1);
    module.SubscribeLcds<TestRecord>(kLcdsClass, [](const TestRecord&) {});
    module.StartTimer("t", 1.0, [] {});
    std::set<std::string> subscribed;
    for (const auto& name : harness.host.SubscribedNames()) {
        subscribed.insert(name);
    }
    ASSERT_EQ(subscribed.size(), 7u);  // three service-proxy events, three channels, LCDS

    module.Stop();
    // A multiset keeps repeats, so a name unsubscribed twice would fail the comparison; a set
    // would hide it.
    std::multiset<std::string> unsubscribed;
    for (const auto& record : harness.host.Unsubscriptions()) {
        EXPECT_EQ(record.context, harness.host.HostContext());
        unsubscribed.insert(record.name);
    }
    EXPECT_EQ(unsubscribed, std::multiset<std::string>(subscribed.begin(), subscribed.end()));
    EXPECT_EQ(module.HostEventHandlerCount(), 0u);
    EXPECT_EQ(module.ResourceHandlerCount(), 0u);
    EXPECT_EQ(module.LcdsHandlerCount(), 0u);
    EXPECT_EQ(module.TimerCount(), 0u);
    // Channel counts and deferred calls stay.
    EXPECT_EQ(module.ResourceChannelCount("OnJsonApiEvent_test_v1_a"), 1);
    EXPECT_EQ(module.DeferredCallCount(), 1u);

    // A delivery of a name that had been subscribed finds no handler (the host is made to call
    // the old subscription's callback as it was recorded).
    const auto old = harness.host.Subscriptions();
    const auto channel = std::find_if(old.begin(), old.end(), [](const Host::Subscription& s) {
        return s.name == "OnJsonApiEvent_test_v1_a";
    });
    ASSERT_NE(channel, old.end());
    // Only the name and userData are filled in. The name points into old, which has to outlive the
    // callback.
    HostEventRecord record{};
    record.name = channel->name.c_str();
    record.userData = channel->userData;
    channel->callback(&record);
    // Still 1 from before Stop: the late event returned without running the handler.
    EXPECT_EQ(handled, 1);
    EXPECT_TRUE(harness.host.ProtocolViolations().empty());
}

}  // namespace
}  // namespace Brox::Client::PluginTestSupport
