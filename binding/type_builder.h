// Registration of structures and enumerations: the builders that RegisterType, RegisterStruct
// and RegisterEnum return (binding/type_registry.h), through which a new type's fields or
// values, description and tags are added.
//
//   registry.RegisterEnum<Reason>("Reason")
//       .AddValue("Invalid", Reason::Invalid)
//       .AddValue("Banned", Reason::Banned, "The player was banned")
//       .SetDescription("Why a notice was sent.")
//       .AddTag("Plugins");
//   registry.RegisterStruct<Notice>("Notice")
//       .AddField(&Notice::reason, "reason")
//       .AddField(&Notice::countdown, "countdown", "Seconds left", Brox::OmitIfDefault)
//       .AddTags({"Plugins", "Plugin ovq-be-example"});
//
// A field is added from a member pointer: its offset, type identifier, identity and converter
// all follow from the member's type (binding/field_type.h), so they cannot disagree with it.
// The descriptor of a record or enumeration field type (and of the elements of a vector or map
// of them) is looked up by identity when the field is added, so register the types a record
// uses before the record; a field whose type is not registered yet keeps a null descriptor and
// fails to convert with the "unregistered structure" messages.
//
// When the name was registered before, the builder reports `existed` and every operation does
// nothing: the first registration stands.
//
// Ownership: a builder borrows the registry and the descriptor; keep it only while describing
// the new type. Threading: use on the registering thread; the descriptor is read without
// locking once registration is over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "binding/field_converter.h"
#include "binding/field_type.h"
#include "binding/fnv1a.h"
#include "binding/type_descriptor.h"
#include "binding/type_registry.h"

namespace Brox {

// The type identifier that a field of native type F gets in `registry` (descriptors of record
// and enumeration types, and of the elements of vectors and maps of them, looked up now).
template <typename F>
BindingTypeIdentifier BindingTypeIdentifierOf(const BindingTypeRegistry& registry) {
    BindingTypeIdentifier type;
    type.kind = BindingFieldType<F>::kind;
    type.elementKind = kBindingElementKind<F>;
    if constexpr (BindingFieldType<F>::kind == BindingTypeKind::Struct ||
                  BindingFieldType<F>::kind == BindingTypeKind::Enum) {
        type.descriptor = registry.FindType(StaticType::Identity<F>());
    } else if constexpr (kBindingElementKind<F> == BindingTypeKind::Struct ||
                         kBindingElementKind<F> == BindingTypeKind::Enum) {
        type.descriptor = registry.FindType(StaticType::Identity<BindingElementType<F>>());
    }
    return type;
}

// The untyped builder: operations of any registered type.
class BindingTypeBuilder {
public:
    BindingTypeBuilder(BindingTypeRegistry* owner, BindingTypeDescriptor* type,
                       bool alreadyRegistered) noexcept
        : registry(owner), descriptor(type), existed(alreadyRegistered) {}

    // Adds a field of native type F at `offset` (prefer the member-pointer form of
    // BindingStructBuilder, which cannot get the offset wrong). `secondType` is kept only when
    // its kind is not None.
    template <typename F>
    BindingTypeBuilder& AddField(std::string_view name, std::uint32_t offset,
                                 std::string_view description = {}, std::uint32_t flags = 0,
                                 BindingTypeIdentifier secondType = {}) {
        if (existed) {
            return *this;
        }
        BindingFieldDescriptor field;
        field.name.assign(name);
        field.nameHash = Fnv1a(name);
        field.description.assign(description);
        field.identity = StaticType::Identity<F>();
        field.offset = offset;
        field.type = BindingTypeIdentifierOf<F>(*registry);
        if (secondType.kind != BindingTypeKind::None) {
            field.secondType = secondType;
        }
        field.flags = flags;
        field.converter =
            std::make_unique<BindingTypedFieldConverter<F>>(internal::FindLeaf<F>(registry));
        // A field whose type is not the built-in native form of its kind (a std::map, or an
        // integer type of another name) is always converted by its own converter.
        field.customConversion = !kBindingBuiltinForm<F>;
        return AddField(std::move(field));
    }

    // Adds a field described by the caller (type, identity and converter filled in); the owner
    // is set here. For converters of the caller's own.
    BindingTypeBuilder& AddField(BindingFieldDescriptor field);

    // Adds an enumeration value, or updates number and description of the value `name`.
    BindingTypeBuilder& AddValue(std::string_view name, std::int32_t number,
                                 std::string_view description = {});
    BindingTypeBuilder& SetDescription(std::string_view description);
    // Appends one tag; an empty text is ignored.
    BindingTypeBuilder& AddTag(std::string_view tag);
    // Appends every tag of the list.
    BindingTypeBuilder& AddTags(std::initializer_list<std::string_view> tags);
    template <typename Range>
    BindingTypeBuilder& AddTags(const Range& tags) {
        if (!existed) {
            for (const auto& tag : tags) {
                descriptor->tags.emplace_back(std::string_view(tag));
            }
        }
        return *this;
    }

