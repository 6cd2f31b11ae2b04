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
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "binding/binding_result.h"
#include "binding/field_type.h"
#include "binding/property.h"
#include "binding/record_conversion_messages.h"
#include "binding/scalar_conversion.h"
#include "binding/type_descriptor.h"
#include "binding/type_registry.h"
#include "core/formatting/format.h"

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
bool RecordToProperty(const BindingTypeRegistry& registry, BindingProperty& destination,
                      const T& record);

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
                      const BindingTypeDescriptor* leaf = nullptr) {
    ValueToProperty(result, native, registry, leaf);
}
template <typename X>
void VectorFromProperty(BindingResult& result, std::vector<X>& native, const BindingProperty& input,
                        const char* path, const BindingTypeRegistry* registry,
                        std::uint32_t context = 0, const BindingTypeDescriptor* leaf = nullptr) {
    ValueFromProperty(result, native, input, path, registry, context, leaf);
}
template <typename Map>
void MapToProperty(BindingResult& result, const Map& native, const BindingTypeRegistry* registry,
                   const BindingTypeDescriptor* leaf = nullptr) {
    static_assert(BindingFieldType<Map>::kind == BindingTypeKind::Map, "a map of strings");
    ValueToProperty(result, native, registry, leaf);
}
template <typename Map>
void MapFromProperty(BindingResult& result, Map& native, const BindingProperty& input,
                     const char* path, const BindingTypeRegistry* registry,
                     std::uint32_t context = 0, const BindingTypeDescriptor* leaf = nullptr) {
    static_assert(BindingFieldType<Map>::kind == BindingTypeKind::Map, "a map of strings");
    ValueFromProperty(result, native, input, path, registry, context, leaf);
}

// ---- implementation ---------------------------------------------------------------------------

