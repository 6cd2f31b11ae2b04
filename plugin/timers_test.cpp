// Timers and deferred work on the simulated host's virtual clock: the first tick one interval
// after the start, generations and stale ticks, ticks after Stop, deferred-call ids and delays,
// and a handler that throws.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "plugin/plugin_test_support.h"

namespace Brox::Client::PluginTestSupport {
namespace {

using TestSupport::CapturingLogTarget;

constexpr std::int64_t kSecond = 1000000000;
// How far a tick may come early on the virtual clock: the plugin's own run time between taking
// the time and scheduling, which is microseconds natively and milliseconds under valgrind.
constexpr double kSlowBuildSlack = 0.05;

class Timers : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(harness.Start()); }
    TestModule& Module() { return harness.Module(); }
    ModuleHarness harness;
};

TEST_F(Timers, TicksComeOneIntervalApartUnderTheirLabel) {
    std::vector<double> ticks;
    Module().StartTimer("t", 1.0, [&] { ticks.push_back(harness.host.Now()); });
    const auto scheduled = harness.host.ScheduledCalls();
    ASSERT_EQ(scheduled.size(), 1u);
    EXPECT_EQ(scheduled[0].label, "Timer: t");
    // The plugin's delays come from its own steady clock, less the time it ran since; a slow
    // build (valgrind) makes them some milliseconds short.
    EXPECT_NEAR(scheduled[0].delay, 1.0, kSlowBuildSlack);
    EXPECT_GT(scheduled[0].requestedDelay, 1.0 - kSlowBuildSlack);
    EXPECT_LE(scheduled[0].requestedDelay, 1.0);
    EXPECT_EQ(scheduled[0].flags, 0u);
    harness.host.Advance(3.5);
    ASSERT_EQ(ticks.size(), 3u);
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        EXPECT_NEAR(ticks[i], 1.0 + static_cast<double>(i), kSlowBuildSlack) << "tick " << i;
    }
    EXPECT_EQ(harness.host.PendingCalls(), 1u);
}

TEST_F(Timers, ARestartMakesTheScheduledTickStale) {
    std::vector<std::string> ticks;
    Module().StartTimer("t", 1.0, [&] { ticks.push_back("old"); });
    harness.host.Advance(0.5);
    Module().StartTimer("t", 2.0, [&] { ticks.push_back("new"); });
    EXPECT_EQ(Module().TimerCount(), 1u);
    harness.host.Advance(1.0);  // the old tick runs at 1.0, sees a new generation, does nothing
    EXPECT_TRUE(ticks.empty());
    harness.host.Advance(5.0);  // 2.5, 4.5, 6.5
    EXPECT_EQ(ticks, (std::vector<std::string>{"new", "new", "new"}));
    // Only the new chain goes on.
    EXPECT_EQ(harness.host.PendingCalls(), 1u);
}

TEST_F(Timers, AHandlerThatRestartsItsTimerEndsTheOldChain) {
    int ticks = 0;
    Module().StartTimer("t", 1.0, [&] {
        if (++ticks == 2) {
            Module().StartTimer("t", 10.0, [&] { ticks += 100; });
        }
    });
    harness.host.Advance(2.5);
    EXPECT_EQ(ticks, 2);
    EXPECT_EQ(harness.host.PendingCalls(), 1u);
    harness.host.Advance(10.0);
    EXPECT_EQ(ticks, 102);
}

TEST_F(Timers, TicksAfterStopWarnOnceAndScheduleNothing) {
    CapturingLogTarget log;
    log.Configure({0, 0, 0, "#L|#G|#M"});
    int ticks = 0;
    Module().StartTimer("gone", 1.0, [&] { ++ticks; });
    Module().Stop();
    harness.host.Advance(5.0);
    EXPECT_EQ(ticks, 0);
    EXPECT_EQ(harness.host.PendingCalls(), 0u);
    ASSERT_EQ(log.Writes(), 1u);
    EXPECT_EQ(log.Line(0), "  WARN|DBG;NET|Couldn't find timer named gone\n");
}

// A timer started again under the same name after Stop begins a new chain: the tick scheduled
// before Stop belongs to the old one and is stale, so the handler runs once per interval.
TEST_F(Timers, ATimerStartedAgainAfterStopIgnoresTheTickScheduledBefore) {
    std::vector<double> ticks;
    Module().StartTimer("t", 1.0, [&] { ticks.push_back(harness.host.Now()); });
    harness.host.Advance(0.5);
    Module().Stop();
    Module().StartTimer("t", 1.0, [&] { ticks.push_back(harness.host.Now()); });
    harness.host.Advance(3.0);  // the old tick at 1.0; the new chain at 1.5, 2.5, 3.5
    ASSERT_EQ(ticks.size(), 3u);
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        EXPECT_NEAR(ticks[i], 1.5 + static_cast<double>(i), kSlowBuildSlack) << "tick " << i;
    }
    EXPECT_EQ(harness.host.PendingCalls(), 1u);
}

TEST_F(Timers, AThrowingHandlerIsLoggedAndTheTimerGoesOn) {
    int ticks = 0;
    Module().StartTimer("t", 1.0, [&] {
        ++ticks;
        throw std::runtime_error("tick broke");
    });
    harness.host.Advance(2.0);
    EXPECT_EQ(ticks, 2);
    EXPECT_EQ(harness.LogTexts().back(), "Plugin runtime: t failed: tick broke");
}

TEST_F(Timers, DeferredCallsTakeIdsInOrderAndPastTimesRunAtOnce) {
    EXPECT_EQ(Module().NextDeferredId(), 1u);
    std::vector<int> order;
    Module().Defer(
        "first", [&] { order.push_back(1); }, SteadyNow() + 2 * kSecond);
    Module().Defer(
        "second", [&] { order.push_back(2); }, SteadyNow() - 5 * kSecond);
    Module().Defer(
        "third", [&] { order.push_back(3); }, SteadyNow() + kSecond / 2);
    EXPECT_EQ(Module().NextDeferredId(), 4u);
    EXPECT_EQ(Module().DeferredCallCount(), 3u);
    const auto scheduled = harness.host.ScheduledCalls();
    ASSERT_EQ(scheduled.size(), 3u);
    EXPECT_EQ(scheduled[1].label, "second");
    EXPECT_EQ(scheduled[1].requestedDelay, 0.0);
    harness.host.Advance(3.0);
    EXPECT_EQ(order, (std::vector<int>{2, 3, 1}));
    EXPECT_EQ(Module().DeferredCallCount(), 0u);
}

TEST_F(Timers, WaitYieldMarksAWaitAroundTheHostsYield) {
    bool ran = false;
    Module().Defer(
        "during the wait", [&] { ran = true; }, SteadyNow());
    Module().WaitYield();
    EXPECT_TRUE(ran);
    const auto waits = harness.host.Waits();
    ASSERT_EQ(waits.size(), 2u);
    EXPECT_EQ(waits[0].label, "Wait: yield");
    EXPECT_EQ(waits[0].flags, 0u);
    EXPECT_FALSE(waits[1].enter);
    EXPECT_EQ(harness.host.Yields(), 1u);
}

}  // namespace
}  // namespace Brox::Client::PluginTestSupport
