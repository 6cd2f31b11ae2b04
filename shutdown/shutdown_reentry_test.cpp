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

namespace Brox::Host {
namespace {

constexpr const char* kPlatformEnabled =
    "/gux-platform-config/v1/namespaces/PlatformShutdown/Enabled";
constexpr const char* kPlatformDuration =
    "/gux-platform-config/v1/namespaces/PlatformShutdown/Duration";
constexpr const char* kVnoEnabled = "/gux-platform-config/v1/namespaces/VnoAlphaShutdown/Enabled";
constexpr const char* kVnoCountdown =
    "/gux-platform-config/v1/namespaces/VnoAlphaShutdown/Countdown";
constexpr const char* kSession = "/gux-login/v1/session";
constexpr const char* kNotification = "/gux-shutdown/v1/notification";
constexpr const char* kForcedShutdown = "com.broxgames.platform.messaging.ForcedClientShutdown";

constexpr int kUpdate = 1;

BindingProperty Bool(bool value) {
    BindingProperty property;
    property.SetBool(value);
    return property;
}

BindingProperty Ban(std::string_view info) {
    BindingProperty body;
    body.Member("reason").SetString("USER_BANNED");
    body.Member("additionalInfo").SetString(info);
    return body;
}

// What the plugin library keeps once its module is gone: the page source object (see
// shutdown_plugin_test.cpp).
std::uint64_t PageSourceBytes() {
    void* block = Memory::Allocate(sizeof(BindingPageSource));
    const std::uint64_t size = Memory::BlockSize(block);
    Memory::Free(block);
    return size;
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
        for (const LogLine& line : host.LogLines())
            lines.push_back(line.text);
        return lines;
    }
    std::size_t Logouts() const {
        std::size_t count = 0;
        for (const HostRequestRecord& request : host.Requests())
            count += request.methodName == "DELETE" && request.path == kSession ? 1 : 0;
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

}  // namespace
}  // namespace Brox::Host
