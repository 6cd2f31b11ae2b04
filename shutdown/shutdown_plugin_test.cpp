// The shutdown plugin end to end: the built library loaded from its file as a host loads it,
// driven by the simulated host (switch changes, forced-shutdown messages, ticks on the virtual
// clock, GETs of the notification resource through its endpoint record), with the exact log
// lines, fired events and requests of each scenario.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "binding/page_source.h"
#include "core/memory/counting_allocator.h"
#include "host/loaded_plugin.h"
#include "host/simulated_host.h"
#include "shutdown/shutdown_test_support.h"
#include "testing/describe_property.h"

namespace Brox::Host {
namespace {

using namespace ShutdownTestSupport;

// Ends each line with a newline, the form TakeLines returns, so the two can be compared whole. An
// empty list gives "".
std::string Lines(std::initializer_list<const char*> lines) {
    std::string text;
    for (const char* line : lines) {
        text.append(line).append("\n");
    }
    return text;
}

// "Shutdown in N seconds" lines from `from` down to `to`.
std::string SecondLines(const char* reason, int from, int to) {
    // Both ends are included, and `from` below `to` gives "". The leading 3 is the level TakeLines
    // prints for LogLevel::Always, and ".000000" is what the module's "%f" adds to a whole number.
    std::string text;
    for (int s = from; s >= to; --s) {
        // A longer line would be cut off by snprintf, not overflow; with "PlatformMaintenance",
        // the longest reason name used here, it stays well under the limit.
        char line[128];
        std::snprintf(line, sizeof line, "3 gux-shutdown: %s: Shutdown in %d.000000 seconds\n",
                      reason, s);
        text += line;
    }
    return text;
}

// Runs each test against a fresh host and plugin. The three Take helpers each keep an index into
// the host's growing record and return only what came since their last call, so a test reads step
// by step: act, take, compare. A step whose output is not taken shows up in the next take.
class ShutdownPlugin : public ::testing::Test {
protected:
    void SetUp() override {
        // Both switches start off, so starting the plugin causes no shutdown. A test that wants
        // other values sets them before Start().
        host.SetResourceJson(kPlatformEnabled, "false");
        host.SetResourceJson(kVnoEnabled, "false");
        // Tests that expect no "Failed to logout" line depend on the DELETE of this session
        // succeeding.
        host.SetResourceJson(kSession, "{}");
    }
    void TearDown() override {
        // Shut down first, so that violations committed during the shutdown are counted too. This
        // also runs after tests that already shut the plugin down and after those that never
        // loaded it.
        plugin.Shutdown();
        EXPECT_TRUE(host.ProtocolViolations().empty())
            << (host.ProtocolViolations().empty() ? "" : host.ProtocolViolations().front());
    }

    // Starting already reads both switches and publishes twice, so most tests call TakeAll() next
    // to begin with empty records. The ASSERT macros return from the function they stand in, which
    // is why this one returns void.
    void Start() {
        ASSERT_TRUE(plugin.LoadFile(BROX_SHUTDOWN_PLUGIN)) << plugin.Error();
        ASSERT_TRUE(plugin.Initialize(host));
    }

