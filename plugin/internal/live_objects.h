// The objects of the plugin runtime that the host may name in a callback's user data while they
// are alive. A callback whose user data names an object that is gone (a host calling after
// Shutdown, or twice) is recognised and ignored instead of touching freed memory.
//
// Modules are named by their address: the host's callbacks receive the module itself, as the
// handshake hands it out. Deferred calls are named by tickets instead: a number handed out once
// (counting up from 1, never reused while the process can tell it from a live one), so that a
// stale scheduled call never names a newer call that took its entry's place in memory.
//
// Process-wide, guarded by its own mutex; ordered containers, so that it holds no memory while
// empty. Never taken together with another lock of the runtime.
#pragma once

#include <cstdint>

namespace Brox::Client::internal {

// What a live object is; an address is recognised only as the kind it was added as.
enum class LiveKind { Module };

// Returns false only when memory for the entry cannot be found (the object is then not
// recognised by later callbacks).
bool AddLiveObject(const void* object, LiveKind kind) noexcept;
void RemoveLiveObject(const void* object, LiveKind kind) noexcept;
bool IsLiveObject(const void* object, LiveKind kind) noexcept;

// A new ticket naming `object`; 0 when memory for the entry cannot be found.
std::uintptr_t AddTicket(void* object) noexcept;
// The object a ticket names, or null when the ticket was removed (or never handed out).
void* TicketObject(std::uintptr_t ticket) noexcept;
void RemoveTicket(std::uintptr_t ticket) noexcept;

}  // namespace Brox::Client::internal
