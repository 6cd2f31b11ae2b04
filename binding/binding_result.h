// BindingResult: a dynamic value with a success flag, the outcome of every conversion, parse
// and endpoint call. The result owns its value like any root BindingProperty; a failure's
// message is held in the value itself (member "error"), so a result never points at texts it
// does not own.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "binding/property.h"

namespace Brox {

// A value with a success flag. A default result is empty and succeeded. A failed result holds a
// structure whose only member "error" is the message (a string).
//
// The first failure wins, written in two places only:
//   - An operation that reports into a result enters through IfSucceeded: given a result that
//     has already failed it does nothing and yields its zero value, so no later step overwrites
//     the first message (nor touches a tree the failure has cleared).
//   - A step that converts into a result of its own hands its outcome on with Update (the
//     failure's message) or Adopt (the failure's message, or the value into its place).
//
// A result is a root value: every BindingProperty operation applies to the value it carries
// (Value() names it explicitly).
class BindingResult : public BindingProperty {
public:
    // The name of the member that holds a failure's message: "error".
    static constexpr const char* kErrorMember = "error";

    BindingResult() noexcept = default;
    // A succeeded result holding a copy of `value`.
    explicit BindingResult(const BindingProperty& value) : BindingProperty(value) {}
    // A succeeded result holding `value` (moved as BindingProperty's move does).
    explicit BindingResult(BindingProperty&& value) : BindingProperty(std::move(value)) {}
    // Deep copy of value and flag.
    BindingResult(const BindingResult& other) = default;
    // Takes value and flag; the source ends empty and succeeded.
    BindingResult(BindingResult&& other);
    BindingResult& operator=(const BindingResult& other);
    BindingResult& operator=(BindingResult&& other);
    // Assigning a plain value keeps the flag.
    using BindingProperty::operator=;

    BindingProperty& Value() noexcept { return *this; }
    const BindingProperty& Value() const noexcept { return *this; }

    bool Succeeded() const noexcept { return succeeded_ != 0; }
    // Clears the value and marks the result succeeded (what writing conversions start with).
    void Reset() noexcept {
        Clear();
        succeeded_ = 1;
    }
    // Clears the value, marks the result failed and stores `message` (up to its first NUL) as
    // the string member "error". The message may belong to this result.
    void SetError(std::string_view message);
    void SetError(const char* message);
    // The empty text when succeeded; otherwise the text of member "error" when that is a
    // string, else the empty text. Valid while the result is unchanged.
    const char* ErrorMessage() const noexcept;

    // Keeps the first failure (as absl::Status::Update does): when this result has succeeded
    // and `other` has failed, this result fails with `other`'s message (SetError: the value is
    // cleared); otherwise nothing changes. `other` may be this result or belong to another
    // tree; it is left as it is.
    void Update(const BindingResult& other);
    // Update(other), and when both have succeeded, moves `other`'s value into `target` (which
    // may lie in this result's tree; `other` is left empty). Returns whether both succeeded.
    bool Adopt(BindingResult&& other, BindingProperty& target);

    // Runs `step` (a callable without arguments) only while this result has succeeded and
    // returns what it returns; once this result has failed, does nothing and returns the
    // value-initialised value of that type (false, 0, an empty text; nothing for void).
    template <typename Step>
    auto IfSucceeded(Step&& step) -> decltype(std::forward<Step>(step)()) {
        using Produced = decltype(std::forward<Step>(step)());
        if (!Succeeded()) {
            return Produced();
        }
        return std::forward<Step>(step)();
    }

private:
    std::uint8_t succeeded_ = 1;
};

}  // namespace Brox
