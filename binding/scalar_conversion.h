// Scalar, string and blob conversions: one dynamic value (binding/property.h) to one native
// scalar and back. These are the leaves of the record conversions and what binds a single
// argument or payload value.
//
// Reading (dynamic value -> native). Every reading conversion takes the BindingResult of the
// whole operation, the input value and the path printed as '%1' (or '%2') in its messages
// ("<value>", "<result>" or a field's name). When the result has already failed it does
// nothing and returns the zero value; otherwise it reports at most one failure with SetError
// and returns the zero value of its type (false, 0, 0.0, "", no bytes) on failure. The rules
// are strict and kind-preserving: a number is never a bool or a string; a text is a number
// only when its whole text parses (strtoll / strtoull / strtod, base 0 for integers).
//
//   Brox::BindingResult result;
//   std::int32_t count = 0;
//   Brox::ScalarFromProperty(result, input.FindMember("count"), "count", count);
//   if (!result.Succeeded()) { /* result.ErrorMessage(): "Value x for 'count' of type ..." */ }
//
// The typed forms ScalarFromProperty / ScalarToProperty exist for bool, every integer width
// (int8 ... uint64, any integral type by size and signedness), float, double, std::string,
// BindingBlob (base64 text or a blob) and BindingProperty ("object": held as it is). The
// untyped forms (ToSigned, ToUnsigned, ToFloating, ...) take the bounds and the type name
// themselves, for callers with their own (enumerations: 32-bit bounds and the enumeration's
// registered name). The *FromText forms read a text that is not held in a value (a reader's
// scalar) by the same rules as a string input.
//
// Writing (native -> dynamic value) cannot fail: it resets the result to an empty succeeded
// value and stores bool as bool, signed integers as signed, unsigned integers as unsigned,
// float and double as float, a string as a string (up to its first NUL), bytes as a blob and
// a dynamic value by deep copy.
//
// Numbers that have no native counterpart are out of range: a NaN, and a float input whose
// truncation does not fit the target (2^63 for int64, 2^64 for uint64), are reported with the
// out-of-range message, like every other float outside the bounds. A text for an unsigned
// target whose first non-blank character is "-" is out of range as well (strtoull would wrap
// it round).
//
// Ownership: results and values belong to the caller; the functions keep nothing. Threading:
// the functions are reentrant; a value and its result are used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

#include "binding/binding_result.h"
#include "binding/property.h"

