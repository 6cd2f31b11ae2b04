// The type side of the API registry: the registered structures and enumerations, indexed by
// name and by type identity, and the lookups that conversions make (FindType, EnumValueName,
// IsEnumValue).
//
//   #include "binding/type_builder.h"   // the registration surface (builders, AddField, ...)
//   registry.RegisterEnum<Reason>("Reason").AddValue("Banned", Reason::Banned);
//   registry.RegisterStruct<Notice>("Notice").AddField(&Notice::reason, "reason");
//   const Brox::BindingTypeDescriptor* notice = registry.FindType(StaticType::Identity<Notice>());
//
// Registration is find-or-add by name: the first registration of a name stands, and a later
// one gets a builder whose operations do nothing. A descriptor registered with the void
// identity (StaticType::Identity<void>()) is entered only in the by-name index. When two names
// are registered with one identity, the identity finds the later one.
//
// Ownership: the registry owns every descriptor it made (and through them every field and
// converter); pointers handed out stay valid until the type is unregistered (only when the
// registry is reset or destroyed).
//
// Threading: one plain, non-recursive mutex guards the indexes; it is taken only around index
// operations and never while another lock is held. The derived API registry (api/registry.h)
// guards its function and event indexes with the same mutex. Descriptors are read without
// locking: they are complete once registration is over and never change afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "binding/fnv1a.h"
#include "binding/type_descriptor.h"
#include "binding/type_identity.h"

namespace Brox {

class BindingTypeBuilder;
template <typename T>
class BindingStructBuilder;
template <typename E>
class BindingEnumBuilder;

// FNV-1a over a name, for the by-name indexes of the registries.
struct BindingNameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const noexcept { return Fnv1a(name); }
};

// One entry of a snapshot: the registered name and its descriptor (shared, not copied). The
// name points into the descriptor.
template <typename Descriptor>
struct BindingSnapshotEntry {
    std::string_view name;
    const Descriptor* descriptor;
};

// A copy of a by-name index, in registration order.
using BindingTypeSnapshot = std::vector<BindingSnapshotEntry<BindingTypeDescriptor>>;

class BindingTypeRegistry {
public:
    BindingTypeRegistry();
    // Unregisters every remaining type.
    virtual ~BindingTypeRegistry();
    BindingTypeRegistry(const BindingTypeRegistry&) = delete;
    BindingTypeRegistry& operator=(const BindingTypeRegistry&) = delete;

    // Registers a type under `name` (find-or-add by name) and returns its builder; when the name
    // exists already, the builder reports `existed` and its operations do nothing.
    BindingTypeBuilder RegisterType(std::uint32_t nativeSize, std::string_view name,
                                    const TypeIdentity* identity, bool isEnum);
    // Typed forms (defined in binding/type_builder.h): a structure T (native size sizeof(T),
    // identity StaticType::Identity<T>) and an enumeration E (native size sizeof(E)).
    template <typename T>
    BindingStructBuilder<T> RegisterStruct(std::string_view name);
    template <typename E>
    BindingEnumBuilder<E> RegisterEnum(std::string_view name);

    // The descriptor registered under `name`, or null.
    const BindingTypeDescriptor* FindType(std::string_view name) const;
    // The descriptor of `identity` (its hash is the key), or null. Null and the void identity
    // find nothing.
    const BindingTypeDescriptor* FindType(const TypeIdentity* identity) const;
    // Removes the type `name` with its fields and converters; an unknown name is ignored.
    void UnregisterType(std::string_view name);

    // The name of the first value, in the enumeration's name order, whose number is `number`;
    // null when `identity` names no registered type or no value has that number. The text lives
    // as long as the type stays registered.
    const char* EnumValueName(const TypeIdentity* identity, std::int32_t number) const;
    // Whether any value of the enumeration has `number` (false for a null descriptor).
    static bool IsEnumValue(const BindingTypeDescriptor* descriptor, std::int64_t number) noexcept;

    // A copy of the by-name index (name -> descriptor), in registration order.
    BindingTypeSnapshot SnapshotTypes() const;

protected:
    // Unregisters every type, one name at a time (reset and destruction).
    void UnregisterAllTypes();

    // Guards the type indexes here and the function and event indexes of the derived registry.
    mutable std::mutex mutex_;

private:
    using DescriptorPointer = std::unique_ptr<BindingTypeDescriptor>;

    // Owning, in registration order (for snapshots).
    std::vector<DescriptorPointer> types_;
    std::unordered_map<std::string_view, BindingTypeDescriptor*, BindingNameHash, std::equal_to<>>
        byName_;
    std::unordered_map<std::uint32_t, BindingTypeDescriptor*> byIdentity_;
};

}  // namespace Brox
