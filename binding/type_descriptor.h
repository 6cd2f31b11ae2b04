// Type descriptors: what the binding layer knows about a registered native structure or
// enumeration (its name, native size, identity, description, tags, and its fields or values),
// and the field converter interface through which a field's native storage is converted.
//
//   const Brox::BindingTypeDescriptor* type = registry.FindType("ShutdownNotification");
//   for (const Brox::BindingFieldDescriptor& field : type->fields) { /* in registration order */ }
//   for (const auto& [name, value] : type->values) { /* enumerations: in name order */ }
//
// Ownership: descriptors are created by registration (binding/type_builder.h) and owned by the
// registry that made them (binding/type_registry.h). A field owns its converter. Descriptors
// point at each other (a field's type identifier names the descriptor of its record or
// enumeration type); those pointers are not owned and stay valid while the registry holds both
// types.
//
// Threading: a descriptor is filled on the registering thread while its builder is in use and
// never changes afterwards; from then on any thread may read it without locking.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "binding/binding_result.h"
#include "binding/property.h"
#include "binding/type_identity.h"

namespace Brox {

class BindingTypeRegistry;
class BindingFieldConverter;
struct BindingTypeDescriptor;

// Field flags (a 32-bit word).
enum BindingFieldFlags : std::uint32_t {
    // Writing a record leaves the member out when its converted value IsDefault().
    OmitIfDefault = 1u << 0,
    // Reading a record fails when the input lacks the member (or holds the empty value).
    Required = 1u << 1,
};

// One value of an enumeration.
struct BindingEnumValue {
    std::int32_t number = 0;
    std::string name;
    std::string description;
    const BindingTypeDescriptor* owner = nullptr;
};

// One field of a structure.
struct BindingFieldDescriptor {
    std::string name;                        // member name in the dynamic value
    std::uint32_t nameHash = 0;              // FNV-1a of the name
    std::string description;                 // may be empty
    const TypeIdentity* identity = nullptr;  // identity of the field's native type
    std::uint32_t offset = 0;                // byte offset inside the native record
    BindingTypeIdentifier type;  // kind, element kind and descriptor of the field's type
    // Shown by the host description in place of `type` when its kind is not None; all zero
    // unless the registration gave one. No conversion reads it.
    BindingTypeIdentifier secondType;
    std::uint32_t flags = 0;                           // BindingFieldFlags
    std::unique_ptr<BindingFieldConverter> converter;  // for the field's native type; owned
    const BindingTypeDescriptor* owner = nullptr;      // the structure the field belongs to
    // True: the field is always converted by its converter. False: by the built-in conversions
    // wherever they cover the field's type.
    bool customConversion = false;
};

// Ordering of enumeration value names: unsigned byte order, with lookups by plain text.
using BindingEnumValueMap = std::map<std::string, BindingEnumValue, std::less<>>;

// One registered structure or enumeration.
struct BindingTypeDescriptor {
    // Size of the native type in bytes; for an enumeration the width of its storage (1, 2, 4, 8).
    std::uint32_t nativeSize = 0;
    bool isEnum = false;
    std::string name;                        // the registered name
    std::uint32_t hash = 0;                  // the identity's hash
    const TypeIdentity* identity = nullptr;  // the native type's identity
    std::string nameSpace;                   // reported to the host; set by no registration
    std::string description;
    std::vector<std::string> tags;
    std::vector<BindingFieldDescriptor> fields;  // structures: in the order they were added
    BindingEnumValueMap values;                  // enumerations: ordered by name
    BindingTypeRegistry* registry = nullptr;     // the registry that owns the descriptor
};

// Converts one field's native storage to and from a dynamic value. One concrete class per
// native field type (binding/field_converter.h); one object per field, owned by the field.
// Converters hold no mutable state: one may be used from several threads at once.
class BindingFieldConverter {
public:
    // Reads `input` into the storage at `native`; failures are reported into `result` with
    // SetError. `path` names the value in messages; `descriptor` is the field type's
    // descriptor (or null); `context` is the caller's host context, handed through unchanged.
    virtual void FromProperty(BindingResult& result, void* native, const BindingProperty& input,
                              const char* path, const BindingTypeDescriptor* descriptor,
                              const BindingTypeRegistry* registry, std::uint32_t context) const = 0;
    // Clears `result`, marks it succeeded and stores the native value into it.
    virtual void ToProperty(BindingResult& result, const void* native,
                            const BindingTypeDescriptor* descriptor,
                            const BindingTypeRegistry* registry) const = 0;
    virtual ~BindingFieldConverter();

    // Stores the native value into `target`, a value that may lie inside the tree of `status`;
    // on failure reports into `status` (and `target` must then not be touched again). The
    // record walk uses this so that a converted field is built where it ends up, without a
    // separate tree and a deep copy. The default goes through ToProperty and a copy.
    virtual void WriteInto(BindingResult& status, BindingProperty& target, const void* native,
                           const BindingTypeDescriptor* descriptor,
                           const BindingTypeRegistry* registry) const;
};

}  // namespace Brox