    // The log lines since the last call, as "level text" lines.
    std::string TakeLines() {
        std::string text;
        const auto lines = host.LogLines();
        // The index is a member and outlives the call; that is what makes the next call begin
        // where this one stopped.
        for (; linesTaken_ < lines.size(); ++linesTaken_) {
            text += std::to_string(lines[linesTaken_].level) + " " + lines[linesTaken_].text + "\n";
        }
        return text;
    }
    // The notification events fired since the last call, as "eventType reason countdown info"
    // (the generic "OnJsonApiEvent" copy of each is checked and left out).
    std::vector<std::string> TakeEvents() {
        std::vector<std::string> events;
        const auto fired = host.FiredEvents();
        for (; eventsTaken_ < fired.size(); ++eventsTaken_) {
            const FiredEvent& event = fired[eventsTaken_];
            // The generic copy was already compared while handling the specific event before it,
            // so it is passed over here.
            if (event.name == "OnJsonApiEvent") {
                continue;
            }
            EXPECT_EQ(event.name, "OnJsonApiEvent_gux-shutdown_v1_notification");
            // EXPECT_LT does not stop the test when it fails, so the if below is still needed to
            // keep the index in range.
            EXPECT_LT(eventsTaken_ + 1, fired.size());
            if (eventsTaken_ + 1 < fired.size()) {
                // The copy must come directly after the specific event and carry the same payload.
                // Another event in between would fail here.
                EXPECT_EQ(fired[eventsTaken_ + 1].name, "OnJsonApiEvent");
                EXPECT_EQ(Brox::TestSupport::DescribeProperty(fired[eventsTaken_ + 1].payload),
                          Brox::TestSupport::DescribeProperty(event.payload));
            }
            const BindingProperty& payload = event.payload;
            EXPECT_EQ(payload.FindMember("uri").GetStringView(), kNotification);
            std::string line(payload.FindMember("eventType").GetStringView());
            const BindingProperty& data = payload.FindMember("data");
            // A Delete event carries no data, so its line is the bare "Delete".
            if (!data.IsEmpty()) {
                char countdown[32];
                // "%g" drops trailing zeros: 90 seconds reads "90" here, while the log lines show
                // "90.000000".
                std::snprintf(countdown, sizeof countdown, "%g",
                              data.FindMember("countdown").GetFloat());
                line += " " + std::string(data.FindMember("reason").GetStringView()) + " " +
                        countdown + " '" +
                        std::string(data.FindMember("additionalInfo").GetStringView()) + "'";
            }
            events.push_back(line);
        }
        return events;
    }
    // The requests since the last call, as "METHOD path".
    std::vector<std::string> TakeRequests() {
        std::vector<std::string> requests;
        const auto all = host.Requests();
        for (; requestsTaken_ < all.size(); ++requestsTaken_) {
            // Only method and path are kept; bodies and answers are not compared.
            requests.push_back(all[requestsTaken_].methodName + " " + all[requestsTaken_].path);
        }
        return requests;
    }
    // Moves all three indexes to the end. Used to drop the output of the start or of a step that
    // is not under test.
    void TakeAll() {
        TakeLines();
        TakeEvents();
        TakeRequests();
    }
    // Calls the plugin's endpoint directly. It does not count among the requests TakeRequests
    // returns, which are those the plugin makes: the 90-second test makes this call and still
    // expects no requests afterwards.
    CallResult GetNotification() {
        EndpointRequest request;
        request.method = HttpMethod::Get;
        request.path = kNotification;
        return host.Call(*plugin.Api(), request);
    }

    // Declared before the plugin and so destroyed after it, which keeps the host alive for as long
    // as the plugin may call it.
    SimulatedHost host;
    LoadedPlugin plugin;

private:
    std::size_t linesTaken_ = 0;
    std::size_t eventsTaken_ = 0;
    std::size_t requestsTaken_ = 0;
};

TEST_F(ShutdownPlugin, StartSubscribesTheMessageAndBothSwitchesThenStartsItsTimer) {
    Start();
    std::vector<std::string> names;
    for (const Subscription& subscription : host.Subscriptions()) {
        names.push_back(subscription.name + " " + std::to_string(subscription.flag));
    }
    // The last three follow the order of the calls in ShutdownModule::Start: the message class,
    // then the platform switch, then the other one. Swapping those calls breaks this test.
    EXPECT_EQ(names,
              (std::vector<std::string>{
                  "OnServiceProxyUuidEvent 1", "OnServiceProxyMethodEvent 1",
                  "OnServiceProxyAsyncEvent 1",
                  "OnLcdsEvent_com_broxgames_platform_messaging_ForcedClientShutdown 1",
                  "OnJsonApiEvent_gux-platform-config_v1_namespaces_PlatformShutdown_Enabled 0",
                  "OnJsonApiEvent_gux-platform-config_v1_namespaces_VnoAlphaShutdown_Enabled 0"}));
    // Each switch is read once when subscribed. The durations are not read until an Update turns a
    // switch on.
    EXPECT_EQ(TakeRequests(), (std::vector<std::string>{std::string("GET ") + kPlatformEnabled,
                                                        std::string("GET ") + kVnoEnabled}));
    // Both switches read false: each Create publishes the empty list as deleted.
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"Delete", "Delete"}));
    EXPECT_EQ(TakeLines(), "");
    const auto scheduled = host.ScheduledCalls();
    // An ASSERT, because the lines below index the first element.
    ASSERT_EQ(scheduled.size(), 1u);
    EXPECT_EQ(scheduled[0].label, "Timer: gux-shutdown.tick");
    // A few milliseconds short under valgrind: the plugin's delays come from its own clock.
    EXPECT_NEAR(scheduled[0].delay, 1.0, 0.05);
}

