/*
 * Describes the asynchronous-state enumeration and the five event records to a registry, one
 * chained statement per type. A chain opens with the public type name, adds values or fields
 * through member pointers, and ends with the description and tags. The order of the chains, the
 * order of fields within a chain and the literal texts are all compared by builtin_types_test.cpp,
 * so a change here needs the same change in its table.
 */
#include "api/async_types.h"

#include "api/builtin_texts.h"
#include "api/registry.h"

namespace Brox {

void RegisterAsyncTypes(BindingRegistry& registry) {
    using namespace BuiltinTexts;
    namespace State = BindingAsyncState;

    // Values are added in numeric order, but the descriptor lists them by name: the test reads
    // Cancelled (3) first and Succeeded (4) last.
    registry.RegisterEnum<State::Type>("BindingAsyncState")
        .AddValue("None", State::None, "Invalid state")
        .AddValue("Running", State::Running, "The operation is in flight")
        .AddValue("Cancelling", State::Cancelling,
                  "A request to cancel the operation has been made")
        .AddValue("Cancelled", State::Cancelled, "The operation was cancelled")
        .AddValue("Succeeded", State::Succeeded, "The operation completed successfully")
        .AddValue("Failed", State::Failed, "The operation encountered an error")
        .SetDescription("Possible states of an asynchronous operation.")
        .AddTags({kBuiltinTag, kAsyncTag});

    // No token field, hence only the "$builtin" tag; the records that carry asyncToken also get
    // "async".
    registry.RegisterStruct<BindingGenericEvent>("BindingGenericEvent")
        .AddField(&BindingGenericEvent::data, "data", "Event data")
        .SetDescription("Represents generic data for an event.")
        .AddTag(kBuiltinTag);

    // BuiltinTexts::kCallbackEventPayload spells this same type name, so the two must change
    // together.
    registry.RegisterStruct<BindingCallbackEvent>("BindingCallbackEvent")
        .AddField(&BindingCallbackEvent::id, "id", "ID of the callback being invoked")
        .AddField(&BindingCallbackEvent::parameters, "parameters", "Callback parameters")
        .SetDescription("Represents the parameters of a call to a provided callback.")
        .AddTag(kBuiltinTag);

    registry.RegisterStruct<BindingGenericAsyncEvent>("BindingGenericAsyncEvent")
        .AddField(&BindingGenericAsyncEvent::asyncToken, "asyncToken",
                  "Asynchronous operation token")
        .AddField(&BindingGenericAsyncEvent::data, "data", "Event data")
        .SetDescription("Represents generic data for an asynchronous event.")
        .AddTags({kBuiltinTag, kAsyncTag});

    // Here error is a plain string, whereas data in the generic events is a BindingProperty and
    // registers as an object.
    registry.RegisterStruct<BindingAsyncFailureEvent>("BindingAsyncFailureEvent")
        .AddField(&BindingAsyncFailureEvent::asyncToken, "asyncToken",
                  "Asynchronous operation token")
        .AddField(&BindingAsyncFailureEvent::error, "error", "Error message")
        .SetDescription("Represents a failed asynchronous operation.")
        .AddTags({kBuiltinTag, kAsyncTag});

    registry.RegisterStruct<BindingAsyncCancelEvent>("BindingAsyncCancelEvent")
        .AddField(&BindingAsyncCancelEvent::asyncToken, "asyncToken",
                  "Asynchronous operation token")
        .SetDescription("Represents a cancelled asynchronous operation.")
        .AddTags({kBuiltinTag, kAsyncTag});
}

}  // namespace Brox
