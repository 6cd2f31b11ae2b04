// Timers and deferred work of a module: the deferred-call table (a callable run later on the
// host's thread through the host's ScheduleCall) and the named repeating timers built on it.
// The module (AppModule, plugin/app_module.h) owns one of each and forwards Defer and
// StartTimer to them, naming itself: the module is the host they schedule with, and a deferred
// call or a timer tick finds its table through the module it names.
//
//   timers.StartTimer(module, "t", 1.0, [] { ... });   // "Timer: t", one interval from now
//
// Ownership: the deferred-call table owns every pending call from Defer until the host ran it;
// the host holds only the entry's ticket (plugin/internal/live_objects.h), a number never given
// to another call, so that a call the host runs again after it ran, or after the module is gone,
// is recognised, ignored and logged — also when a newer entry took the old one's place in
// memory. Its destructor discards what is still pending. A call runs inside a frame of its
// module (AppModule::Frame): a Shutdown the callable causes destroys the module only after the
// call's entry is removed. The timer table owns its timer records and their tick callables;
// generations come from one counter of the table that Clear does not reset, so that a tick
// scheduled before Clear is stale for a timer started again under the same name.
//
// Threads: Defer may be called from any thread. The deferred-call table and its id counter are
// guarded by the table's own mutex, which is never held while a callable runs or while the
// host is called. Timers are used only on the host's thread and take no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/abi/host_records.h"

namespace Brox::Client {

class AppModule;

// Time points: nanoseconds of the steady clock.
using TimePoint = std::int64_t;
[[nodiscard]] TimePoint SteadyNow() noexcept;

class DeferredCallTable {
public:
    DeferredCallTable() = default;
    // Discards the pending calls (they are no longer recognised when the host runs them).
    ~DeferredCallTable();
    DeferredCallTable(const DeferredCallTable&) = delete;
    DeferredCallTable& operator=(const DeferredCallTable&) = delete;

    // Runs `callable` on the host's thread at (or soon after) `due`, under `label`, scheduled
    // with `module`'s host (the module that owns this table): a due time not in the future is a
    // delay of 0. Ids are 1, 2, 3, ... in the order of the calls.
    void Defer(AppModule& module, std::string_view label, std::function<void()> callable,
               TimePoint due);

    std::size_t Count() const;
    std::uint64_t NextId() const;

private:
    struct DeferredCall {
        AppModule* module;
        std::uint64_t id;
        std::function<void()> callable;
        std::uintptr_t ticket = 0;
    };

    // The function the host calls; its user data is the entry's ticket. Runs the callable
    // (outside the lock, not at all once the module is shutting down), then removes the entry.
    static void BROX_HOST_CALL RunDeferredCall(void* entry) noexcept;

    std::map<std::uint64_t, DeferredCall> deferredCalls_;
    std::uint64_t nextDeferredId_ = 1;
    mutable std::mutex deferredLock_;
};

class TimerTable {
public:
    TimerTable() = default;
    TimerTable(const TimerTable&) = delete;
    TimerTable& operator=(const TimerTable&) = delete;

    // Starts, or restarts, the repeating timer `name`: `handler` runs every `intervalSeconds`,
    // the first time one interval from now; a restart makes the ticks already scheduled stale.
    // `module` owns this table; its ticks reach the table through it.
    void StartTimer(AppModule& module, std::string_view name, double intervalSeconds,
                    std::function<void()> handler);
    // Removes every timer: a tick still scheduled then finds none and logs a warning (or, when
    // a timer of its name was started since, is stale).
    void Clear() noexcept { timers_.clear(); }
    std::size_t Count() const noexcept { return timers_.size(); }

private:
    struct Timer {
        std::string name;
        std::function<void()> tick;
        TimePoint due = 0;
        double interval = 0.0;
        std::uint64_t generation = 0;
    };

    static void Tick(AppModule& module, const std::string& name, std::uint64_t generation,
                     const std::function<void()>& handler);

    std::unordered_map<std::string, Timer> timers_;
    std::uint64_t lastGeneration_ = 0;
};

}  // namespace Brox::Client