// Covers the Create branch of OnSwitchChanged: no countdown line, no read of the duration, and the
// shutdown done inside the subscription itself.
TEST_F(ShutdownPlugin, ASwitchAlreadyOnAtStartShutsDownAtOnce) {
    host.SetResourceJson(kPlatformEnabled, "true");
    Start();
    EXPECT_EQ(TakeLines(), "3 gux-shutdown: PlatformMaintenance: Shutting down NOW.\n");
    // The first two events come from ShutdownNow, which announces zero and then withdraws the
    // resource. The last Delete is from the other switch, which reads false and publishes the
    // empty list.
    EXPECT_EQ(TakeEvents(),
              (std::vector<std::string>{"Update PlatformMaintenance 0 ''", "Delete", "Delete"}));
    // The logout stands between the two GETs, so the first switch is handled to the end before the
    // second is even read.
    EXPECT_EQ(TakeRequests(), (std::vector<std::string>{std::string("GET ") + kPlatformEnabled,
                                                        std::string("DELETE ") + kSession,
                                                        std::string("GET ") + kVnoEnabled}));
}

TEST_F(ShutdownPlugin, MaintenanceOf90SecondsCountsDownToTheLogout) {
    host.SetResourceJson(kPlatformDuration, "90");
    Start();
    TakeAll();
    host.DeliverResourceEvent(kPlatformEnabled, kUpdate, Bool(true));
    // 90 / 60 is 1.5, rounded up to 2 minutes. The event below still carries the exact 90.
    EXPECT_EQ(TakeLines(), "3 gux-shutdown: PlatformMaintenance: Shutdown in 2.000000 minutes\n");
    EXPECT_EQ(TakeRequests(), (std::vector<std::string>{std::string("GET ") + kPlatformDuration}));
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"Update PlatformMaintenance 90 ''"}));

    // From 90 down to 61 the shown minutes stay 2: nothing is logged or published.
    host.Advance(29.5);
    EXPECT_EQ(TakeLines(), "");
    EXPECT_TRUE(TakeEvents().empty());
    CallResult during = GetNotification();
    EXPECT_FALSE(during.failed);
    // The resource follows each tick even while no event is fired.
    EXPECT_EQ(during.value.FindMember("countdown").GetFloat(), 61.0);

    host.Advance(1.0);  // 61 -> 60: the first seconds line
    EXPECT_EQ(TakeLines(), "3 gux-shutdown: PlatformMaintenance: Shutdown in 60.000000 seconds\n");
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"Update PlatformMaintenance 60 ''"}));
    // Ticks 31 to 89 take the countdown from 59 to 1. In seconds each tick changes the shown
    // figure, so there are 59 lines and 59 events.
    host.Advance(59.0);  // 59 ... 1
    EXPECT_EQ(TakeLines(), SecondLines("PlatformMaintenance", 59, 1));
    EXPECT_EQ(TakeEvents().size(), 59u);
    EXPECT_TRUE(TakeRequests().empty());

    host.Advance(1.0);  // 1 -> 0
    EXPECT_EQ(TakeLines(), "3 gux-shutdown: PlatformMaintenance: Shutting down NOW.\n");
    EXPECT_EQ(TakeEvents(),
              (std::vector<std::string>{"Update PlatformMaintenance 0 ''", "Delete"}));
    // The one logout of the whole run comes only when the countdown reaches zero.
    EXPECT_EQ(TakeRequests(), (std::vector<std::string>{std::string("DELETE ") + kSession}));
    CallResult after = GetNotification();
    EXPECT_TRUE(after.failed);
    EXPECT_EQ(after.status, 404u);
    EXPECT_EQ(after.error, "No shutdown notifications are currently active.");

    // The timer keeps ticking and finds the list empty.
    host.Advance(5.0);
    EXPECT_EQ(TakeLines(), "");
    // The single pending call is the timer's next tick; an empty list does not stop it, so a later
    // switch change can count down again.
    EXPECT_EQ(host.PendingCalls(), 1u);
}

