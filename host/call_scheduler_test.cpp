/*
 * Checks a scheduler whose virtual clock moves only when calls are run or time is advanced, so due
 * times can be compared exactly. Two tests feed tables of delays to the static rounding functions.
 * Three others schedule labelled calls with null callbacks and pass in a handler that records each
 * label or the clock at that moment. The last one replaces the real-time clock with a fake, whose
 * progress counts towards due times only between EnterPlugin and LeavePlugin.
 */
#include "host/call_scheduler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace Brox::Host {
namespace {

TEST(CallSchedulerTest, DelaysRoundToTheNearestMillisecond) {
    struct Row {
        double seconds;
        int64_t milliseconds;
        const char* rule;
    };
    // The cap of 365 days is 31,536,000,000 ms, too large for 32 bits; the LL suffix keeps the
    // multiplication from overflowing int.
    constexpr Row kRows[] = {
        {1.0, 1000, "exact"},
        {0.999996, 1000, "a timer's delay less its own run time"},
        {1.0004, 1000, "just above"},
        {0.0015, 2, "half a millisecond rounds away from zero"},
        {0.0, 0, "now"},
        {-0.25, 0, "a time point in the past"},
        {1e12, 365LL * 24 * 3600 * 1000, "a year at most"},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.rule);
        EXPECT_EQ(CallScheduler::DelayMilliseconds(row.seconds), row.milliseconds);
    }
    // NaN compares false with every number, so range checks alone could let it through to the
    // integer conversion.
    EXPECT_EQ(CallScheduler::DelayMilliseconds(std::nan("")), 0);
}

TEST(CallSchedulerTest, RunsInDueOrderWithTiesInSchedulingOrderAndMovesTheClock) {
    CallScheduler scheduler;
    std::vector<std::string> ran;
    std::vector<double> at;
    // The clock is read inside the handler because the test is about the time each call sees while
    // it runs.
    const auto run = [&](const CallScheduler::Call& call) {
        ran.push_back(call.label);
        at.push_back(scheduler.Now());
    };
    scheduler.Schedule("b", nullptr, nullptr, 2.0);
    // 0.9999993 s is 999.9993 ms and rounds to 1000, so the clock reads exactly 1.0 when this call
    // runs.
    scheduler.Schedule("a", nullptr, nullptr, 0.9999993);
    scheduler.Schedule("c", nullptr, nullptr, 2.0);
    scheduler.Schedule("now", nullptr, nullptr, -1.0);
    EXPECT_EQ(scheduler.Pending(), 4u);
    while (scheduler.RunNext(run)) {
    }
    EXPECT_EQ(ran, (std::vector<std::string>{"now", "a", "b", "c"}));
    EXPECT_EQ(at, (std::vector<double>{0.0, 1.0, 2.0, 2.0}));
    EXPECT_EQ(scheduler.Now(), 2.0);
    EXPECT_FALSE(scheduler.RunNext(run));
}

TEST(CallSchedulerTest, RunDueTakesCallsScheduledForNowButNotLater) {
    CallScheduler scheduler;
    std::vector<std::string> ran;
    // The handler schedules while RunDue is still running calls, so the queue must stand being
    // changed mid-run. It adds only on "first"; otherwise "again now" would reschedule itself
    // without end.
    std::function<void(const CallScheduler::Call&)> run = [&](const CallScheduler::Call& call) {
        ran.push_back(call.label);
        if (call.label == "first") {
            scheduler.Schedule("again now", nullptr, nullptr, 0.0);
            scheduler.Schedule("later", nullptr, nullptr, 0.5);
        }
    };
    scheduler.Schedule("first", nullptr, nullptr, 0.0);
    // The count includes the call added for the same instant. "later" is due at 500 ms, so it
    // stays pending and the clock does not move towards it.
    EXPECT_EQ(scheduler.RunDue(run), 2u);
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "again now"}));
    EXPECT_EQ(scheduler.Pending(), 1u);
    EXPECT_EQ(scheduler.Now(), 0.0);
}

