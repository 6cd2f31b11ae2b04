// The host's scheduler of plugin calls on a virtual clock: what ScheduleCall hands the host is
// kept here and run when the clock reaches its due time.
//
// The clock counts whole milliseconds from 0 and is shown in seconds (Now()). A plugin computes
// its delays from a real steady clock, so a timer of 1.0 s arrives as a delay of 1.0 s less the
// few microseconds its own code took; each delay is therefore rounded to the nearest
// millisecond when it is scheduled (negative delays count as 0), which makes timelines the same
// from run to run, also under sanitizers and valgrind. Calls with equal due times run in the
// order they were scheduled.
//
// Ownership: the scheduler keeps the label and the plugin's callback and user data; it never
// owns what the user data points to. Running a call removes it first, so a call may schedule
// further calls (also for the current time, which RunDue then runs as well).
//
// Threads: one thread, the host's. Not reentrant with respect to DropPending (a call that drops
// the pending calls simply leaves none).
#pragma once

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

    // Rounds a delay in seconds to whole milliseconds: nearest, ties away from zero; negative
    // delays, NaN and delays of more than a year become 0 and one year.
    [[nodiscard]] static int64_t DelayMilliseconds(double delaySeconds) noexcept;

    // The clock in seconds and in milliseconds.
    [[nodiscard]] double Now() const noexcept { return static_cast<double>(nowMs_) / 1000.0; }
    [[nodiscard]] int64_t NowMilliseconds() const noexcept { return nowMs_; }

    // Keeps a call due at Now() + the rounded delay; returns its due time in milliseconds.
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

private:
    // Keyed by (due time, scheduling sequence number).
    std::map<std::pair<int64_t, uint64_t>, Call> calls_;
    uint64_t nextSequence_ = 0;
    int64_t nowMs_ = 0;
};

}  // namespace Brox::Host
