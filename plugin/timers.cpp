// AppModule: deferred calls, the trampoline the host calls them through, named repeating timers
// with generations, and the cooperative yield.
#include <exception>

#include "logging/log_print.h"
#include "plugin/app_module.h"
#include "plugin/internal/live_objects.h"

namespace Brox::Client {
namespace {

constexpr double kNanosecondsPerSecond = 1000000000.0;

// The group mask of the stale-timer warning: "DBG" and "NET".
constexpr std::uint64_t kTimerWarningGroups = 0x41;

TimePoint DueAfter(double seconds) noexcept {
    return static_cast<TimePoint>(static_cast<double>(SteadyNow()) +
                                  seconds * kNanosecondsPerSecond);
}

}  // namespace

void AppModule::Defer(std::string_view label, std::function<void()> callable, TimePoint due) {
    double delay = static_cast<double>(due - SteadyNow()) / kNanosecondsPerSecond;
    if (!(delay > 0.0)) {
        delay = 0.0;
    }
    DeferredCall* entry = nullptr;
    {
        const std::lock_guard<std::mutex> guard(deferredLock_);
        const std::uint64_t id = nextDeferredId_++;
        entry =
            &deferredCalls_.emplace(id, DeferredCall{this, id, std::move(callable)}).first->second;
        if (!internal::AddLiveObject(entry, internal::LiveKind::DeferredCall)) {
            deferredCalls_.erase(id);
            throw std::bad_alloc();
        }
    }
    const std::string labelText(label);
    HostScheduleCall(labelText.c_str(), &AppModule::RunDeferredCall, entry, delay, 0);
}

void BROX_HOST_CALL AppModule::RunDeferredCall(void* userData) noexcept {
    if (!internal::IsLiveObject(userData, internal::LiveKind::DeferredCall)) {
        LogPrint(LogLevel::Error, kLogGroupDbg,
                 "Plugin runtime: a scheduled call that is no longer pending was ignored");
        return;
    }
    auto* entry = static_cast<DeferredCall*>(userData);
    AppModule* module = entry->module;
    try {
        entry->callable();
    } catch (const std::exception& error) {
        LogDeliveryFailure("a scheduled call", error.what());
    } catch (...) {
        LogDeliveryFailure("a scheduled call", "unknown exception");
    }
    const std::lock_guard<std::mutex> guard(module->deferredLock_);
    internal::RemoveLiveObject(entry, internal::LiveKind::DeferredCall);
    module->deferredCalls_.erase(entry->id);
}

void AppModule::StartTimer(std::string_view name, double intervalSeconds,
                           std::function<void()> handler) {
    const std::string key(name);
    Timer& timer = timers_[key];
    timer.name = key;
    timer.interval = intervalSeconds;
    timer.due = DueAfter(intervalSeconds);
    const std::uint64_t generation = ++timer.generation;
    timer.tick = [this, key, generation, handler = std::move(handler)] {
        Tick(key, generation, handler);
    };
    Defer(Format("Timer: %1", key), timer.tick, timer.due);
}

void AppModule::Tick(const std::string& name, std::uint64_t generation,
                     const std::function<void()>& handler) {
    auto found = timers_.find(name);
    if (found == timers_.end()) {
        LogPrint(LogLevel::Warn, kTimerWarningGroups, "Couldn't find timer named %s", name.c_str());
        return;
    }
    if (found->second.generation != generation) {
        return;  // stale: the timer was restarted since this tick was scheduled
    }
    const TimePoint due = DueAfter(found->second.interval);
    found->second.due = due;
    // A handler that fails is logged; its timer keeps ticking.
    try {
        handler();
    } catch (const std::exception& error) {
        LogDeliveryFailure(name.c_str(), error.what());
    } catch (...) {
        LogDeliveryFailure(name.c_str(), "unknown exception");
    }
    // The handler may have restarted the timer (a new generation ends this chain) or stopped
    // the module (no timer any more).
    found = timers_.find(name);
    if (found != timers_.end() && found->second.generation == generation) {
        Defer(Format("Timer: %1", name), found->second.tick, due);
    }
}

void AppModule::WaitYield() {
    HostEnterWait("Wait: yield", 0);
    HostYield();
    HostLeaveWait();
}

}  // namespace Brox::Client
