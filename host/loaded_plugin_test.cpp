/*
 * Exercises LoadedPlugin against a simulated host, once through an entry point linked into the
 * test program and once through a plugin library opened from disk. Both ways share one driver,
 * which takes a loaded plugin from Initialize through events, scheduled calls and endpoint calls
 * to Shutdown and compares what the host recorded. The other tests pin how a file name turns into
 * an entry symbol and what the error text says when loading fails. A failed ASSERT inside the
 * driver ends the driver, not the test that called it.
 */
#include "host/loaded_plugin.h"
#include "binding/binding_result.h"

#include <gtest/gtest.h>

#include <string>

#include "formats/json_reader.h"
#include "host/simulated_host.h"
#include "host/testing/test_plugin.h"

namespace Brox::Host {
namespace {

// A parse error marks the test as failed but does not stop it, and the value is moved out either
// way, so callers pass valid JSON.
BindingProperty Json(std::string_view text) {
    BindingResult parsed = PropertyFromJson(text);
    EXPECT_TRUE(parsed.Succeeded()) << parsed.ErrorMessage();
    return BindingProperty(std::move(parsed.Value()));
}

// Drives a loaded test plugin through its life and checks what the host saw.
void DriveTestPlugin(LoadedPlugin& plugin) {
    EXPECT_EQ(plugin.FullName(), "ovq-be-test-plugin");
    EXPECT_EQ(plugin.PluginVersion().ToString(), "18.0.0");
    ASSERT_NE(plugin.Api(), nullptr);
    SimulatedHost host;
    // The raw string keeps its quotes, so the resource is the JSON string "fast"; the same quotes
    // come back in the log line for the input event.
    host.SetResourceJson("/test-plugin/v1/config", R"("fast")");
    ASSERT_TRUE(plugin.Initialize(host));
    EXPECT_FALSE(plugin.Initialize(host));  // once only
    EXPECT_EQ(host.SubscribedNames(),
              std::vector<std::string>{"OnJsonApiEvent_test-plugin_v1_input"});
    // The result counts the callbacks called, here the one subscription checked above.
    EXPECT_EQ(host.DeliverResourceEvent("/test-plugin/v1/input", 1, Json("41")), 1);
    EndpointRequest status;
    status.path = "/test-plugin/v1/status";
    // Asked before the clock moves, status answers 404; after Advance the same request answers
    // "tick 3", so this call has to stay ahead of Advance.
    EXPECT_EQ(host.Call(*plugin.Api(), status).status, 404u);
    // Ten seconds leave room for more ticks, so exactly three tick lines show that the plugin
    // stops after the third.
    host.Advance(10.0);

    std::vector<std::string> lines;
    // std::to_string prints a floating-point time with six decimals, hence the "1.000000" form in
    // the expected lines.
    for (const LogLine& line : host.LogLines())
        lines.push_back(std::to_string(line.time) + " " + line.text);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "0.000000 test-plugin: started",
                         "0.000000 test-plugin: input 41, config \"fast\"",
                         "1.000000 test-plugin: tick 1",
                         "2.000000 test-plugin: tick 2",
                         "3.000000 test-plugin: tick 3",
                     }));
    // ASSERT rather than EXPECT, because the next line indexes the third event.
    ASSERT_EQ(host.FiredEvents().size(), 3u);
    EXPECT_EQ(host.FiredEvents()[2].payload.FindMember("data").FindMember("count").GetSigned(), 41);

    const CallResult answer = host.Call(*plugin.Api(), status);
    EXPECT_FALSE(answer.failed) << answer.error;
    EXPECT_EQ(answer.value.FindMember("text").GetStringView(), "tick 3");
    EndpointRequest echo;
    echo.path = "/test-plugin/v1/echo/ab";
    echo.query = {{"times", "3"}};
    EXPECT_EQ(host.Call(*plugin.Api(), echo).value.GetStringView(), "ababab");

    plugin.Shutdown();
    EXPECT_FALSE(plugin.Loaded());
    EXPECT_EQ(host.PendingCalls(), 0u);
    EXPECT_TRUE(host.SubscribedNames().empty());
    // The list also names responses and streams still held, so an empty one shows that the plugin
    // released what it received.
    EXPECT_TRUE(host.ProtocolViolations().empty());
    const PluginMemoryStats stats = plugin.MemoryStats();
    EXPECT_GT(stats.allocations, 0u);
    // Allocated minus freed bytes is what is live now, which cannot exceed the peak.
    EXPECT_GE(stats.peakLiveBytes, stats.bytesAllocated - stats.bytesFreed);
    EXPECT_EQ(stats.zero[0] | stats.zero[1], 0u);
}