    BindingTypeRegistry* registry;      // the registry the type lives in
    BindingTypeDescriptor* descriptor;  // the type's descriptor (the earlier one when `existed`)
    bool existed;                       // true when the name was registered before
};

// The builder of a registered structure T.
template <typename T>
class BindingStructBuilder : public BindingTypeBuilder {
public:
    explicit BindingStructBuilder(BindingTypeBuilder builder) noexcept
        : BindingTypeBuilder(builder) {}

    // Adds the field `member` of T (a member of T or of one of its bases) under `name`.
    template <typename M, typename C>
    BindingStructBuilder& AddField(M C::*member, std::string_view name,
                                   std::string_view description = {}, std::uint32_t flags = 0,
                                   BindingTypeIdentifier secondType = {}) {
        static_assert(std::is_same_v<C, T> || std::is_base_of_v<C, T>,
                      "the member must belong to the registered record");
        static_assert(!std::is_function_v<M>, "a data member");
        if (existed) {
            return *this;
        }
        const M T::*field = member;
        // The offset is measured on a real object, so it is right for any layout.
        const T probe{};
        const auto offset =
            static_cast<std::uint32_t>(reinterpret_cast<const unsigned char*>(&(probe.*field)) -
                                       reinterpret_cast<const unsigned char*>(&probe));
        BindingTypeBuilder::AddField<std::remove_cv_t<M>>(name, offset, description, flags,
                                                          secondType);
        return *this;
    }
    // A field described by the caller (see BindingTypeBuilder).
    BindingStructBuilder& AddField(BindingFieldDescriptor field) {
        BindingTypeBuilder::AddField(std::move(field));
        return *this;
    }

    BindingStructBuilder& SetDescription(std::string_view text) {
        BindingTypeBuilder::SetDescription(text);
        return *this;
    }
    BindingStructBuilder& AddTag(std::string_view tag) {
        BindingTypeBuilder::AddTag(tag);
        return *this;
    }
    BindingStructBuilder& AddTags(std::initializer_list<std::string_view> tags) {
        BindingTypeBuilder::AddTags(tags);
        return *this;
    }
    template <typename Range>
    BindingStructBuilder& AddTags(const Range& tags) {
        BindingTypeBuilder::AddTags(tags);
        return *this;
    }
};

// The builder of a registered enumeration E.
template <typename E>
class BindingEnumBuilder : public BindingTypeBuilder {
public:
    explicit BindingEnumBuilder(BindingTypeBuilder builder) noexcept
        : BindingTypeBuilder(builder) {}

    // Adds the value `value` under `name`. Its number is read from the value's storage the way
    // the conversions read a native enumeration (sign-extended from its width; of 8-byte
    // enumerations the low 32 bits), so that a written value is always one the enumeration
    // declares: 200 of an unsigned 8-bit enumeration is declared, written and read as -56.
    BindingEnumBuilder& AddValue(std::string_view name, E value,
                                 std::string_view description = {}) {
        BindingTypeBuilder::AddValue(name, internal::LoadEnumNumber(&value, sizeof(E)),
                                     description);
        return *this;
    }
    BindingEnumBuilder& SetDescription(std::string_view text) {
        BindingTypeBuilder::SetDescription(text);
        return *this;
    }
    BindingEnumBuilder& AddTag(std::string_view tag) {
        BindingTypeBuilder::AddTag(tag);
        return *this;
    }
    BindingEnumBuilder& AddTags(std::initializer_list<std::string_view> tags) {
        BindingTypeBuilder::AddTags(tags);
        return *this;
    }
    template <typename Range>
    BindingEnumBuilder& AddTags(const Range& tags) {
        BindingTypeBuilder::AddTags(tags);
        return *this;
    }
};

template <typename T>
BindingStructBuilder<T> BindingTypeRegistry::RegisterStruct(std::string_view name) {
    static_assert(BindingFieldType<T>::kind == BindingTypeKind::Struct, "a record type");
    return BindingStructBuilder<T>(RegisterType(static_cast<std::uint32_t>(sizeof(T)), name,
                                                StaticType::Identity<T>(), false));
}

template <typename E>
BindingEnumBuilder<E> BindingTypeRegistry::RegisterEnum(std::string_view name) {
    static_assert(std::is_enum_v<E>, "an enumeration type");
    static_assert(sizeof(E) == 1 || sizeof(E) == 2 || sizeof(E) == 4 || sizeof(E) == 8);
    return BindingEnumBuilder<E>(
        RegisterType(static_cast<std::uint32_t>(sizeof(E)), name, StaticType::Identity<E>(), true));
}

}  // namespace Brox