// The failed read selects kDefaultDurationSeconds, 300, and 300 / 60 gives the 5 minutes of the
// first line.
TEST_F(ShutdownPlugin, AnUnreadableDurationCountsDownFromFiveMinutes) {
    host.SetResourceError(kPlatformDuration, 500, "configuration unavailable");
    Start();
    TakeAll();
    host.DeliverResourceEvent(kPlatformEnabled, kUpdate, Bool(true));
    EXPECT_EQ(TakeLines(), "3 gux-shutdown: PlatformMaintenance: Shutdown in 5.000000 minutes\n");
    // A line appears when the countdown reaches 240, 180 and 120, where the rounded minutes drop,
    // and at 60, where the unit changes. Between 119 and 61 the figure stays at 2 minutes.
    host.Advance(240.0);  // 300 -> 60: the minute lines, then the first seconds line
    EXPECT_EQ(TakeLines(),
              Lines({"3 gux-shutdown: PlatformMaintenance: Shutdown in 4.000000 minutes",
                     "3 gux-shutdown: PlatformMaintenance: Shutdown in 3.000000 minutes",
                     "3 gux-shutdown: PlatformMaintenance: Shutdown in 2.000000 minutes",
                     "3 gux-shutdown: PlatformMaintenance: Shutdown in 60.000000 seconds"}));
    const std::vector<std::string> events = TakeEvents();
    // Each event carries the seconds left at a printed line, so the second one is 240, not 299.
    EXPECT_EQ(events.front(), "Update PlatformMaintenance 300 ''");
    EXPECT_EQ(events[1], "Update PlatformMaintenance 240 ''");
    EXPECT_EQ(events.back(), "Update PlatformMaintenance 60 ''");
}

TEST_F(ShutdownPlugin, CancellingWhileCountingAndWhileIdle) {
    host.SetResourceJson(kPlatformDuration, "90");
    Start();
    TakeAll();
    host.DeliverResourceEvent(kPlatformEnabled, kUpdate, Bool(true));
    // Three ticks bring 90 to 87, still 2 minutes.
    host.Advance(3.0);
    TakeAll();
    // Update false while counting: cancelled, the resource withdrawn.
    host.DeliverResourceEvent(kPlatformEnabled, kUpdate, Bool(false));
    EXPECT_EQ(TakeLines(), "3 gux-shutdown: PlatformMaintenance: Shutdown has been CANCELED\n");
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"Delete"}));
    // Delete while idle: nothing about cancelling, the empty list published all the same.
    host.DeliverResourceEvent(kPlatformEnabled, kDelete, BindingProperty());
    EXPECT_EQ(TakeLines(), "");
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"Delete"}));
    // Turned on again, then deleted: cancelled again.
    host.DeliverResourceEvent(kPlatformEnabled, kUpdate, Bool(true));
    host.DeliverResourceEvent(kPlatformEnabled, kDelete, BindingProperty());
    EXPECT_EQ(TakeLines(),
              Lines({"3 gux-shutdown: PlatformMaintenance: Shutdown in 2.000000 minutes",
                     "3 gux-shutdown: PlatformMaintenance: Shutdown has been CANCELED"}));
    // Longer than the 90 seconds, so a countdown that had survived the cancel would have reached
    // its logout.
    host.Advance(200.0);
    EXPECT_EQ(TakeLines(), "");
    EXPECT_EQ(TakeRequests().size(), 1u);  // only the duration read; no logout
}