namespace Brox {

class BindingTypeRegistry;

// ---- bounds and type names --------------------------------------------------------------

// The type name printed as %3 in the numeric messages: "int8", "uint8", "int16", "uint16",
// "int32", "uint32", "int64", "uint64", "float", "double".
template <typename T>
constexpr const char* ScalarTypeName() noexcept {
    static_assert(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>, "a numeric type");
    if constexpr (std::is_same_v<T, float>) {
        return "float";
    } else if constexpr (std::is_same_v<T, double>) {
        return "double";
    } else if constexpr (std::is_signed_v<T>) {
        return sizeof(T) == 1   ? "int8"
               : sizeof(T) == 2 ? "int16"
               : sizeof(T) == 4 ? "int32"
                                : "int64";
    } else {
        return sizeof(T) == 1   ? "uint8"
               : sizeof(T) == 2 ? "uint16"
               : sizeof(T) == 4 ? "uint32"
                                : "uint64";
    }
}

// Bounds of the floating targets: the largest finite float, -3.4028234663852886e38 ...
// 3.4028234663852886e38, and the largest finite double, ±1.7976931348623157e308.
inline constexpr double kFloatMaximum = static_cast<double>(std::numeric_limits<float>::max());
inline constexpr double kDoubleMaximum = std::numeric_limits<double>::max();

// ---- reading conversions with explicit bounds -------------------------------------------

// Signed targets: accepted within [minimum, maximum]; the caller narrows to its width.
[[nodiscard]] std::int64_t ToSigned(BindingResult& result, const BindingProperty& input,
                                    std::string_view path, std::int64_t minimum,
                                    std::int64_t maximum, std::string_view typeName);
// Unsigned targets: accepted within [0, maximum].
[[nodiscard]] std::uint64_t ToUnsigned(BindingResult& result, const BindingProperty& input,
                                       std::string_view path, std::uint64_t maximum,
                                       std::string_view typeName);
// Floating targets: accepted within [minimum, maximum] (a NaN is accepted); a 32-bit target
// rounds the result to float.
[[nodiscard]] double ToFloating(BindingResult& result, const BindingProperty& input,
                                std::string_view path, double minimum, double maximum,
                                std::string_view typeName);
// "true"/"1" and "false"/"0" (exactly) or a bool.
[[nodiscard]] bool ToBool(BindingResult& result, const BindingProperty& input,
                          std::string_view path);
// A string's text, or the name of an enum value's number (looked up in `registry`; a null
// registry names nothing).
[[nodiscard]] std::string ToText(BindingResult& result, const BindingProperty& input,
                                 std::string_view path, const BindingTypeRegistry* registry);
// A blob's bytes, or base64 text decoded.
[[nodiscard]] BindingBlob ToBlob(BindingResult& result, const BindingProperty& input,
                                 std::string_view path);
// "object": clears `destination`; when the result has not failed, copies the input into it
// (deeply, whatever its kind, the empty value included). Never fails.
void ToObject(BindingResult& result, const BindingProperty& input, BindingProperty& destination);

// ---- the same rules over a text that is not held in a value ------------------------------
// `text` points at `length` characters followed by a NUL (text[length] == '\0'); a NUL inside
// the first `length` characters leaves characters unread, so the text is in an incorrect
// format. Messages print the text up to its first NUL.

[[nodiscard]] std::int64_t SignedFromText(BindingResult& result, const char* text,
                                          std::size_t length, std::string_view path,
                                          std::int64_t minimum, std::int64_t maximum,
                                          std::string_view typeName);
[[nodiscard]] std::uint64_t UnsignedFromText(BindingResult& result, const char* text,
                                             std::size_t length, std::string_view path,
                                             std::uint64_t maximum, std::string_view typeName);
[[nodiscard]] double FloatingFromText(BindingResult& result, const char* text, std::size_t length,
                                      std::string_view path, double minimum, double maximum,
                                      std::string_view typeName);

// ---- typed reading: the native type picks the bounds and the type name --------------------
// Each stores the conversion's outcome in `out` (the zero value on failure, also when the
// result had already failed).

void ScalarFromProperty(BindingResult& result, const BindingProperty& input, std::string_view path,
                        bool& out);
void ScalarFromProperty(BindingResult& result, const BindingProperty& input, std::string_view path,
                        float& out);
void ScalarFromProperty(BindingResult& result, const BindingProperty& input, std::string_view path,
                        double& out);
void ScalarFromProperty(BindingResult& result, const BindingProperty& input, std::string_view path,
                        std::string& out, const BindingTypeRegistry* registry = nullptr);
void ScalarFromProperty(BindingResult& result, const BindingProperty& input, std::string_view path,
                        BindingBlob& out);
// "object": see ToObject.
void ScalarFromProperty(BindingResult& result, const BindingProperty& input, std::string_view path,
                        BindingProperty& out);

// Integers of every width: int8 ... int64 with the signed rule, uint8 ... uint64 with the
// unsigned rule, bounds from std::numeric_limits<T>.
template <typename T>
requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) void ScalarFromProperty(
    BindingResult& result, const BindingProperty& input, std::string_view path, T& out) {
    if constexpr (std::is_signed_v<T>) {
        out = static_cast<T>(ToSigned(result, input, path, std::numeric_limits<T>::min(),
                                      std::numeric_limits<T>::max(), ScalarTypeName<T>()));
    } else {
        out = static_cast<T>(
            ToUnsigned(result, input, path, std::numeric_limits<T>::max(), ScalarTypeName<T>()));
    }
}

// ---- writing: native -> dynamic value (cannot fail) ---------------------------------------

void ScalarToProperty(BindingResult& result, bool value);
void ScalarToProperty(BindingResult& result, double value);
// Widened exactly.
void ScalarToProperty(BindingResult& result, float value);
// The text up to its first NUL.
void ScalarToProperty(BindingResult& result, std::string_view value);
void ScalarToProperty(BindingResult& result, const std::string& value);
void ScalarToProperty(BindingResult& result, const char* value);
void ScalarToProperty(BindingResult& result, const BindingBlob& value);
// A deep copy; `value` may live inside `result`.
void ScalarToProperty(BindingResult& result, const BindingProperty& value);

template <typename T>
requires(std::is_integral_v<T> &&
         !std::is_same_v<T, bool>) void ScalarToProperty(BindingResult& result, T value) {
    result.Reset();
    if constexpr (std::is_signed_v<T>) {
        result.SetSigned(static_cast<std::int64_t>(value));
    } else {
        result.SetUnsigned(static_cast<std::uint64_t>(value));
    }
}

}  // namespace Brox
