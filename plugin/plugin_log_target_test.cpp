// The log bridge: after Initialize the plugin's log reaches the host's WriteLog with its bare
// text and level, through the manager's filters ("XTR" stays suppressed); a second module finds
// the bridge installed and leaves it alone.
#include <gtest/gtest.h>

#include "logging/log_manager.h"
#include "logging/log_print.h"
#include "plugin/plugin_test_support.h"

namespace Brox::Client::PluginTestSupport {
namespace {

TEST(LogBridge, ForwardsAcceptedMessagesToTheHost) {
    ModuleHarness harness;
    ASSERT_TRUE(harness.Start());
    LogManager* manager = LogManager::Existing();
    ASSERT_NE(manager, nullptr);
    EXPECT_FALSE(manager->StdErrTarget().IsAttached());
    EXPECT_FALSE(manager->StdOutTarget().IsAttached());
    EXPECT_FALSE(manager->DebuggerTarget().IsAttached());
    EXPECT_EQ(manager->GetMinLevel(), 0);
    EXPECT_EQ(manager->GetSuppressedGroups(), kLogGroupXtr);
    PluginLogTarget* target = harness.Module().LogTarget();
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(manager->FindTarget("PluginLogTarget"), target->Interface());
    EXPECT_EQ(target->GetLevel(), 0);
    EXPECT_EQ(target->GetIncludedGroups(), 0u);
    EXPECT_EQ(target->GetExcludedGroups(), 0u);
    EXPECT_STREQ(target->GetFormat(), "#D| #L| #G| #M");

    LogPrint(LogLevel::Okay, kLogGroupGen, "general %d", 1);
    LogPrint(LogLevel::Okay, kLogGroupXtr, "extra %d", 2);
    LogPrint(LogLevel::Always, kLogGroupDbg, "always %s", "3");
    const auto lines = harness.host.LogLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "general 1");
    EXPECT_EQ(lines[0].level, 0);
    EXPECT_EQ(lines[1].text, "always 3");
    EXPECT_EQ(lines[1].level, 3);
}

TEST(LogBridge, ASecondModuleLeavesTheInstalledBridgeAlone) {
    ModuleHarness first;
    ASSERT_TRUE(first.Start());
    ModuleHarness second;
    ASSERT_TRUE(second.Start());
    EXPECT_EQ(second.Module().LogTarget(), nullptr);
    LogPrint(LogLevel::Warn, kLogGroupGen, "once");
    EXPECT_EQ(first.host.LogLines().size(), 1u);
    EXPECT_TRUE(second.host.LogLines().empty());
    // The first module's target goes with it.
    first.plugin.Shutdown();
    EXPECT_EQ(LogManager::Existing()->FindTarget("PluginLogTarget"), nullptr);
}

}  // namespace
}  // namespace Brox::Client::PluginTestSupport
