// The built-in types that describe asynchronous operations and callbacks to the host, and the
// operation that registers them. An asynchronous operation is identified by a 32-bit token; a
// callback provided to the plugin is reported, when invoked, by the event "OnCallback" with a
// BindingCallbackEvent. All are tagged "$builtin" (the operation types also "async").
//
//   "BindingAsyncState"         enumeration, 32-bit: None 0 ... Failed 5
//   "BindingGenericEvent"       data (object)
//   "BindingCallbackEvent"      id (uint32), parameters (vector of objects)
//   "BindingGenericAsyncEvent"  asyncToken (uint32), data (object)
//   "BindingAsyncFailureEvent"  asyncToken (uint32), error (string)
//   "BindingAsyncCancelEvent"   asyncToken (uint32)
//
// Plain records; their registered sizes and offsets are those of these native records.
// Threading: registration runs on the registering thread (see api/registry.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "binding/property.h"

namespace Brox {

class BindingRegistry;

namespace BindingAsyncState {
// Possible states of an asynchronous operation.
enum Type : std::int32_t {
    None = 0,        // Invalid state
    Running = 1,     // The operation is in flight
    Cancelling = 2,  // A request to cancel the operation has been made
    Cancelled = 3,   // The operation was cancelled
    Succeeded = 4,   // The operation completed successfully
    Failed = 5,      // The operation encountered an error
};
}  // namespace BindingAsyncState

// Generic data for an event.
struct BindingGenericEvent {
    BindingProperty data;
};

// The parameters of a call to a provided callback.
struct BindingCallbackEvent {
    std::uint32_t id = 0;
    std::vector<BindingProperty> parameters;
};

// Generic data for an asynchronous event.
struct BindingGenericAsyncEvent {
    std::uint32_t asyncToken = 0;
    BindingProperty data;
};

// A failed asynchronous operation.
struct BindingAsyncFailureEvent {
    std::uint32_t asyncToken = 0;
    std::string error;
};

// A cancelled asynchronous operation.
struct BindingAsyncCancelEvent {
    std::uint32_t asyncToken = 0;
};

// Registers the six types above, in the order listed; a type whose name is registered already is
// skipped as a whole. Called by RegisterBuiltins after the help types.
void RegisterAsyncTypes(BindingRegistry& registry);

}  // namespace Brox
