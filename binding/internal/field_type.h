// The compile-time machinery of the native field types (binding/field_type.h): how
// BindingFieldType classifies a type, and the traits behind BindingElementType, BindingLeafType,
// kBindingElementKind and kBindingBuiltinForm. Included at the end of binding/field_type.h;
// include that header, not this one.
//
// Compile-time only; no state.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "binding/field_type.h"
#include "binding/property.h"
#include "binding/type_identity.h"

namespace Brox {

namespace internal {

template <typename T>
struct IsStdVector : std::false_type {};
template <typename X, typename A>
struct IsStdVector<std::vector<X, A>> : std::true_type {};

template <typename T>
struct IsStringMap : std::false_type {};
template <typename X>
struct IsStringMap<std::unordered_map<std::string, X>> : std::true_type {};
template <typename X>
struct IsStringMap<std::map<std::string, X>> : std::true_type {};

template <typename T>
constexpr bool kIsIntegerField =
    std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
    !std::is_same_v<T, wchar_t> && !std::is_same_v<T, char8_t> && !std::is_same_v<T, char16_t> &&
    !std::is_same_v<T, char32_t>;

template <typename T>
constexpr BindingTypeKind IntegerKind() {
    if constexpr (std::is_signed_v<T>) {
        return sizeof(T) == 1   ? BindingTypeKind::Int8
               : sizeof(T) == 2 ? BindingTypeKind::Int16
               : sizeof(T) == 4 ? BindingTypeKind::Int32
                                : BindingTypeKind::Int64;
    } else {
        return sizeof(T) == 1   ? BindingTypeKind::UInt8
               : sizeof(T) == 2 ? BindingTypeKind::UInt16
               : sizeof(T) == 4 ? BindingTypeKind::UInt32
                                : BindingTypeKind::UInt64;
    }
}

template <typename T>
struct ExactInteger;
template <>
struct ExactInteger<std::int8_t> : std::true_type {};
template <>
struct ExactInteger<std::uint8_t> : std::true_type {};
template <>
struct ExactInteger<std::int16_t> : std::true_type {};
template <>
struct ExactInteger<std::uint16_t> : std::true_type {};
template <>
struct ExactInteger<std::int32_t> : std::true_type {};
template <>
struct ExactInteger<std::uint32_t> : std::true_type {};
template <>
struct ExactInteger<std::int64_t> : std::true_type {};
template <>
struct ExactInteger<std::uint64_t> : std::true_type {};

template <typename T, typename = void>
struct IsExactInteger : std::false_type {};
template <typename T>
struct IsExactInteger<T, std::void_t<decltype(ExactInteger<T>::value)>> : std::true_type {};

}  // namespace internal

// The classification declared in binding/field_type.h.
template <typename T>
struct BindingFieldType {
private:
    static constexpr BindingTypeKind Classify() {
        if constexpr (std::is_same_v<T, bool>) {
            return BindingTypeKind::Bool;
        } else if constexpr (internal::kIsIntegerField<T>) {
            return internal::IntegerKind<T>();
        } else if constexpr (std::is_same_v<T, float>) {
            return BindingTypeKind::Float;
        } else if constexpr (std::is_same_v<T, double>) {
            return BindingTypeKind::Double;
        } else if constexpr (std::is_same_v<T, std::string>) {
            return BindingTypeKind::String;
        } else if constexpr (std::is_same_v<T, BindingProperty>) {
            return BindingTypeKind::Object;
        } else if constexpr (std::is_same_v<T, BindingBlob>) {
            return BindingTypeKind::Blob;
        } else if constexpr (std::is_enum_v<T>) {
            return BindingTypeKind::Enum;
        } else if constexpr (internal::IsStdVector<T>::value) {
            return BindingTypeKind::Vector;
        } else if constexpr (internal::IsStringMap<T>::value) {
            return BindingTypeKind::Map;
        } else if constexpr (std::is_class_v<T>) {
            return BindingTypeKind::Struct;
        } else {
            return BindingTypeKind::None;
        }
    }

public:
    static constexpr BindingTypeKind kind = Classify();
    static_assert(kind != BindingTypeKind::None,
                  "not a native field type of the binding layer (see binding/field_type.h)");
    static_assert(kind != BindingTypeKind::Struct || std::is_default_constructible_v<T>,
                  "a registered record must be default-constructible");
};

namespace internal {

template <typename T, BindingTypeKind K>
struct ContainerParts {
    using Element = void;
    using Leaf = void;
    static constexpr BindingTypeKind elementKind = BindingTypeKind::None;
};
template <typename T>
struct ContainerParts<T, BindingTypeKind::Enum> {
    using Element = void;
    using Leaf = T;
    static constexpr BindingTypeKind elementKind = BindingTypeKind::None;
};
template <typename T>
struct ContainerParts<T, BindingTypeKind::Struct> {
    using Element = void;
    using Leaf = T;
    static constexpr BindingTypeKind elementKind = BindingTypeKind::None;
};
template <typename T>
struct ContainerParts<T, BindingTypeKind::Vector> {
    using Element = typename T::value_type;
    using Leaf = typename ContainerParts<Element>::Leaf;
    static constexpr BindingTypeKind elementKind = BindingFieldType<Element>::kind;
};
template <typename T>
struct ContainerParts<T, BindingTypeKind::Map> {
    using Element = typename T::mapped_type;
    using Leaf = typename ContainerParts<Element>::Leaf;
    static constexpr BindingTypeKind elementKind = BindingFieldType<Element>::kind;
};

constexpr bool IsScalarKind(BindingTypeKind kind) {
    return kind >= BindingTypeKind::Bool && kind <= BindingTypeKind::Blob;
}

template <typename T>
constexpr bool BuiltinForm() {
    constexpr BindingTypeKind kind = BindingFieldType<T>::kind;
    if constexpr (kind >= BindingTypeKind::Int8 && kind <= BindingTypeKind::UInt64) {
        return IsExactInteger<T>::value;
    } else if constexpr (kind == BindingTypeKind::Vector) {
        using Element = typename T::value_type;
        return std::is_same_v<T, std::vector<Element>> &&
               (!IsScalarKind(BindingFieldType<Element>::kind) || BuiltinForm<Element>());
    } else if constexpr (kind == BindingTypeKind::Map) {
        using Element = typename T::mapped_type;
        return std::is_same_v<T, std::unordered_map<std::string, Element>> &&
               (!IsScalarKind(BindingFieldType<Element>::kind) || BuiltinForm<Element>());
    } else {
        return true;
    }
}

}  // namespace internal

}  // namespace Brox
