// Whether one dynamic value holds another, as expectations compare them (the host simulator's
// scenario expectations, the tests' checks of answers): equal scalars, equal-length collections
// holding each other element by element, and structures holding every member the expected
// value names (members it does not name are not looked at).
//
// Numbers follow a rule the caller picks:
//   NumberRule::Exact    integers compare by value across signed and unsigned (so -1 never
//                        equals 2^64-1); floats compare with floats; an integer never equals a
//                        float; enumerations compare whole (number and name).
//   NumberRule::ByValue  any two numbers compare by value (the unsigned 89 holds the float
//                        89.0; integers exactly, others as doubles), and an enumeration holds
//                        the number it stands for.
//
// Pure functions; header only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "binding/property.h"

namespace Brox {

enum class NumberRule { Exact, ByValue };

namespace internal {

inline bool IsIntegerProperty(const BindingProperty& v) noexcept {
    return v.Kind() == BindingPropertyKind::Signed || v.Kind() == BindingPropertyKind::Unsigned;
}

inline bool SameInteger(const BindingProperty& a, const BindingProperty& b) noexcept {
    const bool negativeA = a.Kind() == BindingPropertyKind::Signed && a.GetSigned() < 0;
    const bool negativeB = b.Kind() == BindingPropertyKind::Signed && b.GetSigned() < 0;
    if (negativeA != negativeB) {
        return false;
    }
    if (negativeA) {
        return a.GetSigned() == b.GetSigned();
    }
    const auto magnitude = [](const BindingProperty& v) {
        return v.Kind() == BindingPropertyKind::Signed ? static_cast<uint64_t>(v.GetSigned())
                                                       : v.GetUnsigned();
    };
    return magnitude(a) == magnitude(b);
}

// The value of a number (or an enumeration's number) as a double; false for anything else.
inline bool NumberOf(const BindingProperty& v, double& number) noexcept {
    switch (v.Kind()) {
        case BindingPropertyKind::Signed:
            number = static_cast<double>(v.GetSigned());
            return true;
        case BindingPropertyKind::Unsigned:
            number = static_cast<double>(v.GetUnsigned());
            return true;
        case BindingPropertyKind::Float:
            number = v.GetFloat();
            return true;
        default:
            return false;
    }
}

}  // namespace internal

// Whether `actual` holds `expected` under `rule`.
inline bool PropertyHolds(const BindingProperty& actual, const BindingProperty& expected,
                          NumberRule rule) {
    if (internal::IsIntegerProperty(actual) && internal::IsIntegerProperty(expected)) {
        return internal::SameInteger(actual, expected);
    }
    double e = 0;
    if (rule == NumberRule::ByValue && internal::NumberOf(expected, e)) {
        double a = 0;
        if (internal::NumberOf(actual, a)) {
            return a == e;
        }
        if (actual.Kind() == BindingPropertyKind::Enum) {
            return static_cast<double>(actual.GetEnum().number) == e;
        }
        return false;
    }
    if (actual.Kind() != expected.Kind()) {
        return false;
    }
    switch (expected.Kind()) {
        case BindingPropertyKind::Empty:
            return true;
        case BindingPropertyKind::Bool:
            return actual.GetBool() == expected.GetBool();
        case BindingPropertyKind::Float:
            return actual.GetFloat() == expected.GetFloat();
        case BindingPropertyKind::String:
            return actual.GetStringView() == expected.GetStringView();
        case BindingPropertyKind::Blob:
            return actual.GetBlob() == expected.GetBlob();
        case BindingPropertyKind::Enum:
            return rule == NumberRule::Exact ? actual.GetEnum() == expected.GetEnum()
                                             : actual.GetEnum().number == expected.GetEnum().number;
        case BindingPropertyKind::Collection:
            if (actual.Size() != expected.Size()) {
                return false;
            }
            for (std::size_t i = 0; i < expected.Size(); ++i) {
                if (!PropertyHolds(actual.ElementAt(i), expected.ElementAt(i), rule)) {
                    return false;
                }
            }
            return true;
        case BindingPropertyKind::Structure:
            for (const auto& [name, value] : expected.Members()) {
                if (!actual.HasMember(name.View()) ||
                    !PropertyHolds(actual.FindMember(name.View()), value, rule)) {
                    return false;
                }
            }
            return true;
        default:
            return false;
    }
}

}  // namespace Brox
