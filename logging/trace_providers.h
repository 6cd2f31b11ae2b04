// The library's four event-tracing providers, registered with the operating system's tracing
// facility (core/platform/tracing.h) while the library loads and unregistered when it unloads.
//
// Each provider has a fixed GUID and a fixed table of events (keyword, level):
//   provider 1: (1, 0)
//   provider 2: (1, 0), the thread-name event (id 103, opcode 14, task 2, keyword 1; payload:
//               the thread identifier, 32-bit, and the thread's name with its NUL)
//   provider 3: (0, 0)
//   provider 4: (1, 0) and (2, 0)
// and an enable state that follows what tracing clients ask for through the enable callback.
//
// TraceProviderSet is one such set of four providers bound to one backend; the process-wide
// set (ProcessTraceProviders) is started with the system's backend during static
// initialisation and stopped during static destruction. On a platform without a tracing
// facility it stays unregistered and writes nothing. Tests build their own set over a fake
// backend.
//
// Threading: Start and Stop run during load and unload, or on the test's thread. The enable
// callback may run on any thread at any time; it changes only its own provider's enable
// state, which is kept in atomics.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/platform/tracing.h"

namespace Brox {

inline constexpr std::size_t kTraceProviderCount = 4;
// Most events one provider carries (2).
inline constexpr std::size_t kTraceMaxEventsPerProvider = 2;
// Index of the provider that carries the thread-name event (provider 2).
inline constexpr std::size_t kThreadNameProvider = 1;

struct TraceEventInfo {
    std::uint64_t keyword;
    std::uint8_t level;
};

struct TraceProviderInfo {
    Platform::TraceGuid guid;
    std::size_t eventCount;
    TraceEventInfo events[kTraceMaxEventsPerProvider];
};

// The fixed description of provider `index` (0-3).
const TraceProviderInfo& TraceProviderDescription(std::size_t index) noexcept;

// The thread-name event's descriptor.
extern const Platform::TraceEventDescriptor kThreadNameEvent;

class TraceProviderSet {
public:
    TraceProviderSet() noexcept = default;
    ~TraceProviderSet() { Stop(); }
    TraceProviderSet(const TraceProviderSet&) = delete;
    TraceProviderSet& operator=(const TraceProviderSet&) = delete;

    // Binds the set to `backend` (null: tracing stays off), registers providers 1-4 in order
    // (skipping any that already has a handle), then writes the thread-name event for the
    // current thread as "Main thread" if a client had already enabled it.
    void Start(const Platform::TraceBackend* backend) noexcept;
    // Unregisters providers 4, 3, 2 and 1, each only when it has a handle; the handles become
    // 0.
    void Stop() noexcept;

    std::uint64_t Handle(std::size_t provider) const noexcept;
    bool IsProviderEnabled(std::size_t provider) const noexcept;
    bool IsEventEnabled(std::size_t provider, std::size_t event) const noexcept;
    std::uint8_t EnabledLevel(std::size_t provider) const noexcept;
    std::uint64_t MatchAnyKeyword(std::size_t provider) const noexcept;
    std::uint64_t MatchAllKeyword(std::size_t provider) const noexcept;

    // Writes the thread-name event when provider 2 is registered and the event is enabled;
    // a null name is written as "NULL". Returns the backend's status, 0 when nothing was
    // written.
    std::uint32_t WriteThreadName(std::uint32_t threadId, const char* name) noexcept;

private:
    struct ProviderState {
        std::size_t index = 0;
        std::atomic<std::uint64_t> handle{0};
        std::atomic<bool> enabled{false};
        std::atomic<std::uint8_t> level{0};
        std::atomic<std::uint64_t> matchAny{0};
        std::atomic<std::uint64_t> matchAll{0};
        std::atomic<std::uint32_t> eventBits{0};  // bit i = event i enabled
    };

    static void EnableCallback(const Platform::TraceGuid* source, std::uint32_t controlCode,
                               std::uint8_t level, std::uint64_t matchAnyKeyword,
                               std::uint64_t matchAllKeyword, const void* filterData,
                               void* context);

    const Platform::TraceBackend* backend_ = nullptr;
    ProviderState providers_[kTraceProviderCount];
};

// The process-wide set, started with Platform::SystemTraceBackend() on first use (during
// static initialisation of the logging library) and stopped at exit.
TraceProviderSet& ProcessTraceProviders() noexcept;

}  // namespace Brox