TEST(LoadedPluginTest, ALinkedInPluginRunsThroughItsLife) {
    LoadedPlugin plugin;
    ASSERT_TRUE(plugin.Load(&TestPluginLoad)) << plugin.Error();
    DriveTestPlugin(plugin);
}

TEST(LoadedPluginTest, APluginFromItsLibraryFileRunsThroughItsLife) {
    // The entry point the file name implies: load_test_plugin.
    LoadedPlugin plugin;
    ASSERT_TRUE(plugin.LoadFile(BROX_HOST_TEST_PLUGIN)) << plugin.Error();
    DriveTestPlugin(plugin);
    // Another entry point of the same library, named.
    LoadedPlugin other;
    // This plugin is loaded but never initialized, so its destructor meets a plugin that has only
    // had its handshake.
    EXPECT_TRUE(other.LoadFile(BROX_HOST_TEST_PLUGIN, {}, "load_gux_shutdown")) << other.Error();
}

TEST(LoadedPluginTest, TheEntryPointsNameFollowsFromTheFileName) {
    struct Row {
        const char* path;
        const char* symbol;
    };
    constexpr Row kRows[] = {
        {"bin/ovq-be-gux-shutdown.so", "load_gux_shutdown"},  // the prefix and suffix go
        {"ovq-fe-side-panel.dll", "load_side_panel"},         // front-end prefix, Windows suffix
        {"/opt/x/ovq-be-a-b-c", "load_a_b_c"},                // no suffix; every "-" becomes "_"
        {"other-plugin.so", "load_other_plugin"},             // no plugin prefix: the whole stem
        {"ovq-be-.so", "load_ovq_be_"},                       // a prefix alone is no short name
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(EntrySymbolForFile(row.path), row.symbol);
    }
}

// The null return alone is the refusal. Since nothing is written, the words still hold the host's
// version and the error has no other version to name.
void* BROX_HOST_CALL RefuseSilently(PluginHostInfo* /*info*/) {
    return nullptr;
}

TEST(LoadedPluginTest, FailuresToLoadAreExplained) {
    struct Row {
        const char* path;
        InterfaceVersion version;
        const char* symbol;
        std::string error;
    };
    const std::string library = BROX_HOST_TEST_PLUGIN;
    const Row kRows[] = {
        {"/nonexistent/plugin.so",
         {},
         "load_gux_shutdown",
         "Plugin file not found: /nonexistent/plugin.so"},
        {BROX_HOST_TEST_PLUGIN,
         {},
         "load_other",
         "The library " + library + " does not export the entry point 'load_other'."},
        {BROX_NO_ENTRY_LIBRARY,
         {},
         "",
         "The library " + std::string(BROX_NO_ENTRY_LIBRARY) +
             " does not export the entry point 'load_no_entry' (the name its file name "
             "implies)."},
        {BROX_HOST_TEST_PLUGIN,
         {19, 0, 0},
         "load_gux_shutdown",
         library + ": The plugin refused the handshake: host plugin interface 19.0.0, the "
                   "plugin reports 18.0.0."},
    };
    // The rows fail at successive stages: no file, a named symbol that is absent, an implied
    // symbol that is absent, and an entry point that ran but refused interface 19.0.0.
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.error);
        LoadedPlugin plugin;
        EXPECT_FALSE(plugin.LoadFile(row.path, row.version, row.symbol));
        EXPECT_EQ(plugin.Error(), row.error);
        EXPECT_FALSE(plugin.Loaded());
        EXPECT_EQ(plugin.Api(), nullptr);
    }
    // An entry point that returns null and writes nothing reports no version.
    LoadedPlugin refusing;
    EXPECT_FALSE(refusing.Load(&RefuseSilently, {18, 2, 0}));
    EXPECT_EQ(refusing.Error(),
              "The plugin refused the handshake: its entry point returned null for host plugin "
              "interface 18.2.0 and reported no other version.");
    // A file that is no library.
    LoadedPlugin plugin;
    EXPECT_FALSE(plugin.LoadFile(BROX_TESTDATA_DIR));
    // rfind with position 0 can match only at the very start, so this checks a prefix and leaves
    // the rest of the text open.
    EXPECT_EQ(plugin.Error().rfind("Cannot open the plugin library", 0), 0u) << plugin.Error();
}

}  // namespace
}  // namespace Brox::Host
