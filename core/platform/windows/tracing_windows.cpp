// Event Tracing for Windows behind the seam's TraceBackend table (trace_backend_windows.h).
#include <windows.h>

#include <evntprov.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "core/platform/tracing.h"
#include "core/platform/windows/trace_backend_windows.h"

namespace Brox::Platform {
namespace Windows {
namespace {

// The adapters copy GUIDs between the two types with memcpy in both directions, so a size mismatch
// would read or write past one of them.
static_assert(sizeof(TraceGuid) == sizeof(GUID));

// The tracing functions as the system exports them.
using EventRegisterFunction = ULONG(WINAPI*)(LPCGUID, PENABLECALLBACK, PVOID, PREGHANDLE);
using EventWriteFunction = ULONG(WINAPI*)(REGHANDLE, PCEVENT_DESCRIPTOR, ULONG,
                                          PEVENT_DATA_DESCRIPTOR);
using EventUnregisterFunction = ULONG(WINAPI*)(REGHANDLE);

// Most payload items one event may carry through this backend.
constexpr std::uint32_t kMaxDataItems = 32;

// The three functions a registration works with; null marks one that was not found. Each slot
// keeps its own copy, so a later rebind cannot send a provider's writes or its unregistration to
// another library.
struct Binding {
    EventRegisterFunction registerProvider = nullptr;
    EventWriteFunction write = nullptr;
    EventUnregisterFunction unregisterProvider = nullptr;
};

// The flag is the claim on the slot: whoever turns it from false to true owns the plain fields
// until it is cleared again. The slot's address is also the context given to the system, which is
// why slots live in a static table and never move.
struct Slot {
    std::atomic<bool> taken{false};
    REGHANDLE systemHandle = 0;
    Binding functions;
    TraceEnableCallback callback = nullptr;
    void* context = nullptr;
};

// Read by RegisterAdapter only; writes and unregistrations go by the copy in the slot. Constant
// initialization makes them and the slots usable before any dynamic initializer has run.
constinit std::atomic<EventRegisterFunction> g_register{nullptr};
constinit std::atomic<EventWriteFunction> g_write{nullptr};
constinit std::atomic<EventUnregisterFunction> g_unregister{nullptr};
constinit Slot g_slots[kTraceRegistrationSlots];

Slot* SlotOf(std::uint64_t handle) noexcept {
    if (handle == 0 || handle > kTraceRegistrationSlots) {
        return nullptr;
    }
    Slot* slot = &g_slots[handle - 1];
    return slot->taken.load(std::memory_order_acquire) ? slot : nullptr;
}

void NTAPI EnableTrampoline(LPCGUID source, ULONG controlCode, UCHAR level,
                            ULONGLONG matchAnyKeyword, ULONGLONG matchAllKeyword,
                            PEVENT_FILTER_DESCRIPTOR filterData, PVOID context) {
    const auto* slot = static_cast<const Slot*>(context);
    if (slot == nullptr || slot->callback == nullptr) {
        return;
    }
    TraceGuid guid{};
    if (source != nullptr) {
        std::memcpy(&guid, source, sizeof guid);
    }
    try {
        slot->callback(source != nullptr ? &guid : nullptr, controlCode, level, matchAnyKeyword,
                       matchAllKeyword, filterData, slot->context);
    } catch (...) {
        // Nothing may unwind into the system's tracing thread.
    }
}

std::uint32_t RegisterAdapter(const TraceGuid* provider, TraceEnableCallback callback,
                              void* context, std::uint64_t* handle) {
    Binding functions;
    functions.registerProvider = g_register.load(std::memory_order_acquire);
    functions.write = g_write.load(std::memory_order_acquire);
    functions.unregisterProvider = g_unregister.load(std::memory_order_acquire);
    if (functions.registerProvider == nullptr) {
        return 0;
    }
    if (provider == nullptr || handle == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    for (std::size_t i = 0; i < kTraceRegistrationSlots; ++i) {
        Slot& slot = g_slots[i];
        bool expected = false;
        if (!slot.taken.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
            continue;
        }
        // The system may call the enable callback before EventRegister returns: the slot is
        // complete before it is handed over.
        slot.functions = functions;
        slot.callback = callback;
        slot.context = context;
        slot.systemHandle = 0;
        GUID guid;
        std::memcpy(&guid, provider, sizeof guid);
        REGHANDLE systemHandle = 0;
        const ULONG status =
            functions.registerProvider(&guid, &EnableTrampoline, &slot, &systemHandle);
        if (status != ERROR_SUCCESS) {
            slot.callback = nullptr;
            slot.context = nullptr;
            slot.taken.store(false, std::memory_order_release);
            return status;
        }
        slot.systemHandle = systemHandle;
        *handle = i + 1;
        return ERROR_SUCCESS;
    }
    return ERROR_NOT_ENOUGH_MEMORY;
}

std::uint32_t WriteAdapter(std::uint64_t handle, const TraceEventDescriptor* event,
                           std::uint32_t itemCount, const TraceDataItem* items) {
    Slot* slot = SlotOf(handle);
    if (slot == nullptr) {
        return ERROR_INVALID_HANDLE;
    }
    if (slot->functions.write == nullptr) {
        return 0;
    }
    if (event == nullptr || itemCount > kMaxDataItems || (itemCount != 0 && items == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    EVENT_DESCRIPTOR descriptor{};
    descriptor.Id = event->id;
    descriptor.Version = event->version;
    descriptor.Channel = event->channel;
    descriptor.Level = event->level;
    descriptor.Opcode = event->opcode;
    descriptor.Task = event->task;
    descriptor.Keyword = event->keyword;
    EVENT_DATA_DESCRIPTOR data[kMaxDataItems]{};
    for (std::uint32_t i = 0; i < itemCount; ++i) {
        data[i].Ptr = static_cast<ULONGLONG>(reinterpret_cast<std::uintptr_t>(items[i].data));
        data[i].Size = items[i].size;
    }
    return slot->functions.write(slot->systemHandle, &descriptor, itemCount,
                                 itemCount != 0 ? data : nullptr);
}

std::uint32_t UnregisterAdapter(std::uint64_t handle) {
    Slot* slot = SlotOf(handle);
    if (slot == nullptr) {
        return ERROR_INVALID_HANDLE;
    }
    // After EventUnregister returns the system calls the enable callback no more.
    const ULONG status = slot->functions.unregisterProvider != nullptr
                             ? slot->functions.unregisterProvider(slot->systemHandle)
                             : 0;
    slot->systemHandle = 0;
    slot->callback = nullptr;
    slot->context = nullptr;
    slot->taken.store(false, std::memory_order_release);
    return status;
}

// One immutable table per combination of functions present (bit 0 register, bit 1 write,
// bit 2 unregister).
constexpr TraceBackend MakeTable(unsigned present) {
    return TraceBackend{(present & 1u) ? &RegisterAdapter : nullptr,
                        (present & 2u) ? &WriteAdapter : nullptr,
                        (present & 4u) ? &UnregisterAdapter : nullptr};
}
// The index is the bit mask itself, so the order matters. The tables are static: a pointer to one
// stays valid after any rebind.
constexpr TraceBackend kTables[8] = {MakeTable(0), MakeTable(1), MakeTable(2), MakeTable(3),
                                     MakeTable(4), MakeTable(5), MakeTable(6), MakeTable(7)};

void* SystemLoad(const char* name) noexcept {
    return reinterpret_cast<void*>(LoadLibraryA(name));
}

void* SystemFind(void* library, const char* name) noexcept {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

constexpr LibraryLoader kSystemLoader{&SystemLoad, &SystemFind};

}  // namespace

const LibraryLoader& SystemLibraryLoader() noexcept {
    return kSystemLoader;
}

const TraceBackend* BindTraceBackend(const LibraryLoader& loader) noexcept {
    void* library = loader.load != nullptr ? loader.load(kTraceLibraryName) : nullptr;
    Binding found;
    if (library != nullptr && loader.find != nullptr) {
        found.registerProvider =
            reinterpret_cast<EventRegisterFunction>(loader.find(library, "EventRegister"));
        found.write = reinterpret_cast<EventWriteFunction>(loader.find(library, "EventWrite"));
        found.unregisterProvider =
            reinterpret_cast<EventUnregisterFunction>(loader.find(library, "EventUnregister"));
    }
    g_register.store(found.registerProvider, std::memory_order_release);
    g_write.store(found.write, std::memory_order_release);
    g_unregister.store(found.unregisterProvider, std::memory_order_release);
    if (library == nullptr) {
        return nullptr;
    }
    const unsigned present = (found.registerProvider ? 1u : 0u) | (found.write ? 2u : 0u) |
                             (found.unregisterProvider ? 4u : 0u);
    return &kTables[present];
}

}  // namespace Windows

// Binds once, on the first call, and keeps that result, null included. A later BindTraceBackend
// changes the functions used by new registrations but not the pointer returned here.
const TraceBackend* SystemTraceBackend() noexcept {
    static const TraceBackend* const backend =
        Windows::BindTraceBackend(Windows::SystemLibraryLoader());
    return backend;
}

}  // namespace Brox::Platform
