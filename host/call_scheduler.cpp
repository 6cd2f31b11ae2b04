/*
 * Pending calls sit in a map ordered by due time and then by sequence number, so its first entry
 * is the one to run next. Schedule turns a relative delay into an absolute due time on the virtual
 * clock. RunDue and Advance both loop over NextDue and RunNext, asking afresh after each call
 * because it may have scheduled others.
 */
#include "host/call_scheduler.h"

#include <cmath>

namespace Brox::Host {

namespace {
constexpr int64_t kLongestDelayMs = 365LL * 24 * 3600 * 1000;
}

int64_t CallScheduler::DelayMilliseconds(double delaySeconds) noexcept {
    // Negated because comparisons with NaN are false: `delaySeconds <= 0.0` would let NaN reach
    // the integer cast.
    if (!(delaySeconds > 0.0))  // negative, zero and NaN
        return 0;
    const double ms = std::round(delaySeconds * 1000.0);
    // Compared while still a double, since casting infinity to int64_t is undefined.
    if (ms >= static_cast<double>(kLongestDelayMs))
        return kLongestDelayMs;
    return static_cast<int64_t>(ms);
}

int64_t CallScheduler::Schedule(std::string label, ScheduledCallback callback, void* userData,
                                double delaySeconds) {
    const int64_t due = nowMs_ + DelayMilliseconds(delaySeconds);
    calls_.emplace(std::make_pair(due, nextSequence_++),
                   Call{std::move(label), callback, userData, due});
    return due;
}

bool CallScheduler::NextDue(int64_t& dueMilliseconds) const noexcept {
    if (calls_.empty())
        return false;
    dueMilliseconds = calls_.begin()->first.first;
    return true;
}

bool CallScheduler::RunNext(const std::function<void(const Call&)>& run) {
    if (calls_.empty())
        return false;
    auto first = calls_.begin();
    // Moved into a local, so `run` may change or clear the map while it uses the call.
    Call call = std::move(first->second);
    calls_.erase(first);
    if (call.dueMilliseconds > nowMs_)
        nowMs_ = call.dueMilliseconds;
    run(call);
    return true;
}

std::size_t CallScheduler::RunDue(const std::function<void(const Call&)>& run) {
    std::size_t ran = 0;
    int64_t due = 0;
    while (NextDue(due) && due <= nowMs_) {
        RunNext(run);
        ++ran;
    }
    return ran;
}

std::size_t CallScheduler::Advance(double seconds, const std::function<void(const Call&)>& run) {
    const int64_t target = nowMs_ + DelayMilliseconds(seconds);
    std::size_t ran = 0;
    int64_t due = 0;
    while (NextDue(due) && due <= target) {
        RunNext(run);
        ++ran;
    }
    // Covers the time after the last call: with calls up to 3000 and a target of 3500, RunNext
    // leaves the clock at 3000.
    if (target > nowMs_)
        nowMs_ = target;
    return ran;
}

}  // namespace Brox::Host
