/*
 * Moves, fails and combines results while keeping the success flag in step with the value. Every
 * failure is written by SetError, which Update calls to copy another result's message; Adopt runs
 * Update first and moves a value only if no failure stands.
 */
#include "binding/binding_result.h"

#include <utility>

namespace Brox {

BindingResult::BindingResult(BindingResult&& other)
    : BindingProperty(std::move(static_cast<BindingProperty&>(other))),
      succeeded_(other.succeeded_) {
    other.succeeded_ = 1;
}

BindingResult& BindingResult::operator=(const BindingResult& other) {
    if (this != &other) {
        BindingProperty::operator=(static_cast<const BindingProperty&>(other));
        succeeded_ = other.succeeded_;
    }
    return *this;
}

BindingResult& BindingResult::operator=(BindingResult&& other) {
    if (this != &other) {
        const std::uint8_t succeeded = other.succeeded_;
        BindingProperty::operator=(std::move(static_cast<BindingProperty&>(other)));
        succeeded_ = succeeded;
        other.succeeded_ = 1;
    }
    return *this;
}

void BindingResult::SetError(std::string_view message) {
    // Without a NUL, find gives npos and substr keeps the whole text; "ab\0cd" becomes "ab".
    message = message.substr(0, message.find('\0'));
    BindingPropertyHeap& heap = EnsureHeap();
    // Held before the value is cleared: the message may be this result's own text.
    const BindingStringEntry* text = heap.Intern(message);
    // EnsureHeap and Intern come first, so an exception from either leaves the old value and flag
    // intact.
    Clear();
    succeeded_ = 0;
    try {
        Member(kErrorMember).SetStringEntry(text);
    } catch (...) {
        // The member never took over the interned entry, so the hold on it is given back here.
        heap.ReleaseString(text);
        throw;
    }
}

void BindingResult::SetError(const char* message) {
    SetError(message == nullptr ? std::string_view() : std::string_view(message));
}

const char* BindingResult::ErrorMessage() const noexcept {
    if (Succeeded()) {
        return "";
    }
    return FindMember(kErrorMember).GetString("");
}

void BindingResult::Update(const BindingResult& other) {
    // The two conditions exclude each other when `other` is this result, so updating by itself
    // does nothing.
    if (Succeeded() && !other.Succeeded()) {
        SetError(other.ErrorMessage());
    }
}

bool BindingResult::Adopt(BindingResult&& other, BindingProperty& target) {
    Update(other);
    // If this result had already failed and `other` holds 9, `target` is untouched and `other`
    // keeps its 9.
    if (!Succeeded() || !other.Succeeded()) {
        return false;
    }
    target = std::move(other.Value());
    return true;
}

}  // namespace Brox
