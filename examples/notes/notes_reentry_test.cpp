// The notes plugin, built and loaded from its file, under a host that shuts it down inside the
// calls the plugin makes: the save request of its timer's tick, the log line of an endpoint
// call, the summary event of a sign-out. Each case must end without a crash, with the endpoint
// still answered, no host call after Shutdown returned (the host records any as a protocol
// violation) and nothing published or logged by the plugin once it was shut down.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/loaded_plugin.h"
#include "host/simulated_host.h"

namespace Brox::Host {
namespace {

constexpr const char* kSession = "/gux-login/v1/session";
constexpr const char* kStorage = "/gux-storage/v1/notes";
constexpr const char* kSummaryChannel = "OnJsonApiEvent_gux-notes_v1_summary";
constexpr int kDelete = 2;

// One plugin in its own host. (The plugin's log bridge is process-wide: a second module of the
// same library would write to the first one's host while that one lives.)
class NotesReentry : public ::testing::Test {
public:
    void SetUp() override {
        host.SetResourceJson(kSession, R"({"user":"alice"})");
        host.SetResourceJson(kStorage, "{}");
        ASSERT_TRUE(plugin.LoadFile(BROX_NOTES_PLUGIN)) << plugin.Error();
        ASSERT_TRUE(plugin.Initialize(host));
        host.RunDue();
    }
    void TearDown() override {
        plugin.Shutdown();
        EXPECT_TRUE(host.PluginShutDown());
        EXPECT_EQ(host.PluginFrames(), 0u);
        EXPECT_EQ(host.ProtocolViolations(), std::vector<std::string>{});
    }

    CallResult AddNote(const std::string& text) {
        EndpointRequest request;
        request.method = HttpMethod::Post;
        request.path = "/gux-notes/v1/boards/raid/notes";
        request.body = R"({"text":")" + text + R"("})";
        request.contentType = "application/json";
        request.callerContext = host.HostContext();
        return host.Call(*plugin.Api(), request);
    }
    // The plugin's log lines from `first` on.
    std::vector<std::string> LinesFrom(std::size_t first) const {
        std::vector<std::string> lines;
        const std::vector<LogLine> all = host.LogLines();
        for (std::size_t i = first; i < all.size(); ++i) {
            lines.push_back(all[i].text);
        }
        return lines;
    }

    std::size_t SummaryEvents() const {
        std::size_t count = 0;
        for (const FiredEvent& event : host.FiredEvents()) {
            count += event.name == kSummaryChannel ? 1 : 0;
        }
        return count;
    }

    SimulatedHost host;
    LoadedPlugin plugin;
};

TEST_F(NotesReentry, ShutdownInsideTheSaveRequestEndsTheTickQuietly) {
    ASSERT_FALSE(AddNote("bring potions").failed);
    host.Interrupt({Interruption::On::Request, std::string("POST ") + kStorage});
    const std::size_t before = host.LogLines().size();
    host.Advance(10.5);
    EXPECT_TRUE(host.PluginShutDown());
    EXPECT_EQ(host.PendingInterruptions(), 0u);
    // Neither "saved" nor "saving failed": the tick stopped after its request.
    EXPECT_EQ(LinesFrom(before), std::vector<std::string>{});
}

TEST_F(NotesReentry, ShutdownInsideTheLogLineOfAnEndpointStillAnswersTheNote) {
    host.Interrupt({Interruption::On::WriteLog, "gux-notes: note 1 on raid"});
    const CallResult result = AddNote("bring potions");
    EXPECT_TRUE(host.PluginShutDown());
    EXPECT_FALSE(result.failed) << result.error;
    EXPECT_EQ(result.value.FindMember("text").GetStringView(), "bring potions");
    // The summary was not published by a module that was shut down.
    EXPECT_EQ(SummaryEvents(), 0u);
}

TEST_F(NotesReentry, ShutdownInsideTheSignOutsSummaryFiresNothingFurther) {
    ASSERT_FALSE(AddNote("bring potions").failed);
    const std::size_t summaries = SummaryEvents();
    host.Interrupt({Interruption::On::FireEvent, kSummaryChannel});
    host.DeliverResourceEvent(kSession, kDelete, BindingProperty());
    EXPECT_TRUE(host.PluginShutDown());
    // The channel event inside which the plugin went, not its "OnJsonApiEvent" twin.
    EXPECT_EQ(SummaryEvents(), summaries + 1);
    EXPECT_EQ(host.FiredEvents().back().name, kSummaryChannel);
}

}  // namespace
}  // namespace Brox::Host
