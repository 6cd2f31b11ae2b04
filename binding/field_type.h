// Native field types of the binding layer: which native C++ types a registered field, a vector
// element or a map value may have, and the type kind (binding/type_identity.h) each one maps to.
//
//   bool                                   Bool
//   int8_t, uint8_t, ... int64_t, uint64_t Int8 ... UInt64
//   float, double                          Float, Double
//   std::string                            String
//   Brox::BindingProperty                  Object (a dynamic value held as is)
//   Brox::BindingBlob (vector of bytes)    Blob
//   an enumeration type                    Enum   (registered with RegisterEnum)
//   any other class type                   Struct (registered with RegisterStruct)
//   std::vector<X>                         Vector of X's kind (std::vector<bool> is bit-packed)
//   std::unordered_map<std::string, X>     Map of X's kind (keys are always strings)
//   std::map<std::string, X>               Map of X's kind
// X may itself be any of these. The vector of bytes is always a blob, never a vector of uint8.
//
// The "built-in native form" of a kind is the one native type that the non-template record
// walk (binding/record_conversion.cpp) assumes behind a field of that kind: the types above,
// with std::unordered_map as the map. A field whose type maps to a kind but is not that form
// (std::map, or `long long` where int64_t is `long`) is converted by its own converter.
//
// Compile-time only; no state.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "binding/property.h"
#include "binding/type_identity.h"

namespace Brox {

template <typename T>
struct BindingFieldType;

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

// The description of a native field type T:
//   kind           the type's kind
//   elementKind    vectors: the element's kind; maps: the mapped value's kind; else None
//   Element        vectors and maps: the element type; else void
//   Leaf           the registered record or enumeration type innermost in T (T itself for one,
//                  the element's Leaf for containers), or void when there is none
//   builtinForm    whether T is the built-in native form of its kind (see above)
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

template <typename T, BindingTypeKind K = BindingFieldType<T>::kind>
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

// Element type, element kind and leaf type of T (see BindingFieldType).
template <typename T>
using BindingElementType = typename internal::ContainerParts<T>::Element;
template <typename T>
using BindingLeafType = typename internal::ContainerParts<T>::Leaf;
template <typename T>
inline constexpr BindingTypeKind kBindingElementKind = internal::ContainerParts<T>::elementKind;
template <typename T>
inline constexpr bool kBindingBuiltinForm = internal::BuiltinForm<T>();

}  // namespace Brox