namespace internal {

// Writes the record at `record` into `target` (which may lie in the tree of `status`); a
// failure goes into `status`, after which `target` must not be touched.
void WriteRecord(BindingResult& status, BindingProperty& target, const void* record,
                 const BindingTypeDescriptor* descriptor, const BindingTypeRegistry* registry);
// The enumeration number stored at `native` in `size` bytes (sign-extended; of 8 bytes the low
// 32 bits), and its store (8 bytes receive it sign-extended). Sizes other than 1, 2, 4 and 8
// are treated as the largest of those not above them, so storage is never overrun.
std::int32_t LoadEnumNumber(const void* native, std::uint32_t size) noexcept;
void StoreEnumNumber(void* native, std::uint32_t size, std::int32_t number) noexcept;
// The messages of the container conversions (formatted out of line, so that the templates
// instantiated for each native type stay small on the stack): "A value for '%1' is required.",
// the vector-not-a-collection and the map-not-a-structure messages.
void ReportRequired(BindingResult& result, const char* path);
void ReportVectorNotCollection(BindingResult& result, const char* path);
void ReportMapNotStructure(BindingResult& result, const char* path);

template <typename T>
const BindingTypeDescriptor* FindLeaf(const BindingTypeRegistry* registry) {
    using Leaf = BindingLeafType<T>;
    if constexpr (std::is_void_v<Leaf>) {
        return nullptr;
    } else {
        return registry == nullptr ? nullptr : registry->FindType(StaticType::Identity<Leaf>());
    }
}

template <typename T>
void WriteValue(BindingResult& status, BindingProperty& target, const T& native,
                const BindingTypeDescriptor* leaf, const BindingTypeRegistry* registry) {
    constexpr BindingTypeKind kind = BindingFieldType<T>::kind;
    if constexpr (kind == BindingTypeKind::Bool) {
        target.SetBool(native);
    } else if constexpr (kind >= BindingTypeKind::Int8 && kind <= BindingTypeKind::UInt64) {
        if constexpr (std::is_signed_v<T>) {
            target.SetSigned(static_cast<std::int64_t>(native));
        } else {
            target.SetUnsigned(static_cast<std::uint64_t>(native));
        }
    } else if constexpr (kind == BindingTypeKind::Float || kind == BindingTypeKind::Double) {
        target.SetFloat(static_cast<double>(native));
    } else if constexpr (kind == BindingTypeKind::String) {
        target.SetString(std::string_view(native));
    } else if constexpr (kind == BindingTypeKind::Object) {
        target = native;
    } else if constexpr (kind == BindingTypeKind::Blob) {
        target.SetBlob(native);
    } else if constexpr (kind == BindingTypeKind::Enum) {
        target.SetEnum(LoadEnumNumber(&native, sizeof(T)),
                       leaf != nullptr ? leaf->identity : StaticType::Identity<T>());
    } else if constexpr (kind == BindingTypeKind::Struct) {
        WriteRecord(status, target, &native, leaf, registry);
    } else if constexpr (kind == BindingTypeKind::Vector) {
        target.Clear();
        target.MakeCollection();
        target.Reserve(native.size());
        for (const auto& element : native) {
            if (!status.Succeeded()) {
                return;
            }
            using Element = typename T::value_type;
            const Element& value = element;  // std::vector<bool> yields a proxy
            WriteValue<Element>(status, target.AppendElement(), value, leaf, registry);
        }
    } else if constexpr (kind == BindingTypeKind::Map) {
        target.Clear();
        target.MakeStructure();
        for (const auto& [key, value] : native) {
            if (!status.Succeeded()) {
                return;
            }
            WriteValue<typename T::mapped_type>(status, target.Member(std::string_view(key)), value,
                                                leaf, registry);
        }
    }
}

template <typename T>
void ReadValue(BindingResult& result, T& native, const BindingProperty& input, const char* path,
               const BindingTypeDescriptor* leaf, const BindingTypeRegistry* registry,
               std::uint32_t context) {
    constexpr BindingTypeKind kind = BindingFieldType<T>::kind;
    if constexpr (kind == BindingTypeKind::Bool) {
        native = ToBool(result, input, path);
    } else if constexpr (kind >= BindingTypeKind::Int8 && kind <= BindingTypeKind::UInt64) {
        const char* typeName = BindingTypeKindName(kind);
        if constexpr (std::is_signed_v<T>) {
            native = static_cast<T>(ToSigned(result, input, path, std::numeric_limits<T>::min(),
                                             std::numeric_limits<T>::max(), typeName));
        } else {
            native = static_cast<T>(
                ToUnsigned(result, input, path, std::numeric_limits<T>::max(), typeName));
        }
    } else if constexpr (kind == BindingTypeKind::Float || kind == BindingTypeKind::Double) {
        native =
            static_cast<T>(ToFloating(result, input, path, -std::numeric_limits<T>::max(),
                                      std::numeric_limits<T>::max(), BindingTypeKindName(kind)));
    } else if constexpr (kind == BindingTypeKind::String) {
        native = ToText(result, input, path, registry);
    } else if constexpr (kind == BindingTypeKind::Object) {
        ToObject(result, input, native);
    } else if constexpr (kind == BindingTypeKind::Blob) {
        native = ToBlob(result, input, path);
    } else if constexpr (kind == BindingTypeKind::Enum) {
        StoreEnumNumber(&native, sizeof(T), ToEnum(result, input, path, leaf));
    } else if constexpr (kind == BindingTypeKind::Struct) {
        if (!result.Succeeded()) {
            return;
        }
        if (input.IsEmpty()) {
            ReportRequired(result, path);
            return;
        }
        RecordFromProperty(registry, result, &native, input, path, leaf, context);
    } else if constexpr (kind == BindingTypeKind::Vector) {
        using Element = typename T::value_type;
        if (!result.Succeeded()) {
            return;
        }
        native.clear();
        if (input.Kind() != BindingPropertyKind::Collection) {
            if (std::is_same_v<Element, bool> && input.IsEmpty()) {
                ReportRequired(result, path);
            } else {
                ReportVectorNotCollection(result, path);
            }
            return;
        }
        const auto elements = input.Elements();
        native.resize(elements.size());
        for (std::size_t i = 0; i < elements.size() && result.Succeeded(); ++i) {
            if (elements[i].IsEmpty()) {
                continue;
            }
            if constexpr (std::is_same_v<Element, bool>) {
                bool value = false;
                ReadValue<bool>(result, value, elements[i], path, leaf, registry, context);
                native[i] = value;
            } else {
                ReadValue<Element>(result, native[i], elements[i], path, leaf, registry, context);
            }
        }
    } else if constexpr (kind == BindingTypeKind::Map) {
        if (!result.Succeeded()) {
            return;
        }
        native.clear();
        if (input.Kind() != BindingPropertyKind::Structure) {
            ReportMapNotStructure(result, path);
            return;
        }
        for (const auto& [name, value] : input.Members()) {
            if (!result.Succeeded()) {
                return;
            }
            if (value.IsEmpty()) {
                continue;
            }
            auto slot = native.try_emplace(std::string(name.View())).first;
            ReadValue<typename T::mapped_type>(result, slot->second, value, path, leaf, registry,
                                               context);
        }
    }
}

}  // namespace internal

template <typename T>
void ValueToProperty(BindingResult& result, const T& native, const BindingTypeRegistry* registry,
                     const BindingTypeDescriptor* leaf) {
    result.Reset();
    if (leaf == nullptr) {
        leaf = internal::FindLeaf<T>(registry);
    }
    internal::WriteValue<T>(result, result.Value(), native, leaf, registry);
}

template <typename T>
void ValueFromProperty(BindingResult& result, T& native, const BindingProperty& input,
                       const char* path, const BindingTypeRegistry* registry, std::uint32_t context,
                       const BindingTypeDescriptor* leaf) {
    if (leaf == nullptr) {
        leaf = internal::FindLeaf<T>(registry);
    }
    internal::ReadValue<T>(result, native, input, path, leaf, registry, context);
}

template <typename T>
bool RecordToProperty(const BindingTypeRegistry& registry, BindingProperty& destination,
                      const T& record) {
    static_assert(BindingFieldType<T>::kind == BindingTypeKind::Struct, "a registered record");
    const BindingTypeDescriptor* descriptor = registry.FindType(StaticType::Identity<T>());
    if (descriptor == nullptr) {
        return false;
    }
    BindingResult converted;
    RecordToProperty(&registry, converted, &record, descriptor);
    if (!converted.Succeeded()) {
        return false;
    }
    destination = std::move(converted.Value());
    return true;
}

}  // namespace Brox
