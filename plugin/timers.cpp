// DeferredCallTable and TimerTable: deferred calls, the trampoline the host calls them through,
// and named repeating timers with generations.
#include "plugin/timers.h"

#include <chrono>
#include <new>

#include "core/formatting/format.h"
#include "logging/log_print.h"
#include "plugin/app_module.h"
#include "plugin/internal/handler_failure.h"
#include "plugin/internal/live_objects.h"

namespace Brox::Client {
namespace {

constexpr double kNanosecondsPerSecond = 1000000000.0;

// The groups of the stale-timer warning.
constexpr std::uint64_t kTimerWarningGroups = kLogGroupDbg | kLogGroupNet;

TimePoint DueAfter(double seconds) noexcept {
    return static_cast<TimePoint>(static_cast<double>(SteadyNow()) +
                                  seconds * kNanosecondsPerSecond);
}

}  // namespace

TimePoint SteadyNow() noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// ---- deferred calls -----------------------------------------------------------------------------

DeferredCallTable::~DeferredCallTable() {
    const std::lock_guard<std::mutex> guard(deferredLock_);
    for (const auto& [id, call] : deferredCalls_) {
        internal::RemoveTicket(call.ticket);
    }
}

void DeferredCallTable::Defer(AppModule& module, std::string_view label,
                              std::function<void()> callable, TimePoint due) {
    double delay = static_cast<double>(due - SteadyNow()) / kNanosecondsPerSecond;
    if (!(delay > 0.0)) {
        delay = 0.0;
    }
    // A module shutting down schedules nothing: the host drops its calls.
    if (module.ShuttingDown()) {
        return;
    }
    const std::string labelText(label);
    std::uintptr_t ticket = 0;
    {
        const std::lock_guard<std::mutex> guard(deferredLock_);
        const std::uint64_t id = nextDeferredId_++;
        DeferredCall& entry =
            deferredCalls_.emplace(id, DeferredCall{&module, id, std::move(callable)})
                .first->second;
        ticket = internal::AddTicket(&entry);
        if (ticket == 0) {
            deferredCalls_.erase(id);
            throw std::bad_alloc();
        }
        entry.ticket = ticket;
    }
    // The host is given the ticket, not the entry: no reference into the table is held here.
    module.HostScheduleCall(labelText.c_str(), &DeferredCallTable::RunDeferredCall,
                            reinterpret_cast<void*>(ticket), delay, 0);
}

void BROX_HOST_CALL DeferredCallTable::RunDeferredCall(void* userData) noexcept {
    const auto ticket = reinterpret_cast<std::uintptr_t>(userData);
    auto* entry = static_cast<DeferredCall*>(internal::TicketObject(ticket));
    if (entry == nullptr) {
        LogPrint(LogLevel::Error, kLogGroupDbg,
                 "Plugin runtime: a scheduled call that is no longer pending was ignored");
        return;
    }
    AppModule& module = *entry->module;
    // The module lives until this frame returns, even when the callable shuts it down.
    const AppModule::Frame frame(module);
    if (!module.ShuttingDown()) {
        internal::RunHandler("a scheduled call", [entry] { entry->callable(); });
    }
    DeferredCallTable& table = module.deferred_;
    const std::lock_guard<std::mutex> guard(table.deferredLock_);
    internal::RemoveTicket(ticket);
    table.deferredCalls_.erase(entry->id);
}

std::size_t DeferredCallTable::Count() const {
    const std::lock_guard<std::mutex> guard(deferredLock_);
    return deferredCalls_.size();
}

std::uint64_t DeferredCallTable::NextId() const {
    const std::lock_guard<std::mutex> guard(deferredLock_);
    return nextDeferredId_;
}

// ---- timers -------------------------------------------------------------------------------------

void TimerTable::StartTimer(AppModule& module, std::string_view name, double intervalSeconds,
                            std::function<void()> handler) {
    if (module.ShuttingDown()) {
        return;
    }
    const std::string key(name);
    Timer& timer = timers_[key];
    timer.name = key;
    timer.interval = intervalSeconds;
    timer.due = DueAfter(intervalSeconds);
    const std::uint64_t generation = ++lastGeneration_;
    timer.generation = generation;
    timer.tick = [module = &module, key, generation, handler = std::move(handler)] {
        Tick(*module, key, generation, handler);
    };
    module.Defer(Format("Timer: %1", key), timer.tick, timer.due);
}

void TimerTable::Tick(AppModule& module, const std::string& name, std::uint64_t generation,
                      const std::function<void()>& handler) {
    std::unordered_map<std::string, Timer>& timers = module.timers_.timers_;
    auto found = timers.find(name);
    if (found == timers.end()) {
        LogPrint(LogLevel::Warn, kTimerWarningGroups, "Couldn't find timer named %s", name.c_str());
        return;
    }
    if (found->second.generation != generation) {
        return;  // stale: the timer was restarted since this tick was scheduled
    }
    const TimePoint due = DueAfter(found->second.interval);
    found->second.due = due;
    // A handler that fails is logged; its timer keeps ticking.
    internal::RunHandler(name.c_str(), handler);
    // The handler may have restarted the timer (a new generation ends this chain) or stopped
    // the module (no timer any more): the record is looked up again, as it may be gone.
    found = timers.find(name);
    if (!module.ShuttingDown() && found != timers.end() && found->second.generation == generation) {
        module.Defer(Format("Timer: %1", name), found->second.tick, due);
    }
}

}  // namespace Brox::Client
