// Brox::BindingRegistry: the catalogue of everything the plugin exposes: the functions the host
// can call through remoting, the events the plugin can fire, and (from BindingTypeRegistry,
// binding/type_registry.h) the structure and enumeration types their values are made of.
//
//   Brox::BindingRegistry registry;
//   registry.RegisterBuiltins();                          // the "$builtin" types and "OnCallback"
//   registry.RegisterStruct<Notice>("Notice").AddField(&Notice::countdown, "countdown");
//   registry.RegisterEvent<Notice>("OnNotice").SetDescription("Fired on a notice.");
//   for (const auto& [name, event] : registry.SnapshotEvents()) { ... }
//
// Registration is find-or-add by name for every kind of item: the first registration stands
// and a later one reports `existed` (its builder then does nothing; a function's later invoker
// is destroyed unused). Lookups of unknown names return null; unregistering one does nothing.
//
// RegisterBuiltins registers the help types (api/help_types.h), then the asynchronous-operation
// and callback types (api/async_types.h), then the event "OnCallback". Run again, it first
// unregisters every event, type and function (the registry then holds only the built-ins).
//
// An event whose payload type is not registered is registered with a null payload type.
//
// Ownership: the registry owns every descriptor (functions with their invokers, events, types).
// Pointers handed out and the names in snapshots stay valid until the item is unregistered:
// only at RegisterBuiltins' reset and at destruction, which unregisters events, then types,
// then functions.
//
// Threading: one plain, non-recursive mutex (shared with the type indexes) guards every index
// operation; snapshots are copies taken under it, so lookups and snapshots from other threads
// are safe. Descriptors are read without locking; they never change after registration.
// Unregistering happens only when no other thread uses the registry.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api/function_descriptor.h"
#include "api/internal/named_index.h"
#include "binding/type_builder.h"
#include "binding/type_registry.h"

namespace Brox {

// One event the plugin can fire.
struct BindingEventDescriptor {
    std::string name;  // key of the event index
    // The structure or enumeration the event carries (registered before the event), or null.
    const BindingTypeDescriptor* payloadType = nullptr;
    std::string nameSpace;  // empty unless the registering code sets it
    std::string description;
    std::vector<std::string> tags;
};

// What RegisterEvent returns; keep it only while describing the new event. Its operations do
// nothing when `existed` is true.
class BindingEventBuilder {
public:
    BindingEventBuilder(BindingEventDescriptor* event, bool alreadyRegistered) noexcept
        : descriptor(event), existed(alreadyRegistered) {}

    BindingEventBuilder& SetDescription(std::string_view text);
    // Appends one tag; an empty text is ignored.
    BindingEventBuilder& AddTag(std::string_view tag);
    // Appends every tag of the list.
    template <typename Range>
    BindingEventBuilder& AddTags(const Range& tags) {
        if (!existed) {
            for (const auto& tag : tags) {
                descriptor->tags.emplace_back(std::string_view(tag));
            }
        }
        return *this;
    }

    BindingEventDescriptor* descriptor;  // the event (the earlier one when `existed`)
    bool existed;                        // true when the name was registered before
};

using BindingFunctionSnapshot = std::vector<BindingSnapshotEntry<BindingFunctionDescriptor>>;
using BindingEventSnapshot = std::vector<BindingSnapshotEntry<BindingEventDescriptor>>;

class BindingRegistry : public BindingTypeRegistry {
public:
    BindingRegistry();
    // Unregisters every event, type and function.
    ~BindingRegistry() override;

    // ---- functions -----------------------------------------------------------------------

    // Find-or-add by name in one step under the mutex. A new descriptor gets the name,
    // `parameterCount` empty parameter entries (which the caller then describes), the return
    // type and `invoker`; when the name exists, `invoker` is destroyed and the earlier
    // registration is returned with `existed` true.
    BindingFunctionRegistration RegisterFunction(std::string_view name,
                                                 std::unique_ptr<FunctionInvoker> invoker,
                                                 std::size_t parameterCount,
                                                 BindingTypeIdentifier returnType);
    // Typed return type: {Struct, None, FindType(identity of T)}.
    template <typename T>
    BindingFunctionRegistration RegisterFunction(std::string_view name,
                                                 std::unique_ptr<FunctionInvoker> invoker,
                                                 std::size_t parameterCount) {
        return RegisterFunction(
            name, std::move(invoker), parameterCount,
            {BindingTypeKind::Struct, BindingTypeKind::None, FindType(StaticType::Identity<T>())});
    }
    const BindingFunctionDescriptor* FindFunction(std::string_view name) const;
    BindingFunctionSnapshot SnapshotFunctions() const;
    // Removes the function and destroys its invoker and descriptor.
    void UnregisterFunction(std::string_view name);
    // The number of registered functions.
    std::size_t FunctionCount() const;

    // ---- events ----------------------------------------------------------------------------

    BindingEventBuilder RegisterEvent(std::string_view name,
                                      const BindingTypeDescriptor* payloadType);
    // Typed payload: FindType(identity of T).
    template <typename T>
    BindingEventBuilder RegisterEvent(std::string_view name) {
        return RegisterEvent(name, FindType(StaticType::Identity<T>()));
    }
    const BindingEventDescriptor* FindEvent(std::string_view name) const;
    BindingEventSnapshot SnapshotEvents() const;
    void UnregisterEvent(std::string_view name);

    // ---- built-ins -------------------------------------------------------------------------

    // Registers the "$builtin" items; a second run first resets the registry (see above).
    void RegisterBuiltins();
    bool BuiltinsRegistered() const noexcept { return builtinsRegistered_; }

private:
    void UnregisterAll();

    internal::NamedIndex<BindingFunctionDescriptor> functions_;
    std::size_t functionCount_ = 0;
    internal::NamedIndex<BindingEventDescriptor> events_;
    bool builtinsRegistered_ = false;
};

}  // namespace Brox