TEST_F(ShutdownPlugin, ForcedShutdownMessages) {
    Start();
    TakeAll();
    // Ignored: a suspension with more text, and reasons in lower case.
    host.DeliverLcds(kForcedShutdown, Message("USER_SUSPENDED_FOR_A_WEEK", "x"));
    host.DeliverLcds(kForcedShutdown, Message("user_banned", "x"));
    host.DeliverLcds(kForcedShutdown, Message("user_suspended", "x"));
    // Runs the deferred deliveries. Without it the empty results below would prove nothing.
    host.RunDue();
    EXPECT_EQ(TakeLines(), "");
    EXPECT_TRUE(TakeEvents().empty());

    // Two bans: two notifications, one logout at the next tick.
    host.DeliverLcds(kForcedShutdown, Message("USER_BANNED_CHEATING", "Cheating detected"));
    EXPECT_EQ(TakeLines(), "");  // nothing before the deferred call runs
    host.DeliverLcds(kForcedShutdown, Message("USER_SUSPENDED", "Suspended"));
    host.RunDue();
    EXPECT_EQ(TakeLines(), Lines({"3 gux-shutdown: USER_BANNED_CHEATING: Cheating detected",
                                  "3 gux-shutdown: USER_SUSPENDED: Suspended"}));
    // Both entries have a countdown of 0 and the sort is stable, so the second message publishes
    // the first one again rather than itself.
    EXPECT_EQ(TakeEvents(),
              (std::vector<std::string>{"Update PlayerBanned 0 'Cheating detected'",
                                        "Update PlayerBanned 0 'Cheating detected'"}));
    CallResult ban = GetNotification();
    EXPECT_EQ(ban.value.FindMember("reason").GetStringView(), "PlayerBanned");
    EXPECT_EQ(ban.value.FindMember("additionalInfo").GetStringView(), "Cheating detected");

    // One tick takes the first entry from 0 to -1, which starts the shutdown. It empties the whole
    // list, so the second entry brings no logout of its own in the ticks that follow.
    host.Advance(1.0);
    EXPECT_EQ(TakeLines(), "3 gux-shutdown: PlayerBanned: Shutting down NOW.\n");
    EXPECT_EQ(TakeRequests(), (std::vector<std::string>{std::string("DELETE ") + kSession}));
    host.Advance(3.0);
    EXPECT_TRUE(TakeRequests().empty());
}

TEST_F(ShutdownPlugin, BothSwitchesTheShorterFirstTheOtherAfterACancel) {
    host.SetResourceJson(kPlatformDuration, "600");
    host.SetResourceJson(kVnoCountdown, "30");
    Start();
    TakeAll();
    // The longer one is switched on first, so the second must be sorted ahead of it to be shown.
    host.DeliverResourceEvent(kPlatformEnabled, kUpdate, Bool(true));
    host.DeliverResourceEvent(kVnoEnabled, kUpdate, Bool(true));
    EXPECT_EQ(TakeLines(),
              Lines({"3 gux-shutdown: PlatformMaintenance: Shutdown in 10.000000 minutes",
                     "3 gux-shutdown: VnoAlphaDisabled: Shutdown in 30.000000 seconds"}));
    CallResult first = GetNotification();
    EXPECT_EQ(first.value.FindMember("reason").GetStringView(), "VnoAlphaDisabled");
    EXPECT_EQ(first.value.FindMember("countdown").GetFloat(), 30.0);

    // Two ticks lower 30 to 28. The maintenance entry waits behind it with its 600 untouched.
    host.Advance(2.0);  // only the first counts down
    EXPECT_EQ(TakeLines(), SecondLines("VnoAlphaDisabled", 29, 28));
    host.DeliverResourceEvent(kVnoEnabled, kUpdate, Bool(false));
    // After the cancel the same Publish call logs the entry that has moved to the front, at its
    // full 600 / 60 = 10 minutes.
    EXPECT_EQ(TakeLines(),
              Lines({"3 gux-shutdown: VnoAlphaDisabled: Shutdown has been CANCELED",
                     "3 gux-shutdown: PlatformMaintenance: Shutdown in 10.000000 minutes"}));
    CallResult next = GetNotification();
    EXPECT_EQ(next.value.FindMember("reason").GetStringView(), "PlatformMaintenance");
    EXPECT_EQ(next.value.FindMember("countdown").GetFloat(), 600.0);
}

