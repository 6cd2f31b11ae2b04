// BindingResult: a dynamic value with a success flag, the outcome of every conversion, parse
// and endpoint call. The result owns its value like any root BindingProperty; a failure's
// message is held in the value itself (member "error"), so a result never points at texts it
// does not own.
#pragma once

#include <cstdint>
#include <string_view>

#include "binding/property.h"

namespace Brox {

// A value with a success flag. A default result is empty and succeeded. A failed result holds a
// structure whose only member "error" is the message (a string). Conversions report into a
// result: the first failure stops the walk, so callers test Succeeded() before going on.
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

private:
    std::uint8_t succeeded_ = 1;
};

}  // namespace Brox
