/*
 * Keeps functions and events in name indexes guarded by the mutex that the type registry also
 * uses. A registration builds its descriptor before locking, then looks the name up and inserts in
 * one locked step, so a repeated name gives back the first descriptor. Event builders fill in
 * texts through the returned pointer, without the lock. Removal takes a descriptor out under the
 * lock and destroys it after unlocking; the full reset and the destructor go through these same
 * single-name removals.
 */
#include "api/registry.h"

#include <utility>

#include "api/async_types.h"
#include "api/builtin_texts.h"
#include "api/help_types.h"

namespace Brox {

BindingEventBuilder& BindingEventBuilder::SetDescription(std::string_view text) {
    if (!existed) {
        // Replaces the text, so on a new event the last call wins.
        descriptor->description.assign(text);
    }
    return *this;
}

BindingEventBuilder& BindingEventBuilder::AddTag(std::string_view tag) {
    // Duplicates are not filtered: adding one tag twice stores it twice.
    if (!existed && !tag.empty()) {
        descriptor->tags.emplace_back(tag);
    }
    return *this;
}

BindingRegistry::BindingRegistry() = default;

BindingRegistry::~BindingRegistry() {
    UnregisterAll();
}

BindingFunctionRegistration BindingRegistry::RegisterFunction(
    std::string_view name, std::unique_ptr<FunctionInvoker> invoker, std::size_t parameterCount,
    BindingTypeIdentifier returnType) {
    auto descriptor = std::make_unique<BindingFunctionDescriptor>();
    descriptor->name.assign(name);
    descriptor->parameters.resize(parameterCount);
    descriptor->returnType = returnType;
    descriptor->registry = this;
    // Lookup and insertion are one step, so two registrations of one name make one descriptor.
    // An unused invoker and descriptor are destroyed on return, after the lock is released.
    std::lock_guard<std::mutex> lock(mutex_);
    if (BindingFunctionDescriptor* found = functions_.Find(name)) {
        return {found, true};
    }
    descriptor->invoker = std::move(invoker);
    BindingFunctionDescriptor* added = functions_.Add(std::move(descriptor));
    // Counted only once Add has returned, so an Add that throws leaves the count in step with the
    // index.
    ++functionCount_;
    return {added, false};
}

const BindingFunctionDescriptor* BindingRegistry::FindFunction(std::string_view name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return functions_.Find(name);
}

BindingFunctionSnapshot BindingRegistry::SnapshotFunctions() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return functions_.Snapshot();
}

void BindingRegistry::UnregisterFunction(std::string_view name) {
    // Declared outside the locked block so that the invoker's destructor, which can be arbitrary
    // code, runs with the mutex free.
    std::unique_ptr<BindingFunctionDescriptor> removed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        removed = functions_.Remove(name);
        if (removed == nullptr) {
            return;
        }
        --functionCount_;
    }
    removed->invoker.reset();  // the invoker first, then the descriptor
}

std::size_t BindingRegistry::FunctionCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return functionCount_;
}

BindingEventBuilder BindingRegistry::RegisterEvent(std::string_view name,
                                                   const BindingTypeDescriptor* payloadType) {
    auto descriptor = std::make_unique<BindingEventDescriptor>();
    descriptor->name.assign(name);
    descriptor->payloadType = payloadType;
    std::lock_guard<std::mutex> lock(mutex_);
    if (BindingEventDescriptor* found = events_.Find(name)) {
        return {found, true};
    }
    return {events_.Add(std::move(descriptor)), false};
}

const BindingEventDescriptor* BindingRegistry::FindEvent(std::string_view name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_.Find(name);
}

BindingEventSnapshot BindingRegistry::SnapshotEvents() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_.Snapshot();
}

void BindingRegistry::UnregisterEvent(std::string_view name) {
    // Declared before the guard: locals are destroyed in reverse order, so the mutex is released
    // before the descriptor is freed.
    std::unique_ptr<BindingEventDescriptor> removed;
    std::lock_guard<std::mutex> lock(mutex_);
    removed = events_.Remove(name);
}

void BindingRegistry::UnregisterAll() {
    // Events, then types, then functions; each one name at a time, latest first. The name views
    // the descriptor, which lives until its Unregister call has looked it up.
    auto drain = [this](auto& index, auto unregister) {
        // The mutex is dropped before each unregister call because that call locks it again;
        // holding it across the call would deadlock.
        for (;;) {
            std::string_view name;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (index.Empty()) {
                    return;
                }
                name = index.LastName();
            }
            (this->*unregister)(name);
        }
    };
    drain(events_, &BindingRegistry::UnregisterEvent);
    UnregisterAllTypes();
    drain(functions_, &BindingRegistry::UnregisterFunction);
}

void BindingRegistry::RegisterBuiltins() {
    // A first run resets nothing, so items registered before it stay and keep their names.
    if (builtinsRegistered_) {
        UnregisterAll();
        builtinsRegistered_ = false;
    }
    RegisterHelpTypes(*this);
    RegisterAsyncTypes(*this);
    // The payload lookup needs the callback types from the step above; any earlier it would give
    // null.
    RegisterEvent(BuiltinTexts::kCallbackEvent, FindType(BuiltinTexts::kCallbackEventPayload))
        .SetDescription(BuiltinTexts::kCallbackEventDescription)
        .AddTag(BuiltinTexts::kBuiltinTag);
    // Set last: if a registration throws, the flag stays false and the next run adds to what is
    // there instead of resetting.
    builtinsRegistered_ = true;
}

}  // namespace Brox
