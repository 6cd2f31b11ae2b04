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

#include "binding/property.h"
#include "binding/type_identity.h"

namespace Brox {

// The description of a native field type T: BindingFieldType<T>::kind is its kind. A type that is
// not a native field type, or a record type that is not default-constructible, does not compile.
template <typename T>
struct BindingFieldType;

// Defined in binding/internal/field_type.h.
namespace internal {
template <typename T, BindingTypeKind K = BindingFieldType<T>::kind>
struct ContainerParts;
template <typename T>
constexpr bool BuiltinForm();
}  // namespace internal

// The parts of a native field type T:
//   BindingElementType<T>   vectors and maps: the element (mapped value) type; else void
//   kBindingElementKind<T>  vectors and maps: the element's kind; else None
//   BindingLeafType<T>      the registered record or enumeration type innermost in T (T itself
//                           for one, the element's leaf for containers), or void when there is
//                           none
//   kBindingBuiltinForm<T>  whether T is the built-in native form of its kind (see above)
template <typename T>
using BindingElementType = typename internal::ContainerParts<T>::Element;
template <typename T>
using BindingLeafType = typename internal::ContainerParts<T>::Leaf;
template <typename T>
inline constexpr BindingTypeKind kBindingElementKind = internal::ContainerParts<T>::elementKind;
template <typename T>
inline constexpr bool kBindingBuiltinForm = internal::BuiltinForm<T>();

}  // namespace Brox

// BindingFieldType's classification and the traits behind the aliases above.
#include "binding/internal/field_type.h"