TEST(CallSchedulerTest, AdvanceRunsEachCallAtItsDueTimeAndEndsAtTheTarget) {
    CallScheduler scheduler;
    std::vector<double> at;
    // A repeating one-second timer, as a plugin's tick reschedules itself.
    std::function<void(const CallScheduler::Call&)> run = [&](const CallScheduler::Call&) {
        at.push_back(scheduler.Now());
        // 999.98 ms rounds to 1000, so the ticks stay on whole seconds; unrounded, the third would
        // come at 2.99996.
        scheduler.Schedule("tick", nullptr, nullptr, 0.99998);
    };
    scheduler.Schedule("tick", nullptr, nullptr, 1.0);
    EXPECT_EQ(scheduler.Advance(3.5, run), 3u);
    EXPECT_EQ(at, (std::vector<double>{1.0, 2.0, 3.0}));
    EXPECT_EQ(scheduler.Now(), 3.5);
    EXPECT_EQ(scheduler.NowMilliseconds(), 3500);
    int64_t due = 0;
    // An ASSERT, because without a due time the comparison below would only see the initial 0.
    ASSERT_TRUE(scheduler.NextDue(due));
    EXPECT_EQ(due, 4000);
    scheduler.DropPending();
    EXPECT_EQ(scheduler.Pending(), 0u);
    // With nothing pending the clock still moves by the whole span: 3.5 + 10.0 = 13.5.
    EXPECT_EQ(scheduler.Advance(10.0, run), 0u);
    EXPECT_EQ(scheduler.Now(), 13.5);
}

// A plugin's delay is read as counted from now or from the start of the call it is handed over
// in, whichever makes the rounder due time.
TEST(CallSchedulerTest, ADelayLandsOnTheInstantThePluginMeant) {
    constexpr int64_t kMs = 1000000;  // nanoseconds
    struct Row {
        double delay;
        int64_t elapsed;
        int64_t due;
        const char* rule;
    };
    // The due value is an offset from the virtual now. In the first row 995 + 5 = 1000 is rounder
    // than 995; in the third, 200 is rounder than 200 + 51 = 251; in the 0.992 row neither 992 nor
    // 997 is round, so the delay stands.
    constexpr Row kRows[] = {
        {0.995, 5 * kMs, 1000, "a tick that ran 5 ms: one second after it began"},
        {0.99999, 10000, 1000, "a fast tick"},
        {0.2, 51 * kMs, 200, "a delay handed over after 51 ms of work: from then"},
        {1.0, 20 * kMs, 1000, "a timer started late in a slow call"},
        {0.0, 20 * kMs, 0, "now, however long the call ran"},
        {-0.5, 20 * kMs, 0, "a time point in the past"},
        {0.997, 200 * kMs, 1000, "a timer whose start took 3 ms, late in a slow call"},
        {0.5, 1000 * kMs, 500, "as round from now as from the start: from now"},
        {0.992, 5 * kMs, 992, "no rounder number near: from now"},
        {0.0003, 10000, 0, "less than a millisecond"},
        {0.4999996, 0, 500, "outside a call: rounded"},
        {0.0015, 0, 2, "outside a call: half a millisecond rounds away from zero"},
        {1e12, 5 * kMs, 365LL * 24 * 3600 * 1000, "a year at most"},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.rule);
        EXPECT_EQ(CallScheduler::DueOffsetMilliseconds(row.delay, row.elapsed), row.due);
    }
}

// FakeClock is a plain function and can capture nothing, so its reading lives here; the test sets
// it before the first EnterPlugin.
int64_t fakeNanoseconds = 0;
int64_t FakeClock() noexcept {
    return fakeNanoseconds;
}

TEST(CallSchedulerTest, EachCallIntoThePluginIsMeasuredFromItsOwnStart) {
    CallScheduler scheduler(&FakeClock);
    fakeNanoseconds = 1000000000;
    scheduler.EnterPlugin();
    fakeNanoseconds += 7000000;  // the outer call works 7 ms
    scheduler.EnterPlugin();     // and the host runs a call inside it
    fakeNanoseconds += 3000000;
    // 997 ms plus the inner call's own 3 ms gives 1000; counted from the outer start it would be
    // 997 + 10 = 1007.
    EXPECT_EQ(scheduler.Schedule("inner", nullptr, nullptr, 0.997), 1000);
    scheduler.LeavePlugin();
    // Leaving the inner call must bring back the outer start: 7 + 3 = 10 ms have passed since
    // then, and 990 + 10 = 1000.
    EXPECT_EQ(scheduler.Schedule("outer", nullptr, nullptr, 0.99), 1000);
    scheduler.LeavePlugin();
    // Outside any call the real clock does not count.
    fakeNanoseconds += 50000000;
    EXPECT_EQ(scheduler.Schedule("host", nullptr, nullptr, 0.99), 990);
    scheduler.LeavePlugin();  // unbalanced: ignored
    EXPECT_EQ(scheduler.Schedule("host", nullptr, nullptr, 0.99), 990);
}

}  // namespace
}  // namespace Brox::Host
