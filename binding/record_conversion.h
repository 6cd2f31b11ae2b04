// Record, enumeration, vector and map conversion: native records and containers to dynamic
// values (writing) and dynamic values back into them (reading), by walking the registered type
// descriptors (binding/type_descriptor.h) and calling the scalar conversions at the leaves.
//
//   Brox::BindingResult out;
//   Brox::RecordToProperty(&registry, out, &notice, registry.FindType("Notice"));
//   Brox::BindingResult in;
//   Brox::RecordFromProperty(&registry, in, &notice, body, "<value>", descriptor, hostContext);
//   if (!in.Succeeded()) { log(in.ErrorMessage()); }
//
//   // Any native field type (binding/field_type.h), descriptors found by identity:
//   Brox::ValueToProperty(out, std::vector<Notice>{...}, &registry);
//   Brox::ValueFromProperty(in, notices, body, "<value>", &registry);
//
// Rules:
//   - Writing is total for registered types: it fails only for a record without descriptor.
//     The members of a written structure come out in name order, whatever the field order.
//     A field flagged OmitIfDefault is left out when its converted value IsDefault().
//   - Reading ignores members that are not fields and leaves a field untouched when its member
//     is absent or empty (unless the field is Required: then it fails). It is strict about what
//     it reads: the first failure stops the walk and is the message reported; what was written
//     before stays, and the failing field receives its type's zero value.
//   - Paths: every reading conversion prints its path as '%1'. A record passes each field's own
//     name as the path of that field (the innermost name, not a chain); vectors and maps pass
//     their path on to every element unchanged. Top-level callers pass "<value>" or "<result>".
//   - A reading conversion given a result that has already failed does nothing (scalars return
//     their zero value, which the caller stores), so the first failure is the one reported.
//   - Nesting: one walk converts records nested at most kMaxRecordNesting deep. Only a record
//     type that contains itself (through a vector or map) nests deeper, and then the input
//     decides how deep; a deeper record fails with the nesting message instead of exhausting
//     the stack. Each level costs the walk only a small frame (leaf fields and messages are
//     handled out of line): a chain at the limit, through a vector or a map of records, needs
//     under 100 KiB of stack in the plain builds and under 450 KiB with the sanitizers, so the
//     limit holds on a thread with a 1 MiB stack.
//   - Fields: each field with custom conversion false is converted by the built-in conversions
//     when they cover its type (scalars, enumerations, records, and vectors and maps of scalar
//     kinds; on reading, blobs are not covered); every other field goes to its converter.
//
// Memory: writing builds each converted field where it ends up in the result's tree (no
// separate tree per field, no deep copy), except for OmitIfDefault fields.
//
// Threading: no state of its own. The registry is only read (FindType, EnumValueName); a tree
// is used by one thread at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "binding/binding_result.h"
#include "binding/field_type.h"
#include "binding/property.h"
#include "binding/type_descriptor.h"
#include "binding/type_registry.h"

namespace Brox {

// Records nested inside one another that one conversion walks at most: 256. A JSON document
// (at most 512 levels) carries no deeper chain of records, since a record that contains itself
// does so through a vector or a map, two levels per record.
inline constexpr std::uint32_t kMaxRecordNesting = 256;

// ---- records ---------------------------------------------------------------------------------

// Clears `result`, marks it succeeded and writes the record at `record` into it as a structure.
// A null descriptor fails with "Couldn't convert native value because it's an unregistered
// structure.".
void RecordToProperty(const BindingTypeRegistry* registry, BindingResult& result,
                      const void* record, const BindingTypeDescriptor* descriptor);

// Reads `input` into the record at `record`. `context` is handed to field converters unchanged.
void RecordFromProperty(const BindingTypeRegistry* registry, BindingResult& result, void* record,
                        const BindingProperty& input, const char* path,
                        const BindingTypeDescriptor* descriptor, std::uint32_t context);

// Typed form: finds T's descriptor by identity; without one returns false and leaves
// `destination` alone; otherwise converts into a fresh result and, when that succeeded, moves
// it into `destination`. Returns whether it succeeded.
template <typename T>
[[nodiscard]] bool RecordToProperty(const BindingTypeRegistry& registry,
                                    BindingProperty& destination, const T& record);

// ---- enumerations ----------------------------------------------------------------------------

// Clears `result`, marks it succeeded and stores the enumeration at `native` (read in the
// descriptor's native size: 1, 2 or 4 bytes sign-extended, of 8 bytes the low 32 bits) as an
// enum value of the descriptor's identity.
void EnumToProperty(BindingResult& result, const void* native,
                    const BindingTypeDescriptor* descriptor);

// Reads an enumeration number from `input` (number, name, numeric text or enum value); 0 on
// failure or when `result` has already failed.
std::int32_t ToEnum(BindingResult& result, const BindingProperty& input, const char* path,
                    const BindingTypeDescriptor* descriptor);

// ---- any native field type --------------------------------------------------------------------

// Clears `result`, marks it succeeded and writes `native` into it. `leaf` is the descriptor of
// the record or enumeration type innermost in T; when null it is found by identity.
template <typename T>
void ValueToProperty(BindingResult& result, const T& native, const BindingTypeRegistry* registry,
                     const BindingTypeDescriptor* leaf = nullptr);

// Reads `input` into `native` (for a record or enumeration, the empty input is "A value for
// '%1' is required."). `leaf` as for ValueToProperty.
template <typename T>
void ValueFromProperty(BindingResult& result, T& native, const BindingProperty& input,
                       const char* path, const BindingTypeRegistry* registry,
                       std::uint32_t context = 0, const BindingTypeDescriptor* leaf = nullptr);

// Vectors and maps, named for readability; the same as ValueToProperty / ValueFromProperty.
template <typename X>
void VectorToProperty(BindingResult& result, const std::vector<X>& native,
                      const BindingTypeRegistry* registry,
                      const BindingTypeDescriptor* leaf = nullptr);
template <typename X>
void VectorFromProperty(BindingResult& result, std::vector<X>& native, const BindingProperty& input,
                        const char* path, const BindingTypeRegistry* registry,
                        std::uint32_t context = 0, const BindingTypeDescriptor* leaf = nullptr);
// Map is a map of strings (binding/field_type.h).
template <typename Map>
void MapToProperty(BindingResult& result, const Map& native, const BindingTypeRegistry* registry,
                   const BindingTypeDescriptor* leaf = nullptr);
template <typename Map>
void MapFromProperty(BindingResult& result, Map& native, const BindingProperty& input,
                     const char* path, const BindingTypeRegistry* registry,
                     std::uint32_t context = 0, const BindingTypeDescriptor* leaf = nullptr);

}  // namespace Brox

// The templates' definitions and the record walk's internals.
#include "binding/internal/record_conversion.h"
