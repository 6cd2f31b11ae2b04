// The event-tracing seam: the operating system's event-tracing functions (register a provider
// with an enable callback, write an event, unregister) as a table of plain function pointers.
// On the target the table holds EventRegister, EventWrite and EventUnregister, looked up by
// name in Advapi32.dll at run time; where the facility or a function is missing, the table (or
// that entry) is absent and the callers treat the operation as done with nothing to report.
//
// The records mirror the facility's own: a GUID, an event descriptor and a payload item. The
// caller owns every record it passes; the backend keeps none of them after the call returns,
// except the enable callback and its context, which stay registered until unregistration.
//
// Thread-safe: the table is immutable once returned. The enable callback may run on any thread
// (on the target, a thread of the operating system) at any time between registration and
// unregistration.
#pragma once

#include <cstdint>

namespace Brox::Platform {

struct TraceGuid {
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::uint8_t data4[8];
};

// The fixed part of an event: which event it is and how a tracing client selects it.
struct TraceEventDescriptor {
    std::uint16_t id;
    std::uint8_t version;
    std::uint8_t channel;
    std::uint8_t level;
    std::uint8_t opcode;
    std::uint16_t task;
    std::uint64_t keyword;
};

// One item of an event's payload: `size` bytes at `data`.
struct TraceDataItem {
    const void* data;
    std::uint32_t size;
};

// Control codes the enable callback receives.
inline constexpr std::uint32_t kTraceControlDisable = 0;
inline constexpr std::uint32_t kTraceControlEnable = 1;
inline constexpr std::uint32_t kTraceControlCaptureState = 2;

// Called when a tracing client enables or disables a provider. `filterData` is the client's
// filter description (opaque; may be null).
using TraceEnableCallback = void (*)(const TraceGuid* source, std::uint32_t controlCode,
                                     std::uint8_t level, std::uint64_t matchAnyKeyword,
                                     std::uint64_t matchAllKeyword, const void* filterData,
                                     void* context);

// The facility's functions. Each returns the facility's status code, 0 for success. Any entry
// may be null when the facility lacks that function.
struct TraceBackend {
    // Registers `provider`; on success stores a non-zero handle through `handle`. The facility
    // may call `callback` before this returns (a client that had already enabled the provider).
    std::uint32_t (*registerProvider)(const TraceGuid* provider, TraceEnableCallback callback,
                                      void* context, std::uint64_t* handle);
    // Writes one event with `itemCount` payload items.
    std::uint32_t (*write)(std::uint64_t handle, const TraceEventDescriptor* event,
                           std::uint32_t itemCount, const TraceDataItem* items);
    std::uint32_t (*unregisterProvider)(std::uint64_t handle);
};

// The platform's event-tracing functions, or null when the platform has no such facility (on
// Linux: always null, so tracing stays off).
const TraceBackend* SystemTraceBackend() noexcept;

}  // namespace Brox::Platform