// Looks at the endpoint's answers only, in the three states of the list: empty, counting, and
// emptied by the shutdown.
TEST_F(ShutdownPlugin, TheResourceBeforeDuringAndAfterACountdown) {
    host.SetResourceJson(kPlatformDuration, "90");
    Start();
    CallResult before = GetNotification();
    EXPECT_TRUE(before.failed);
    EXPECT_EQ(before.status, 404u);
    EXPECT_EQ(before.error, "No shutdown notifications are currently active.");

    host.DeliverResourceEvent(kPlatformEnabled, kUpdate, Bool(true));
    host.Advance(1.0);
    CallResult during = GetNotification();
    EXPECT_FALSE(during.failed) << during.error;
    EXPECT_EQ(during.value.FindMember("reason").GetStringView(), "PlatformMaintenance");
    EXPECT_EQ(during.value.FindMember("countdown").GetFloat(), 89.0);
    EXPECT_EQ(during.value.FindMember("additionalInfo").GetStringView(), "");
    // Exactly the three registered fields: reason, countdown and additionalInfo. A field added to
    // the record must be counted here.
    EXPECT_EQ(during.value.Size(), 3u);

    // 89 more ticks take 89 to 0; the shutdown then empties the list and the 404 is back.
    host.Advance(89.0);
    CallResult after = GetNotification();
    EXPECT_EQ(after.status, 404u);
}

TEST_F(ShutdownPlugin, ALogoutFailureIsLoggedAndTheListEmptiedAllTheSame) {
    host.SetResourceJson(kPlatformDuration, "2");
    // Makes only the DELETE of the session fail. It is set before the start, but nothing uses it
    // until the countdown ends.
    host.SetMethodAnswer(kSession, HttpMethod::Delete, 503, "login service down");
    Start();
    TakeAll();
    host.DeliverResourceEvent(kPlatformEnabled, kUpdate, Bool(true));
    // With 2 seconds, the first tick logs 1 and the second reaches zero and shuts down.
    host.Advance(2.0);
    // The last line has level 1, LogLevel::Warn, while the others have level 3, LogLevel::Always.
    EXPECT_EQ(TakeLines(),
              Lines({"3 gux-shutdown: PlatformMaintenance: Shutdown in 2.000000 seconds",
                     "3 gux-shutdown: PlatformMaintenance: Shutdown in 1.000000 seconds",
                     "3 gux-shutdown: PlatformMaintenance: Shutting down NOW.",
                     "1 gux-shutdown: Failed to logout when shutdown countdown reached zero."}));
    EXPECT_EQ(GetNotification().status, 404u);
    // Five more ticks over the emptied list must not try the logout again.
    host.Advance(5.0);
    EXPECT_EQ(TakeRequests().size(), 2u);  // the duration and the one logout
}

// Drives a switch, a message, ticks and a GET so that many allocation paths run, then compares the
// plugin's own counters at three points: loaded, running and shut down.
TEST_F(ShutdownPlugin, EveryByteIsGivenBackAfterShutdownAndTheStatisticsAgree) {
    ASSERT_TRUE(plugin.LoadFile(BROX_SHUTDOWN_PLUGIN)) << plugin.Error();
    // The plugin counts its own allocations; before Initialize its live bytes are the load's.
    const PluginMemoryStats loaded = plugin.MemoryStats();
    ASSERT_TRUE(plugin.Initialize(host));
    // Set after Initialize but still in time, because the duration is read only when the Update
    // below arrives.
    host.SetResourceJson(kPlatformDuration, "3");
    host.DeliverResourceEvent(kPlatformEnabled, kUpdate, Bool(true));
    host.DeliverLcds(kForcedShutdown, Message("USER_BANNED", "b"));
    // The ban, at countdown 0, comes first and shuts down on the first tick, taking the 3-second
    // entry with it. The other ticks find an empty list.
    host.Advance(5.0);
    (void)GetNotification();
    const PluginMemoryStats running = plugin.MemoryStats();
    // Allocated minus freed is what is live now, and the peak can never be below it.
    EXPECT_GE(running.peakLiveBytes, running.bytesAllocated - running.bytesFreed);
    EXPECT_LE(running.frees, running.allocations);
    EXPECT_GT(running.allocations, loaded.allocations);
    // Called here rather than left to TearDown, since the counters must be read after the
    // shutdown.
    plugin.Shutdown();
    const PluginMemoryStats after = plugin.MemoryStats();
    // What remains is a single allocation of PageSourceBytes() bytes. The next line checks the
    // count: one more allocation than frees.
    EXPECT_EQ(after.bytesAllocated - after.bytesFreed, PageSourceBytes());
    EXPECT_EQ(after.allocations, after.frees + 1);
    EXPECT_GE(after.peakLiveBytes, running.bytesAllocated - running.bytesFreed);
}

