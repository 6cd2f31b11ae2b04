// The template machinery of the record conversions (binding/record_conversion.h): the typed
// writing and reading walks over native field types (WriteValue, ReadValue), the out-of-line
// helpers they call, and the definitions of the public templates. Included at the end of
// binding/record_conversion.h; include that header, not this one.
//
// WriteValue builds each value in place in the target tree; ReadValue stops at the first failure
// of `result`. Both are instantiated once per native type and kept small on the stack (messages
// are formatted out of line), because a nested record walk recurses through them.
//
// Threading: no state of its own (see binding/record_conversion.h).
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "binding/binding_result.h"
#include "binding/field_type.h"
#include "binding/property.h"
#include "binding/record_conversion.h"
#include "binding/scalar_conversion.h"
#include "binding/type_descriptor.h"
#include "binding/type_registry.h"

namespace Brox {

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
            using Element = typename T::value_type;
            const Element& value = element;  // std::vector<bool> yields a proxy
            status.IfSucceeded([&] {
                WriteValue<Element>(status, target.AppendElement(), value, leaf, registry);
            });
        }
    } else if constexpr (kind == BindingTypeKind::Map) {
        target.Clear();
        target.MakeStructure();
        for (const auto& entry : native) {  // a pair: a lambda captures no structured binding
            status.IfSucceeded([&] {
                WriteValue<typename T::mapped_type>(status,
                                                    target.Member(std::string_view(entry.first)),
                                                    entry.second, leaf, registry);
            });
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
        result.IfSucceeded([&] {
            if (input.IsEmpty()) {
                ReportRequired(result, path);
                return;
            }
            RecordFromProperty(registry, result, &native, input, path, leaf, context);
        });
    } else if constexpr (kind == BindingTypeKind::Vector) {
        using Element = typename T::value_type;
        result.IfSucceeded([&] {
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
                    ReadValue<Element>(result, native[i], elements[i], path, leaf, registry,
                                       context);
                }
            }
        });
    } else if constexpr (kind == BindingTypeKind::Map) {
        result.IfSucceeded([&] {
            native.clear();
            if (input.Kind() != BindingPropertyKind::Structure) {
                ReportMapNotStructure(result, path);
                return;
            }
            for (const BindingMember& member : input.Members()) {
                if (!member.second.IsEmpty()) {
                    result.IfSucceeded([&] {
                        auto slot = native.try_emplace(std::string(member.first.View())).first;
                        ReadValue<typename T::mapped_type>(result, slot->second, member.second,
                                                           path, leaf, registry, context);
                    });
                }
            }
        });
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
[[nodiscard]] bool RecordToProperty(const BindingTypeRegistry& registry,
                                    BindingProperty& destination, const T& record) {
    static_assert(BindingFieldType<T>::kind == BindingTypeKind::Struct, "a registered record");
    const BindingTypeDescriptor* descriptor = registry.FindType(StaticType::Identity<T>());
    if (descriptor == nullptr) {
        return false;
    }
    BindingResult converted;
    RecordToProperty(&registry, converted, &record, descriptor);
    const bool succeeded = converted.Succeeded();
    if (succeeded) {
        destination = std::move(converted.Value());
    }
    return succeeded;
}

// ---- vectors and maps ------------------------------------------------------------------------

template <typename X>
void VectorToProperty(BindingResult& result, const std::vector<X>& native,
                      const BindingTypeRegistry* registry, const BindingTypeDescriptor* leaf) {
    ValueToProperty(result, native, registry, leaf);
}
template <typename X>
void VectorFromProperty(BindingResult& result, std::vector<X>& native, const BindingProperty& input,
                        const char* path, const BindingTypeRegistry* registry,
                        std::uint32_t context, const BindingTypeDescriptor* leaf) {
    ValueFromProperty(result, native, input, path, registry, context, leaf);
}
template <typename Map>
void MapToProperty(BindingResult& result, const Map& native, const BindingTypeRegistry* registry,
                   const BindingTypeDescriptor* leaf) {
    static_assert(BindingFieldType<Map>::kind == BindingTypeKind::Map, "a map of strings");
    ValueToProperty(result, native, registry, leaf);
}
template <typename Map>
void MapFromProperty(BindingResult& result, Map& native, const BindingProperty& input,
                     const char* path, const BindingTypeRegistry* registry, std::uint32_t context,
                     const BindingTypeDescriptor* leaf) {
    static_assert(BindingFieldType<Map>::kind == BindingTypeKind::Map, "a map of strings");
    ValueFromProperty(result, native, input, path, registry, context, leaf);
}

}  // namespace Brox
