// The host's scheduler of plugin calls on a virtual clock: what ScheduleCall hands the host is
// kept here and run when the clock reaches its due time.
//
// The clock counts whole milliseconds from 0 and is shown in seconds (Now()). Between calls into
// the plugin it jumps from due time to due time; a call into the plugin happens at the instant
// the clock shows, however long the plugin's code takes (the timeline shows everything the call
// does at that instant).
//
// A plugin computes each delay from its own steady clock: "due - now", where `due` is an
// instant it read earlier plus an interval. Two readings occur: a delay counted from the moment
// it is handed over (a timer started, "1 s from now"), and a delay counted from an instant read
// at the start of the call (a timer's tick schedules the next one 1 s after the tick began, so a
// handler that runs 5 ms hands over 0.995 s). The scheduler therefore measures, with a real
// steady clock, how long the current call into the plugin has run (EnterPlugin/LeavePlugin,
// nested calls counted from their own start), and weighs the two readings of a delay:
//   - from now:            the plugin read its clock shortly before it handed the delay over
//                          (a few microseconds natively; milliseconds under valgrind, whose first
//                          run of any code is slow, or when the core was taken away), so the
//                          instant it meant lies between the delay and the delay plus the call's
//                          run time, at most kReadingSlackMs more: the roundest whole millisecond
//                          there (more trailing zeros; 0 is the roundest), the nearest of equals;
//   - from the call start: the delay plus the time the call has run, rounded down (the plugin's
//                          reading follows the host's, so the sum is never short);
// and takes the reading "from the call start" only when it is the rounder number. A 0.995 s
// delay handed over 5 ms into a tick therefore lands exactly 1 s after the tick; a 1 s timer
// started after 200 ms of a slow Initialize lands 1 s after it; a delay of 0 (or less: a time
// point in the past) is due at once. Timelines are then the same however fast the machine runs
// the plugin (natively, under sanitizers, valgrind or Wine, on a loaded core), as long as
// intervals are round numbers of milliseconds; in a slow call a delay may be read as the rounder
// number up to kReadingSlackMs above it (a delay of 0.995 s handed over 20 ms into a call counts
// as 1 s). Outside a call into the plugin a delay is simply rounded. Delays of more than a year
// count as one year. Calls with equal due times run in the order they were scheduled.
//
// Ownership: the scheduler keeps the label and the plugin's callback and user data; it never
// owns what the user data points to. Running a call removes it first, so a call may schedule
// further calls (also for the current time, which RunDue then runs as well).
//
// Threads: one thread, the host's. Not reentrant with respect to DropPending (a call that drops
// the pending calls simply leaves none).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>

#include "core/abi/host_records.h"

namespace Brox::Host {

class CallScheduler {
public:
    // One pending call.
    struct Call {
        std::string label;
        ScheduledCallback callback = nullptr;
        void* userData = nullptr;
        int64_t dueMilliseconds = 0;
    };

    // A real steady clock in nanoseconds (replaceable for tests).
    using RealClock = int64_t (*)() noexcept;

    // Rounds a delay in seconds to whole milliseconds: nearest, ties away from zero; negative
    // delays, NaN and delays of more than a year become 0 and one year.
    [[nodiscard]] static int64_t DelayMilliseconds(double delaySeconds) noexcept;
    // The due time, in milliseconds from now, of a delay handed over `elapsedNanoseconds` into
    // a call into the plugin (the rule above; 0 elapsed: DelayMilliseconds).
    [[nodiscard]] static int64_t DueOffsetMilliseconds(double delaySeconds,
                                                       int64_t elapsedNanoseconds) noexcept;

    explicit CallScheduler(RealClock clock = &SteadyNanoseconds) noexcept : clock_(clock) {}

    // The host calls into the plugin / the call returned. Calls nest (a call the host runs while
    // the plugin waits for it); each is measured from its own start. Deeper than kMaxNesting
    // calls are measured from the deepest start kept.
    void EnterPlugin() noexcept;
    void LeavePlugin() noexcept;

    // The clock in seconds and in milliseconds.
    [[nodiscard]] double Now() const noexcept { return static_cast<double>(nowMs_) / 1000.0; }
    [[nodiscard]] int64_t NowMilliseconds() const noexcept { return nowMs_; }

    // Keeps a call due at Now() + DueOffsetMilliseconds(delay, the current call's run time so
    // far); returns its due time in milliseconds.
    int64_t Schedule(std::string label, ScheduledCallback callback, void* userData,
                     double delaySeconds);

    // Removes the earliest pending call (ties: scheduling order), moves the clock to its due
    // time (never backwards) and hands it to `run`. False when nothing is pending.
    bool RunNext(const std::function<void(const Call&)>& run);
    // Runs every call due at or before Now(), including calls they schedule for that time.
    // Returns how many ran.
    std::size_t RunDue(const std::function<void(const Call&)>& run);
    // Runs in order every call due up to Now() + `seconds` (rounded to milliseconds), each at
    // its due time; the clock ends at Now() + `seconds`.
    std::size_t Advance(double seconds, const std::function<void(const Call&)>& run);

    // The due time in milliseconds of the earliest pending call; false when none.
    [[nodiscard]] bool NextDue(int64_t& dueMilliseconds) const noexcept;
    [[nodiscard]] std::size_t Pending() const noexcept { return calls_.size(); }
    // Forgets every pending call without running it.
    void DropPending() noexcept { calls_.clear(); }

    static constexpr std::size_t kMaxNesting = 64;
    // How long before handing a delay over a plugin may have read its clock, at most.
    static constexpr int64_t kReadingSlackMs = 50;
    // std::chrono::steady_clock in nanoseconds.
    [[nodiscard]] static int64_t SteadyNanoseconds() noexcept;

private:
    RealClock clock_;
    // The real start of each call into the plugin now running, innermost last.
    std::array<int64_t, kMaxNesting> entered_{};
    std::size_t depth_ = 0;
    // Keyed by (due time, scheduling sequence number).
    std::map<std::pair<int64_t, uint64_t>, Call> calls_;
    uint64_t nextSequence_ = 0;
    int64_t nowMs_ = 0;
};

}  // namespace Brox::Host
