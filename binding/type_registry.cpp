#include "binding/type_registry.h"

#include <algorithm>

#include "binding/binding_result.h"
#include "binding/type_builder.h"

namespace Brox {

BindingFieldConverter::~BindingFieldConverter() = default;

void BindingFieldConverter::WriteInto(BindingResult& status, BindingProperty& target,
                                      const void* native, const BindingTypeDescriptor* descriptor,
                                      const BindingTypeRegistry* registry) const {
    BindingResult converted;
    ToProperty(converted, native, descriptor, registry);
    status.Adopt(std::move(converted), target);
}

BindingTypeRegistry::BindingTypeRegistry() = default;

BindingTypeRegistry::~BindingTypeRegistry() {
    UnregisterAllTypes();
}

BindingTypeBuilder BindingTypeRegistry::RegisterType(std::uint32_t nativeSize,
                                                     std::string_view name,
                                                     const TypeIdentity* identity, bool isEnum) {
    const std::uint32_t voidHash = StaticType::Identity<void>()->hash;
    if (identity == nullptr) {
        identity = StaticType::Identity<void>();
    }
    auto descriptor = std::make_unique<BindingTypeDescriptor>();
    descriptor->nativeSize = nativeSize;
    descriptor->isEnum = isEnum;
    descriptor->name.assign(name);
    descriptor->hash = identity->hash;
    descriptor->identity = identity;
    descriptor->registry = this;

    // Find-or-add is one step under the mutex, so two registrations of one name on different
    // threads make one descriptor.
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto found = byName_.find(name); found != byName_.end()) {
        return BindingTypeBuilder(this, found->second, true);
    }
    BindingTypeDescriptor* added = descriptor.get();
    // Each step that may run out of memory comes before the owning push, and a later failure
    // undoes the earlier entries: the indexes never hold half an entry.
    types_.reserve(types_.size() + 1);
    auto nameEntry = byName_.emplace(std::string_view(added->name), added).first;
    if (added->hash != voidHash) {
        try {
            byIdentity_[added->hash] = added;
        } catch (...) {
            byName_.erase(nameEntry);
            throw;
        }
    }
    types_.push_back(std::move(descriptor));
    return BindingTypeBuilder(this, added, false);
}

const BindingTypeDescriptor* BindingTypeRegistry::FindType(std::string_view name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = byName_.find(name);
    return found == byName_.end() ? nullptr : found->second;
}

const BindingTypeDescriptor* BindingTypeRegistry::FindType(const TypeIdentity* identity) const {
    if (identity == nullptr || identity->hash == StaticType::Identity<void>()->hash) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = byIdentity_.find(identity->hash);
    return found == byIdentity_.end() ? nullptr : found->second;
}

void BindingTypeRegistry::UnregisterType(std::string_view name) {
    DescriptorPointer removed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = byName_.find(name);
        if (found == byName_.end()) {
            return;
        }
        BindingTypeDescriptor* descriptor = found->second;
        byName_.erase(found);
        // The identity may have been re-pointed to a later type of the same identity; that
        // entry belongs to the later type and stays.
        if (auto byHash = byIdentity_.find(descriptor->hash);
            byHash != byIdentity_.end() && byHash->second == descriptor) {
            byIdentity_.erase(byHash);
        }
        auto owned = std::find_if(types_.begin(), types_.end(), [descriptor](const auto& type) {
            return type.get() == descriptor;
        });
        removed = std::move(*owned);
        types_.erase(owned);
    }
    // Fields, their converters and the descriptor go outside the lock.
    for (BindingFieldDescriptor& field : removed->fields) {
        field.converter.reset();
    }
    removed.reset();
}

const char* BindingTypeRegistry::EnumValueName(const TypeIdentity* identity,
                                               std::int32_t number) const {
    const BindingTypeDescriptor* descriptor = FindType(identity);
    if (descriptor == nullptr) {
        return nullptr;
    }
    for (const auto& [name, value] : descriptor->values) {
        if (value.number == number) {
            return value.name.c_str();
        }
    }
    return nullptr;
}

bool BindingTypeRegistry::IsEnumValue(const BindingTypeDescriptor* descriptor,
                                      std::int64_t number) noexcept {
    if (descriptor == nullptr) {
        return false;
    }
    for (const auto& [name, value] : descriptor->values) {
        if (value.number == number) {
            return true;
        }
    }
    return false;
}

BindingTypeSnapshot BindingTypeRegistry::SnapshotTypes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    BindingTypeSnapshot snapshot;
    snapshot.reserve(types_.size());
    for (const DescriptorPointer& type : types_) {
        snapshot.push_back({type->name, type.get()});
    }
    return snapshot;
}

void BindingTypeRegistry::UnregisterAllTypes() {
    // Latest first, so that types go before the types their fields refer to. The name is read
    // from the descriptor, which lives until UnregisterType has looked it up.
    for (;;) {
        std::string_view name;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (types_.empty()) {
                return;
            }
            name = types_.back()->name;
        }
        UnregisterType(name);
    }
}

}  // namespace Brox