// Loads, runs and shuts down the library twice in one process. State left over from the first life
// would show as different log lines in the second.
TEST_F(ShutdownPlugin, ASecondLifeBehavesLikeTheFirst) {
    std::string firstLines;
    for (int life = 0; life < 2; ++life) {
        // Each life has its own host and plugin; the fixture's pair stays unused. The host is
        // declared first so that it is destroyed last.
        SimulatedHost lifeHost;
        lifeHost.SetResourceJson(kPlatformEnabled, "false");
        lifeHost.SetResourceJson(kVnoEnabled, "false");
        lifeHost.SetResourceJson(kPlatformDuration, "62");
        LoadedPlugin lifePlugin;
        ASSERT_TRUE(lifePlugin.LoadFile(BROX_SHUTDOWN_PLUGIN)) << lifePlugin.Error();
        ASSERT_TRUE(lifePlugin.Initialize(lifeHost));
        lifeHost.DeliverResourceEvent(kPlatformEnabled, kUpdate, Bool(true));
        // From 62 the ticks give 61, 60 and 59. The first stays at 2 minutes and is silent, so
        // three lines are expected. Zero is not reached, so this host needs no session.
        lifeHost.Advance(3.0);
        std::string lines;
        for (const LogLine& line : lifeHost.LogLines()) {
            lines += line.text + "\n";
        }
        lifePlugin.Shutdown();
        const PluginMemoryStats stats = lifePlugin.MemoryStats();
        // The same remainder is expected after both lives, so the second must not add to what the
        // first left behind.
        EXPECT_EQ(stats.bytesAllocated - stats.bytesFreed, PageSourceBytes());
        if (life == 0) {
            firstLines = lines;
            EXPECT_EQ(lines,
                      "gux-shutdown: PlatformMaintenance: Shutdown in 2.000000 minutes\n"
                      "gux-shutdown: PlatformMaintenance: Shutdown in 60.000000 seconds\n"
                      "gux-shutdown: PlatformMaintenance: Shutdown in 59.000000 seconds\n");
        } else {
            EXPECT_EQ(lines, firstLines);
        }
    }
}

// Needs no simulated host, because the refusal happens while the library is being loaded, before
// Initialize.
TEST(ShutdownPluginHandshake, IncompatibleHostsAreRefused) {
    for (const InterfaceVersion version :
         {InterfaceVersion{17, 9, 9}, InterfaceVersion{19, 0, 0}}) {
        LoadedPlugin plugin;
        ::testing::internal::CaptureStderr();
        // Must stand between the start and the end of the capture, as the message is written to
        // stderr during the load.
        EXPECT_FALSE(plugin.LoadFile(BROX_SHUTDOWN_PLUGIN, version));
        const std::string stderrText = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(stderrText.find("Assertion failed!"), std::string::npos) << stderrText;
        EXPECT_NE(stderrText.find("Expression: ALE-EECF0606"), std::string::npos) << stderrText;
        // The message names both sides, the plugin's own version and the one the host offered, so
        // each pass expects a different text.
        EXPECT_NE(stderrText.find("gux-shutdown which supports plugin API 18.0.0 is not "
                                  "compatible with core's plugin API " +
                                  version.ToString()),
                  std::string::npos)
            << stderrText;
        const PluginHostInfo& info = plugin.Info();
        // The plugin's version is filled in even on refusal, whereas the pointers below stay null.
        EXPECT_EQ(info.apiMajor, 18u);
        EXPECT_EQ(info.apiMinor, 0u);
        EXPECT_EQ(info.apiPatch, 0u);
        // The unary plus yields a plain value, so the macro compares a copy instead of binding a
        // reference to the field.
        EXPECT_EQ(+info.callbacks, nullptr);
        EXPECT_EQ(+info.instance, nullptr);
        EXPECT_EQ(+info.fullName, nullptr);
        EXPECT_EQ(+info.api, nullptr);
    }
}

}  // namespace
}  // namespace Brox::Host
