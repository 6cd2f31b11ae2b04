/*
 * Applies each builder call straight to the borrowed descriptor, with no final commit step, so
 * chained calls build on what earlier ones stored.
 */
#include "binding/type_builder.h"

namespace Brox {

BindingTypeBuilder& BindingTypeBuilder::AddField(BindingFieldDescriptor field) {
    if (existed) {
        return *this;
    }
    // Overwrites any owner the caller filled in, so it matches the descriptor holding the field.
    field.owner = descriptor;
    // The move is required: the field owns its converter through a unique_ptr and cannot be
    // copied.
    descriptor->fields.push_back(std::move(field));
    return *this;
}

BindingTypeBuilder& BindingTypeBuilder::AddValue(std::string_view name, std::int32_t number,
                                                 std::string_view description) {
    if (existed) {
        return *this;
    }
    auto found = descriptor->values.find(name);
    if (found == descriptor->values.end()) {
        found = descriptor->values.emplace(std::string(name), BindingEnumValue{}).first;
    }
    // Shared by new and repeated names: adding "A" as 1, then as 2 without a description, leaves
    // one entry numbered 2 with its description cleared.
    BindingEnumValue& value = found->second;
    value.number = number;
    value.name = found->first;
    value.description.assign(description);
    value.owner = descriptor;
    return *this;
}

BindingTypeBuilder& BindingTypeBuilder::SetDescription(std::string_view text) {
    if (!existed) {
        descriptor->description.assign(text);
    }
    return *this;
}

BindingTypeBuilder& BindingTypeBuilder::AddTag(std::string_view tag) {
    if (!existed && !tag.empty()) {
        descriptor->tags.emplace_back(tag);
    }
    return *this;
}

BindingTypeBuilder& BindingTypeBuilder::AddTags(std::initializer_list<std::string_view> tags) {
    if (!existed) {
        for (std::string_view tag : tags) {
            descriptor->tags.emplace_back(tag);
        }
    }
    return *this;
}

}  // namespace Brox
