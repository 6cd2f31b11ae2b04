#include "host/call_scheduler.h"

#include <algorithm>
#include <chrono>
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

namespace {

// How round a number of milliseconds is: its trailing decimal zeros (0 counts as roundest).
int Roundness(int64_t milliseconds) noexcept {
    if (milliseconds == 0)
        return 100;
    int zeros = 0;
    for (; milliseconds % 10 == 0; milliseconds /= 10)
        ++zeros;
    return zeros;
}

}  // namespace

int64_t CallScheduler::DueOffsetMilliseconds(double delaySeconds,
                                             int64_t elapsedNanoseconds) noexcept {
    const int64_t rounded = DelayMilliseconds(delaySeconds);
    if (!(delaySeconds > 0.0) || elapsedNanoseconds <= 0 || rounded >= kLongestDelayMs) {
        return rounded;
    }
    const double delayMs = delaySeconds * 1e3;
    const double elapsedMs = static_cast<double>(elapsedNanoseconds) / 1e6;
    // From now: the plugin read its clock a little before it handed the delay over (up to the
    // call's run time, at most kReadingSlackMs), so the instant it meant lies in
    // [delay, delay + slack]: the roundest whole millisecond there, the nearest of equals.
    const double slack = std::min(elapsedMs, static_cast<double>(kReadingSlackMs));
    int64_t fromNow = rounded;
    const auto first = static_cast<int64_t>(std::ceil(delayMs - 1e-6));
    const auto last = static_cast<int64_t>(std::floor(delayMs + slack + 1e-6));
    int best = -1;
    for (int64_t ms = first; ms <= last; ++ms) {
        if (Roundness(ms) > best) {
            best = Roundness(ms);
            fromNow = ms;
        }
    }
    // From the call's start: the delay plus the time the call has run (the plugin read its
    // clock after the host did, so the sum is never short; a microsecond covers the rounding of
    // the plugin's own arithmetic).
    const double sinceStart = std::floor(delayMs + elapsedMs + 1e-3);
    const int64_t fromStart = sinceStart >= static_cast<double>(kLongestDelayMs)
                                  ? kLongestDelayMs
                                  : static_cast<int64_t>(sinceStart);
    return Roundness(fromStart) > Roundness(fromNow) ? fromStart : fromNow;
}

int64_t CallScheduler::SteadyNanoseconds() noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void CallScheduler::EnterPlugin() noexcept {
    const int64_t now = clock_();
    if (depth_ < kMaxNesting)
        entered_[depth_] = now;
    ++depth_;
}

void CallScheduler::LeavePlugin() noexcept {
    if (depth_ > 0)
        --depth_;
}

int64_t CallScheduler::Schedule(std::string label, ScheduledCallback callback, void* userData,
                                double delaySeconds) {
    const int64_t elapsed =
        depth_ == 0 ? 0 : clock_() - entered_[std::min(depth_, kMaxNesting) - 1];
    const int64_t due = nowMs_ + DueOffsetMilliseconds(delaySeconds, elapsed);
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
