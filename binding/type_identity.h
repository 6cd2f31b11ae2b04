// Type identity: the run-time name of every native type that takes part in the binding layer,
// and the vocabulary of type kinds.
//
// A type's identity is a 32-bit hash of the compiler's own decorated signature of the
// `StaticType::HashCode<T>` instantiation (`__PRETTY_FUNCTION__` with GCC and Clang,
// `__FUNCSIG__` with MSVC), hashed with FNV-1a (binding/fnv1a.h) at compile time. The text spells
// out T, so every distinct type (references and const-qualified forms included) gets its own hash.
// The exact text depends on the toolchain; hashes are an in-process device and never leave the
// process. Across the plugin boundary types are named by their registered names instead.
//
//   std::uint32_t h = StaticType::HashCode<MyRecord>();        // the same value on every call
//   const TypeIdentity* id = StaticType::Identity<MyRecord>();  // the same pointer on every call
//   id->hash == h;  id->name  // "#" and eight upper-case hex digits, e.g. "#0000ABCD"
//
// A type may declare a diagnostic name with BROX_DECLARE_TYPE_NAME(T) (at global scope); its
// name is then the signature text of `StaticType::Name<T>` itself. Every other type gets the
// generated name "#%08X" of its hash, written into the record's own buffer (no allocation).
//
// Ownership and threading: each `TypeIdentity` record is a function-local static of
// `StaticType::Identity<T>`, filled once under the language's thread-safe one-time
// initialisation (constant-initialised where the compiler allows) and never freed. Its address is
// stable; records may be read from any thread.
#pragma once

#include <cstdint>
#include <type_traits>

#include "binding/fnv1a.h"

#if defined(_MSC_VER) && !defined(__clang__)
#define BROX_FUNCTION_SIGNATURE __FUNCSIG__
#else
#define BROX_FUNCTION_SIGNATURE __PRETTY_FUNCTION__
#endif

namespace StaticType {

// One record per native type, created once and never freed.
struct TypeIdentity {
    // Length of the generated name "#XXXXXXXX" with its NUL.
    static constexpr int kNameBufferSize = 10;

    std::uint32_t hash;                // StaticType::HashCode<T>
    const char* name;                  // StaticType::Name<T>; NUL-terminated, never null
    char nameBuffer[kNameBufferSize];  // the generated name when the type declares none

    // Fills the record: `declaredName` when not null, else the generated name of `hash`.
    constexpr TypeIdentity(std::uint32_t typeHash, const char* declaredName) noexcept
        : hash(typeHash), name(declaredName), nameBuffer{} {
        if (name == nullptr) {
            constexpr char kDigits[] = "0123456789ABCDEF";
            nameBuffer[0] = '#';
            for (int i = 0; i < 8; ++i) {
                nameBuffer[1 + i] = kDigits[(typeHash >> (28 - 4 * i)) & 0xFu];
            }
            nameBuffer[9] = '\0';
            name = nameBuffer;
        }
    }
    // The record's address is its identity and its name may point into itself: no copies.
    TypeIdentity(const TypeIdentity&) = delete;
    TypeIdentity& operator=(const TypeIdentity&) = delete;
};

// Specialised to std::true_type by BROX_DECLARE_TYPE_NAME for the types that declare a
// diagnostic name.
template <typename T>
struct DeclaresName : std::false_type {};

// The type's hash: FNV-1a of this instantiation's decorated signature. The constexpr local
// makes the compiler fold it at compile time in every build, unoptimised ones included.
template <typename T>
constexpr std::uint32_t HashCode() noexcept {
    constexpr std::uint32_t hash = Brox::Fnv1a(BROX_FUNCTION_SIGNATURE);
    return hash;
}

template <typename T>
const TypeIdentity* Identity() noexcept;

// The type's diagnostic name: the signature text of this instantiation for a type that declares
// a name, otherwise the generated name kept in the type's identity record.
template <typename T>
const char* Name() noexcept {
    if constexpr (DeclaresName<T>::value) {
        return BROX_FUNCTION_SIGNATURE;
    } else {
        return Identity<T>()->name;
    }
}

namespace internal {
template <typename T>
constexpr const char* DeclaredName() noexcept {
    if constexpr (DeclaresName<T>::value) {
        return Name<T>();
    } else {
        return nullptr;
    }
}
}  // namespace internal

// The type's identity record, built on the first call; the same pointer on every call.
// `Identity<void>()` is the identity of no native type.
template <typename T>
const TypeIdentity* Identity() noexcept {
    static const TypeIdentity record(HashCode<T>(), internal::DeclaredName<T>());
    return &record;
}

}  // namespace StaticType

