// The event-tracing backend on Windows: EventRegister, EventWrite and EventUnregister, looked
// up by name in Advapi32.dll at run time and offered as the seam's TraceBackend table
// (core/platform/tracing.h).
//
// The lookup goes through a LibraryLoader so that tests can hand it libraries and functions of
// their own (or none). The functions found are bound process-wide: SystemTraceBackend() binds
// the system loader (LoadLibraryA / GetProcAddress) on first use; BindTraceBackend rebinds,
// which only tests do. A provider keeps the functions it was registered with until it is
// unregistered, whatever is bound later.
//
// Registrations live in a fixed table of kTraceRegistrationSlots slots (no allocation): the
// handle the table hands out names a slot, which holds the system's registration handle and
// the caller's enable callback and context. The system calls the enable callback through a
// trampoline of its own calling convention, on any thread, possibly before EventRegister
// returns.
#pragma once

#include <cstddef>

#include "core/platform/tracing.h"

namespace Brox::Platform::Windows {

struct LibraryLoader {
    // The library of that file name, or null when it cannot be loaded. A library loaded here
    // stays loaded for the life of the process.
    void* (*load)(const char* name) noexcept;
    // The exported function of that name in `library`, or null.
    void* (*find)(void* library, const char* name) noexcept;
};

// LoadLibraryA and GetProcAddress.
const LibraryLoader& SystemLibraryLoader() noexcept;

inline constexpr const char kTraceLibraryName[] = "Advapi32.dll";
inline constexpr std::size_t kTraceRegistrationSlots = 16;

// Loads the tracing library with `loader` and binds the three functions it finds. Returns the
// backend, or null when the library could not be loaded; an entry of the backend is null when
// its function was not found.
const TraceBackend* BindTraceBackend(const LibraryLoader& loader) noexcept;

}  // namespace Brox::Platform::Windows
