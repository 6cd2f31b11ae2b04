// The shutdown plugin, built and loaded from its file, under a host that does what hosts may do
// inside the calls a plugin makes: run other plugin work while a duration is streamed, shut the
// plugin down inside the logout request, inside a delivery or at a stream's yield, call a
// scheduled call again after it ran, answer with streams the plugin did not ask for. Each case
// must end without a crash or hang, with no host call after Shutdown returned (the host records
// any as a protocol violation), with every response and stream released, and, once the plugin is
// gone, with every byte it took given back.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "binding/page_source.h"
#include "core/memory/counting_allocator.h"
#include "host/loaded_plugin.h"
#include "host/simulated_host.h"
#include "shutdown/shutdown_test_support.h"

namespace Brox::Host {
namespace {

using namespace ShutdownTestSupport;

// The body of a message that bans the user.
BindingProperty Ban(std::string_view info) {
    return Message("USER_BANNED", info);
}

class ShutdownReentry : public ::testing::Test {
public:
    void SetUp() override {
        host.SetResourceJson(kPlatformEnabled, "false");
        host.SetResourceJson(kVnoEnabled, "false");
        host.SetResourceJson(kSession, "{}");
        host.SetResourceJson(kPlatformDuration, "600");
        host.SetResourceJson(kVnoCountdown, "30");
    }
    void TearDown() override {
        plugin.Shutdown();
        EXPECT_EQ(host.ProtocolViolations(), std::vector<std::string>{});
    }

    void Start() {
        ASSERT_TRUE(plugin.LoadFile(BROX_SHUTDOWN_PLUGIN)) << plugin.Error();
        ASSERT_TRUE(plugin.Initialize(host));
    }
    CallResult GetNotification() {
        EndpointRequest request;
        request.method = HttpMethod::Get;
        request.path = kNotification;
        return host.Call(*plugin.Api(), request);
    }
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        for (const LogLine& line : host.LogLines()) {
            lines.push_back(line.text);
        }
        return lines;
    }
    std::size_t Logouts() const {
        std::size_t count = 0;
        for (const HostRequestRecord& request : host.Requests()) {
            count += request.methodName == "DELETE" && request.path == kSession ? 1 : 0;
        }
        return count;
    }
    // The plugin is gone and every byte it took is back (after the library's page source).
    void ExpectGoneAndEmpty() {
        EXPECT_TRUE(host.PluginShutDown());
        EXPECT_EQ(host.PluginFrames(), 0u);
        const PluginMemoryStats stats = plugin.MemoryStats();
        EXPECT_EQ(stats.bytesAllocated - stats.bytesFreed, PageSourceBytes());
        EXPECT_EQ(stats.allocations, stats.frees + 1);
    }