// Declares that `T` carries a diagnostic name (its name becomes the signature text of
// StaticType::Name<T>). Use at global scope, once per type, before the first use of its name.
#define BROX_DECLARE_TYPE_NAME(...) \
    template <>                     \
    struct StaticType::DeclaresName<__VA_ARGS__> : std::true_type {}

// The dynamic value carries a diagnostic name. Declared here, beside the trait, so that every
// translation unit that can name its identity sees the same declaration.
namespace Brox {
class BindingProperty;  // binding/property.h
}  // namespace Brox
BROX_DECLARE_TYPE_NAME(Brox::BindingProperty);

namespace Brox {

using StaticType::TypeIdentity;

// The kind of a native type, a 32-bit number. Names: BindingTypeKindName.
enum class BindingTypeKind : std::uint32_t {
    None = 0,       // ""
    Bool = 1,       // "bool"
    Int8 = 2,       // "int8"
    UInt8 = 3,      // "uint8"
    Int16 = 4,      // "int16"
    UInt16 = 5,     // "uint16"
    Int32 = 6,      // "int32"
    UInt32 = 7,     // "uint32"
    Int64 = 8,      // "int64"
    UInt64 = 9,     // "uint64"
    Float = 10,     // "float": 32-bit floating point
    Double = 11,    // "double": 64-bit floating point
    String = 12,    // "string"
    Object = 13,    // "object": a Brox::BindingProperty held as is
    Blob = 14,      // "blob": vector of bytes
    Vector = 15,    // "vector": vector of elements of one kind
    Enum = 16,      // "enum": registered enumeration (1, 2, 4 or 8 bytes natively)
    Struct = 17,    // "struct": registered structure
    Callback = 18,  // "callback": converted only by the field's own converter
    Map = 19,       // "map": text keys to values of one kind
};

// One more than the highest defined kind (19, "map").
inline constexpr std::uint32_t kBindingTypeKindCount = 20;

// The kind's name ("bool" … "map"); the empty text for 0 and for any value outside 1..19.
const char* BindingTypeKindName(BindingTypeKind kind) noexcept;

struct BindingTypeDescriptor;  // binding/type_descriptor.h

// What a field, a function argument or a vector/map element is (three 32-bit words on the
// target). Examples: int32 {Int32, None, null}; vector of strings {Vector, String, null};
// vector of records {Vector, Struct, element's descriptor}; record {Struct, None, descriptor}.
struct BindingTypeIdentifier {
    BindingTypeKind kind = BindingTypeKind::None;
    // Vector: the element kind; map: the kind of the mapped values (keys are strings); else None.
    BindingTypeKind elementKind = BindingTypeKind::None;
    // Struct and enum: the type's descriptor; vector and map of structures or enumerations: the
    // element type's descriptor; otherwise null. Owned by the registry.
    const BindingTypeDescriptor* descriptor = nullptr;

    friend constexpr bool operator==(const BindingTypeIdentifier&,
                                     const BindingTypeIdentifier&) = default;
};

static_assert(sizeof(void*) != 4 || sizeof(BindingTypeIdentifier) == 12,
              "three 32-bit words with 4-byte pointers");

}  // namespace Brox
