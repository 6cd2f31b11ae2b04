// The objects of the plugin runtime that the host may name in a callback's user data — modules
// and deferred calls — while they are alive. A callback whose user data names an object that is
// gone (a host calling after Shutdown, or twice) is recognised and ignored instead of touching
// freed memory.
//
// Process-wide, guarded by its own mutex; an ordered set, so that it holds no memory while
// empty. Never taken together with another lock of the runtime.
#pragma once

namespace Brox::Client::internal {

// What a live object is; an address is recognised only as the kind it was added as.
enum class LiveKind { Module, DeferredCall };

// Returns false only when memory for the entry cannot be found (the object is then not
// recognised by later callbacks).
bool AddLiveObject(const void* object, LiveKind kind) noexcept;
void RemoveLiveObject(const void* object, LiveKind kind) noexcept;
bool IsLiveObject(const void* object, LiveKind kind) noexcept;

}  // namespace Brox::Client::internal