    SimulatedHost host;
    LoadedPlugin plugin;
};

// A ban arrives while the plugin reads a switch's duration as a stream of short chunks: the
// host runs the ban's deferred call at the stream's yield. The ban stays first with countdown
// 0 and logs the user out at the next tick. With room in the list (a cancelled notification
// left its place) the ban does not move the list, which is where a position found before the
// read goes wrong without a crash; without room, the list moves under that position.
void ABanAtTheYield(ShutdownReentry& test, bool room) {
    SimulatedHost& host = test.host;
    test.Start();
    host.DeliverResourceEvent(kPlatformEnabled, kUpdate, Bool(true));
    if (room) {
        host.DeliverResourceEvent(kVnoEnabled, kUpdate, Bool(true));
        host.DeliverResourceEvent(kVnoEnabled, kUpdate, Bool(false));
    }
    host.Advance(2.0);
    // The switch turns on again; its duration (120) now comes one byte per read, and a ban is
    // pending when the plugin starts reading it.
    host.SetResourceStream(kPlatformDuration, {"1", "2", "0"});
    host.DeliverLcds(kForcedShutdown, Ban("cheating"));
    host.DeliverResourceEvent(kPlatformEnabled, kUpdate, Bool(true));
    EXPECT_EQ(host.Yields(), 2u);
    EXPECT_EQ(host.PendingCalls(), 1u);  // the ban's call ran at the first yield

    const CallResult first = test.GetNotification();
    EXPECT_EQ(first.value.FindMember("reason").GetStringView(), "PlayerBanned");
    EXPECT_EQ(first.value.FindMember("countdown").GetFloat(), 0.0);
    EXPECT_EQ(test.Lines().back(), "gux-shutdown: PlayerBanned: Shutdown in 0.000000 seconds");

    host.Advance(1.0);
    EXPECT_EQ(test.Lines().back(), "gux-shutdown: PlayerBanned: Shutting down NOW.");
    EXPECT_EQ(test.Logouts(), 1u);
}

TEST_F(ShutdownReentry, ABanRunAtTheYieldOfAStreamedDurationStaysFirst) {
    ABanAtTheYield(*this, false);
}

TEST_F(ShutdownReentry, ABanRunAtTheYieldStaysFirstAlsoWithRoomInTheList) {
    ABanAtTheYield(*this, true);
}

// The host shuts the plugin down inside the logout that the countdown's end sends.
TEST_F(ShutdownReentry, AShutdownInsideTheLogoutRequestEndsCleanly) {
    host.SetResourceJson(kPlatformDuration, "2");
    host.Interrupt({Interruption::On::Request, std::string("DELETE ") + kSession,
                    Interruption::Action::Shutdown, Interruption::Frame::ScheduledCall, 1});
    Start();
    host.DeliverResourceEvent(kPlatformEnabled, kUpdate, Bool(true));
    host.Advance(5.0);
    EXPECT_EQ(Logouts(), 1u);
    EXPECT_EQ(Lines().back(), "gux-shutdown: PlatformMaintenance: Shutting down NOW.");
    ExpectGoneAndEmpty();
}

// The host shuts the plugin down inside a delivery: at the countdown line the switch's
// handler logs, and at the notification it fires.
TEST_F(ShutdownReentry, AShutdownInsideADeliveryEndsCleanly) {
    struct Row {
        const char* what;
        Interruption rule;
    };
    const Row rows[] = {
        {"at the log line",
         {Interruption::On::WriteLog, "Shutdown in 10.000000 minutes",
          Interruption::Action::Shutdown, Interruption::Frame::Delivery, 1}},
        {"at the fired notification",
         {Interruption::On::FireEvent, "OnJsonApiEvent_gux-shutdown_v1_notification",
          Interruption::Action::Shutdown, Interruption::Frame::Delivery, 1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SimulatedHost lifeHost;
        lifeHost.SetResourceJson(kPlatformEnabled, "false");
        lifeHost.SetResourceJson(kVnoEnabled, "false");
        lifeHost.SetResourceJson(kPlatformDuration, "600");
        LoadedPlugin lifePlugin;
        ASSERT_TRUE(lifePlugin.LoadFile(BROX_SHUTDOWN_PLUGIN)) << lifePlugin.Error();
        ASSERT_TRUE(lifePlugin.Initialize(lifeHost));
        lifeHost.Interrupt(row.rule);
        lifeHost.DeliverResourceEvent(kPlatformEnabled, kUpdate, Bool(true));
        EXPECT_TRUE(lifeHost.PluginShutDown());
        lifeHost.Advance(3.0);
        EXPECT_EQ(lifeHost.ProtocolViolations(), std::vector<std::string>{});
        const PluginMemoryStats stats = lifePlugin.MemoryStats();
        EXPECT_EQ(stats.bytesAllocated - stats.bytesFreed, PageSourceBytes());
    }
}

// The host shuts the plugin down at the yield of a streamed duration.
TEST_F(ShutdownReentry, AShutdownAtAStreamsYieldEndsCleanly) {
    host.SetResourceStream(kPlatformDuration, {"6", "0"});
    host.Interrupt({Interruption::On::Yield, std::string("GET ") + kPlatformDuration,
                    Interruption::Action::Shutdown, Interruption::Frame::Delivery, 1});
    Start();
    host.DeliverResourceEvent(kPlatformEnabled, kUpdate, Bool(true));
    host.Advance(3.0);
    ExpectGoneAndEmpty();
}

// A host that runs a scheduled call again after it ran. The plugin's later calls must never be
// given the same user data as one that ran (an entry at a reused address would be named by the
// stale call, which would then run the newer call early); a stale run does nothing.
TEST_F(ShutdownReentry, AScheduledCallRunAgainAfterItRanNeverRunsANewerCall) {
    Start();
    std::vector<CallRun> ran;
    bool staleRunRanANewerCall = false;
    for (int round = 0; round < 20; ++round) {
        host.DeliverLcds(kForcedShutdown, Ban("round " + std::to_string(round)));
        const ScheduledCall pending = host.ScheduledCalls().back();
        for (const CallRun& stale : ran) {
            if (stale.userData != pending.userData) {
                continue;
            }
            ADD_FAILURE() << "round " << round << ": a new call got the user data of one that ran";
            const std::size_t lines = host.LogLines().size();
            {
                const SimulatedHost::PluginFrame frame(host, Interruption::Frame::ScheduledCall);
                stale.callback(stale.userData);
            }
            for (std::size_t i = lines; i < host.LogLines().size(); ++i) {
                staleRunRanANewerCall |= host.LogLines()[i].text.starts_with("gux-shutdown:");
            }
        }
        host.RunDue();
        for (const Activity& activity : host.Activities()) {
            if (const auto* run = std::get_if<CallRun>(&activity); run && run->time == host.Now()) {
                ran.push_back(*run);
            }
        }
    }
    EXPECT_FALSE(staleRunRanANewerCall);
    // Every stale run now: each is ignored.
    const std::size_t lines = host.LogLines().size();
    for (const CallRun& stale : ran) {
        const SimulatedHost::PluginFrame frame(host, Interruption::Frame::ScheduledCall);
        stale.callback(stale.userData);
    }
    for (std::size_t i = lines; i < host.LogLines().size(); ++i) {
        EXPECT_EQ(host.LogLines()[i].text,
                  "Plugin runtime: a scheduled call that is no longer pending was ignored");
    }
    host.Advance(1.0);
    EXPECT_EQ(Logouts(), 1u);
}

// Streams on answers the plugin reads no stream from are released all the same: an error
// answer to the duration's GET, and the logout answered with a body.
TEST_F(ShutdownReentry, StreamsOnEveryAnswerAreReleased) {
    StreamOptions failed;
    failed.status = 503;
    failed.error = "configuration unavailable";
    host.SetResourceStream(kPlatformDuration, {"{}"}, failed);
    host.Resources().SetMethodStream(kSession, 1 /* DELETE */, {"{\"bye\":true}"});
    Start();
    host.DeliverResourceEvent(kPlatformEnabled, kUpdate, Bool(true));
    EXPECT_EQ(Lines().back(), "gux-shutdown: PlatformMaintenance: Shutdown in 5.000000 minutes");
    host.DeliverResourceEvent(kVnoEnabled, kUpdate, Bool(true));  // 30 s
    host.Advance(31.0);
    EXPECT_EQ(Logouts(), 1u);
}

// Initialize with a services block whose table is null cannot reach the host: it fails.
TEST(ShutdownReentryInitialize, ServicesWithoutATableAreRefused) {
    LoadedPlugin plugin;
    ASSERT_TRUE(plugin.LoadFile(BROX_SHUTDOWN_PLUGIN)) << plugin.Error();
    HostServices services{nullptr, 7};
    EXPECT_FALSE(plugin.Info().callbacks->Initialize(plugin.Module(), &services));
    plugin.Shutdown();
}

}  // namespace
}  // namespace Brox::Host
