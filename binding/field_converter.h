// The field converters of the native field types: one concrete class per native type
// (BindingTypedFieldConverter<T>), made by the type builder for every field it adds
// (binding/type_builder.h). Each delegates to the conversions of its type
// (binding/record_conversion.h): bool, the integers, float and double, strings, blobs, dynamic
// values ("object"), each enumeration, each record and every vector and map of these.
//
// A converter keeps the descriptor of the record or enumeration type innermost in its field
// type (its "leaf"), resolved once when the field was added; it is used when the caller passes
// no descriptor (containers nested more than one level deep carry none in their identifier).
//
// Ownership: owned by its field. Threading: immutable; may be used from any thread.
#pragma once

#include <cstdint>

#include "binding/binding_result.h"
#include "binding/record_conversion.h"
#include "binding/type_descriptor.h"

namespace Brox {

template <typename T>
class BindingTypedFieldConverter final : public BindingFieldConverter {
public:
    explicit BindingTypedFieldConverter(const BindingTypeDescriptor* leaf) noexcept : leaf_(leaf) {}

    void FromProperty(BindingResult& result, void* native, const BindingProperty& input,
                      const char* path, const BindingTypeDescriptor* descriptor,
                      const BindingTypeRegistry* registry, std::uint32_t context) const override {
        internal::ReadValue<T>(result, *static_cast<T*>(native), input, path,
                               descriptor != nullptr ? descriptor : leaf_, registry, context);
    }

    void ToProperty(BindingResult& result, const void* native,
                    const BindingTypeDescriptor* descriptor,
                    const BindingTypeRegistry* registry) const override {
        result.Reset();
        internal::WriteValue<T>(result, result.Value(), *static_cast<const T*>(native),
                                descriptor != nullptr ? descriptor : leaf_, registry);
    }

    void WriteInto(BindingResult& status, BindingProperty& target, const void* native,
                   const BindingTypeDescriptor* descriptor,
                   const BindingTypeRegistry* registry) const override {
        internal::WriteValue<T>(status, target, *static_cast<const T*>(native),
                                descriptor != nullptr ? descriptor : leaf_, registry);
    }

    const BindingTypeDescriptor* Leaf() const noexcept { return leaf_; }

private:
    const BindingTypeDescriptor* leaf_;
};

}  // namespace Brox
