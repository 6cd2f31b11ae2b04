/*
 * Converts between dynamically typed property values and C++ scalars, texts, blobs and objects,
 * with a BindingResult carrying either the error or the written value. When reading, a
 * ScalarFromProperty overload calls the matching To... function, which switches on the kind of the
 * input and passes floats and texts on to range-checked helpers. The three numeric text readers
 * share FromText, which owns the errno and end-pointer handling. A failed conversion puts a
 * formatted message with the path into the result and returns a zero value, so callers must look
 * at the result, not the number. When writing, ScalarToProperty resets the result before storing
 * the new value in it.
 */
#include "binding/scalar_conversion.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "binding/binding_result.h"
#include "binding/scalar_messages.h"
#include "binding/type_registry.h"
#include "core/formatting/format.h"
#include "core/formatting/string_helpers.h"

namespace Brox {
namespace {

// 2^63 and 2^64 as doubles: the first float values whose truncation no longer fits int64 and
// uint64. The bounds INT64_MAX and UINT64_MAX round up to exactly these when converted.
constexpr double kTwoPow63 = 9223372036854775808.0;
constexpr double kTwoPow64 = 18446744073709551616.0;

// What the runtime library's isspace accepts in the "C" locale; strtoll and friends skip it.
bool IsBlank(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void ReportRequired(BindingResult& result, std::string_view path) {
    result.SetError(Format(ScalarMessages::kValueRequired, path));
}

void ReportNumberInvalidType(BindingResult& result, std::string_view path,
                             std::string_view typeName, const BindingProperty& input) {
    result.SetError(Format(ScalarMessages::kNumberInvalidType, path, typeName, input.KindName()));
}

// A template because the offending number is printed in the form it arrived in: a double, a signed
// or unsigned integer, or the source text itself. A text such as "99999999999999999999" fits no
// 64-bit integer and can still be reported exactly as written.
template <typename Number>
void ReportOutOfRange(BindingResult& result, const Number& number, std::string_view path,
                      std::string_view typeName) {
    result.SetError(Format(ScalarMessages::kOutOfRange, number, path, typeName));
}

// The printed form of a text: up to its first NUL.
std::string_view Printed(const char* text) noexcept {
    return std::string_view(text);
}

// Float to signed: out of range below the minimum, above the maximum, for a NaN, and from 2^63
// up (where truncation no longer fits int64, although INT64_MAX converts to 2^63).
std::int64_t SignedFromFloat(BindingResult& result, double value, std::string_view path,
                             std::int64_t minimum, std::int64_t maximum,
                             std::string_view typeName) {
    // All tests come before the cast, because casting a double that does not fit the integer type
    // is undefined behaviour. The bounds apply to the value before truncation: with a maximum of
    // 127, 126.9 gives 126 but 127.5 is out of range, although it would truncate to 127.
    if (std::isnan(value) || value < static_cast<double>(minimum) ||
        value > static_cast<double>(maximum) || value >= kTwoPow63) {
        ReportOutOfRange(result, value, path, typeName);
        return 0;
    }
    // The cast drops the fraction toward zero: 2.9 becomes 2 and -2.9 becomes -2.
    return static_cast<std::int64_t>(value);
}

std::uint64_t UnsignedFromFloat(BindingResult& result, double value, std::string_view path,
                                std::uint64_t maximum, std::string_view typeName) {
    // Anything below zero is refused before truncation, so -0.5 is out of range rather than 0,
    // while -0.0 is not less than 0.0 and gives 0. The last test matters when the maximum is
    // UINT64_MAX: it converts to 2^64, so a value of exactly 2^64 gets past the "greater than
    // maximum" test.
    if (std::isnan(value) || value < 0.0 || value > static_cast<double>(maximum) ||
        value >= kTwoPow64) {
        ReportOutOfRange(result, value, path, typeName);
        return 0;
    }
    return static_cast<std::uint64_t>(value);
}

// Whether a text is a negative number: strtoull negates a "-" number into the unsigned range,
// and a minus sign after leading blanks is a negative number just the same.
bool IsNegative(const char* text) noexcept {
    // Needs a NUL-terminated text: the NUL is not a blank, so the loop stops there at the latest.
    while (IsBlank(*text)) {
        ++text;
    }
    return *text == '-';
}

// The text forms: `parse` is the runtime library's reading (strtoll, strtoull, strtod) and
// `outOfRange` the target's bounds. A text that is not read to its end is in an incorrect
// format (the empty text leaves nothing unread: it parses as 0 and is accepted); a number the
// runtime reports as ERANGE, or one out of the bounds, is out of range.
template <typename Number, typename Parse, typename OutOfRange>
Number FromText(BindingResult& result, const char* text, std::size_t length, std::string_view path,
                std::string_view typeName, Parse&& parse, OutOfRange&& outOfRange) {
    // The text must be NUL-terminated at text + length, since the parser gets only the pointer and
    // the length serves to check where it stopped.
    return result.IfSucceeded([&]() -> Number {
        char* end = nullptr;
        // The runtime functions set errno on a range error but do not clear it on success, so an
        // ERANGE left by an earlier call would make a good number look out of range.
        errno = 0;
        const auto number = parse(text, &end);
        // Saved at once, before any later call can change errno.
        const int error = errno;
        // Leading blanks are skipped by the parser, trailing characters are not: " 12" is read,
        // "12 " and "12x" are refused. A text of blanks alone is refused too, as the parser then
        // leaves end at the start. An embedded NUL also stops the parser early: for "12", NUL, "x"
        // the length is 4 but end is text + 2. This test precedes the range test, so an oversized
        // number with trailing junk is reported as a format error.
        if (end != text + length) {
            result.SetError(
                Format(ScalarMessages::kIncorrectFormat, Printed(text), path, typeName));
            return Number();
        }
        if (error == ERANGE || outOfRange(number)) {
            ReportOutOfRange(result, Printed(text), path, typeName);
            return Number();
        }
        return static_cast<Number>(number);
    });
}

// The standard alphabet with its padding sign; blanks, line breaks and the "-" and "_" of the URL
// variant do not belong to it.
bool IsBase64Character(char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
}

}  // namespace

// ---- texts ------------------------------------------------------------------------------

std::int64_t SignedFromText(BindingResult& result, const char* text, std::size_t length,
                            std::string_view path, std::int64_t minimum, std::int64_t maximum,
                            std::string_view typeName) {
    // Base 0 lets the prefix choose the base: "42" is 42, "0x1F" is 31 and "010" is octal, so 8.
    // Decimal numbers padded with leading zeros therefore change value, or fail as in "08", where
    // the parser stops at the 8.
    return FromText<std::int64_t>(
        result, text, length, path, typeName,
        [](const char* from, char** end) { return std::strtoll(from, end, 0); },
        [&](long long number) { return number < minimum || number > maximum; });
}

std::uint64_t UnsignedFromText(BindingResult& result, const char* text, std::size_t length,
                               std::string_view path, std::uint64_t maximum,
                               std::string_view typeName) {
    // The sign has to be looked up in the text because the parsed number no longer shows it:
    // strtoull turns "-18446744073709551615" into 1, which fits any maximum above zero. Since only
    // the sign counts, "-0" is out of range as well.
    return FromText<std::uint64_t>(
        result, text, length, path, typeName,
        [](const char* from, char** end) { return std::strtoull(from, end, 0); },
        [&](unsigned long long number) { return number > maximum || IsNegative(text); });
}

// strtod also reads exponents, hexadecimal floats, "inf" and "nan". Its decimal point follows the
// C locale in force: under one with a decimal comma, "1.5" is read only up to the point and ends
// as a format error.
double FloatingFromText(BindingResult& result, const char* text, std::size_t length,
                        std::string_view path, double minimum, double maximum,
                        std::string_view typeName) {
    // ERANGE covers overflow and the underflow of tiny values (1e-400); infinities are above
    // the bounds; a NaN passes both bound tests.
    return FromText<double>(
        result, text, length, path, typeName,
        [](const char* from, char** end) { return std::strtod(from, end); },
        [&](double number) { return number < minimum || number > maximum; });
}

// ---- reading conversions ----------------------------------------------------------------

std::int64_t ToSigned(BindingResult& result, const BindingProperty& input, std::string_view path,
                      std::int64_t minimum, std::int64_t maximum, std::string_view typeName) {
    return result.IfSucceeded([&]() -> std::int64_t {
        switch (input.Kind()) {
            case BindingPropertyKind::Empty:
                ReportRequired(result, path);
                return 0;
            case BindingPropertyKind::Signed: {
                const std::int64_t value = input.GetSigned();
                if (value < minimum || value > maximum) {
                    ReportOutOfRange(result, value, path, typeName);
                    return 0;
                }
                return value;
            }
            case BindingPropertyKind::Unsigned: {
                const std::uint64_t value = input.GetUnsigned();
                // A negative maximum is tested first, because the cast would turn it into a huge
                // number: -1 becomes 2^64 - 1 and would let every value through.
                if (maximum < 0 || value > static_cast<std::uint64_t>(maximum)) {
                    ReportOutOfRange(result, value, path, typeName);
                    return 0;
                }
                // The value is at most maximum here, so it fits int64 and the cast keeps it.
                return static_cast<std::int64_t>(value);
            }
            case BindingPropertyKind::Float:
                return SignedFromFloat(result, input.GetFloat(), path, minimum, maximum, typeName);
            case BindingPropertyKind::String: {
                const std::string_view text = input.GetStringView();
                // The pointer goes to the parser and the size of the view tells where the text
                // must end, so both have to describe the same text.
                return SignedFromText(result, input.GetString(), text.size(), path, minimum,
                                      maximum, typeName);
            }
            case BindingPropertyKind::Enum: {
                // Widened to 64 bits to be compared with the bounds; the enum type plays no part,
                // only its number.
                const std::int64_t number = input.GetEnum().number;
                if (number < minimum || number > maximum) {
                    ReportOutOfRange(result, input.GetEnum().number, path, typeName);
                    return 0;
                }
                return number;
            }
            // Kinds without a case end here, Bool among them: true is not read as 1.
            default:
                ReportNumberInvalidType(result, path, typeName, input);
                return 0;
        }
    });
}

std::uint64_t ToUnsigned(BindingResult& result, const BindingProperty& input, std::string_view path,
                         std::uint64_t maximum, std::string_view typeName) {
    return result.IfSucceeded([&]() -> std::uint64_t {
        switch (input.Kind()) {
            case BindingPropertyKind::Empty:
                ReportRequired(result, path);
                return 0;
            case BindingPropertyKind::Signed: {
                const std::int64_t value = input.GetSigned();
                // The sign is tested before the cast: -1 would become 2^64 - 1 and pass when the
                // maximum is UINT64_MAX.
                if (value < 0 || static_cast<std::uint64_t>(value) > maximum) {
                    ReportOutOfRange(result, value, path, typeName);
                    return 0;
                }
                return static_cast<std::uint64_t>(value);
            }
            case BindingPropertyKind::Unsigned: {
                const std::uint64_t value = input.GetUnsigned();
                if (value > maximum) {
                    ReportOutOfRange(result, value, path, typeName);
                    return 0;
                }
                return value;
            }
            case BindingPropertyKind::Float:
                return UnsignedFromFloat(result, input.GetFloat(), path, maximum, typeName);
            case BindingPropertyKind::String: {
                const std::string_view text = input.GetStringView();
                return UnsignedFromText(result, input.GetString(), text.size(), path, maximum,
                                        typeName);
            }
            case BindingPropertyKind::Enum: {
                const std::int32_t number = input.GetEnum().number;
                // As with signed integers, a negative number must be caught before the cast, which
                // would sign-extend it to a value near 2^64.
                if (number < 0 || static_cast<std::uint64_t>(number) > maximum) {
                    ReportOutOfRange(result, number, path, typeName);
                    return 0;
                }
                return static_cast<std::uint64_t>(number);
            }
            default:
                ReportNumberInvalidType(result, path, typeName, input);
                return 0;
        }
    });
}

double ToFloating(BindingResult& result, const BindingProperty& input, std::string_view path,
                  double minimum, double maximum, std::string_view typeName) {
    return result.IfSucceeded([&]() -> double {
        switch (input.Kind()) {
            case BindingPropertyKind::Empty:
                ReportRequired(result, path);
                return 0.0;
            case BindingPropertyKind::Signed:
                // No bounds test for integers: even the largest 64-bit value, about 1.8e19, is far
                // inside the range of a float. Precision can be lost, though, as a double holds
                // integers exactly only up to 2^53: 9007199254740993 becomes 9007199254740992.
                return static_cast<double>(input.GetSigned());
            case BindingPropertyKind::Unsigned:
                return static_cast<double>(input.GetUnsigned());
            case BindingPropertyKind::Float: {
                const double value = input.GetFloat();
                // Both comparisons are false for a NaN, so it is returned as it is, unlike in the
                // integer conversions. An infinity fails against finite bounds.
                if (value < minimum || value > maximum) {
                    ReportOutOfRange(result, value, path, typeName);
                    return 0.0;
                }
                return value;
            }
            case BindingPropertyKind::String: {
                const std::string_view text = input.GetStringView();
                return FloatingFromText(result, input.GetString(), text.size(), path, minimum,
                                        maximum, typeName);
            }
            case BindingPropertyKind::Enum:
                return static_cast<double>(input.GetEnum().number);
            default:
                ReportNumberInvalidType(result, path, typeName, input);
                return 0.0;
        }
    });
}

bool ToBool(BindingResult& result, const BindingProperty& input, std::string_view path) {
    return result.IfSucceeded([&]() -> bool {
        switch (input.Kind()) {
            case BindingPropertyKind::Empty:
                ReportRequired(result, path);
                return false;
            case BindingPropertyKind::Bool:
                return input.GetBool();
            case BindingPropertyKind::String: {
                const std::string_view text = input.GetStringView();
                // Exact, case-sensitive matches: "True", " true" and the empty text are format
                // errors.
                if (text == "true" || text == "1") {
                    return true;
                }
                if (text == "false" || text == "0") {
                    return false;
                }
                result.SetError(Format(ScalarMessages::kBoolIncorrectFormat, text, path));
                return false;
            }
            // Numeric kinds are refused here, so the integer 1 is an invalid type although the
            // text "1" is true.
            default:
                result.SetError(Format(ScalarMessages::kBoolInvalidType, path, input.KindName()));
                return false;
        }
    });
}

std::string ToText(BindingResult& result, const BindingProperty& input, std::string_view path,
                   const BindingTypeRegistry* registry) {
    return result.IfSucceeded([&]() -> std::string {
        switch (input.Kind()) {
            case BindingPropertyKind::Empty:
                ReportRequired(result, path);
                return std::string();
            case BindingPropertyKind::String:
                return std::string(input.GetStringView());
            case BindingPropertyKind::Enum: {
                const BindingEnumRecord record = input.GetEnum();
                // An enum becomes the name registered for its type and number. A missing registry
                // is handled like an unknown number: both leave a null name and end in the same
                // error, so callers that expect enums must pass a registry.
                const char* name = registry != nullptr
                                       ? registry->EnumValueName(record.type, record.number)
                                       : nullptr;
                if (name == nullptr) {
                    result.SetError(Format(ScalarMessages::kInvalidEnumValue, record.number, path));
                    return std::string();
                }
                return std::string(name);
            }
            // Numbers and bools are not formatted into text.
            default:
                result.SetError(Format(ScalarMessages::kNotAString, path));
                return std::string();
        }
    });
}

BindingBlob ToBlob(BindingResult& result, const BindingProperty& input, std::string_view path) {
    return result.IfSucceeded([&]() -> BindingBlob {
        switch (input.Kind()) {
            case BindingPropertyKind::Empty:
                ReportRequired(result, path);
                return BindingBlob();
            case BindingPropertyKind::String: {
                const std::string_view text = input.GetStringView();
                // The whole text is checked before decoding starts, so one foreign character gives
                // an error and no partial blob. An empty text passes the loop and goes to the
                // decoder.
                for (char c : text) {
                    if (!IsBase64Character(c)) {
                        result.SetError(Format(ScalarMessages::kInvalidBase64, path));
                        return BindingBlob();
                    }
                }
                return Base64Decode(text);
            }
            case BindingPropertyKind::Blob:
                return input.GetBlob();
            default:
                result.SetError(Format(ScalarMessages::kNotABlob, path));
                return BindingBlob();
        }
    });
}

void ToObject(BindingResult& result, const BindingProperty& input, BindingProperty& destination) {
    if (result.Succeeded()) {
        // Copy assignment releases the previous contents only after the copy is made, so the
        // input may be the destination itself or live inside it.
        destination = input;
    } else {
        // The zero value of an object is the empty value.
        destination.Clear();
    }
}

// ---- typed reading ----------------------------------------------------------------------

void ScalarFromProperty(BindingResult& result, const BindingProperty& input, std::string_view path,
                        bool& out) {
    // The output is assigned whether or not the conversion succeeds, here and in the overloads
    // below, so a value the caller had stored as a default does not survive an error.
    out = ToBool(result, input, path);
}

void ScalarFromProperty(BindingResult& result, const BindingProperty& input, std::string_view path,
                        float& out) {
    // Reading with the float bounds first keeps the narrowing cast in range. It still rounds to
    // the nearest float, and a tiny value such as 1e-50 becomes 0 without an error.
    out = static_cast<float>(
        ToFloating(result, input, path, -kFloatMaximum, kFloatMaximum, ScalarTypeName<float>()));
}

void ScalarFromProperty(BindingResult& result, const BindingProperty& input, std::string_view path,
                        double& out) {
    out =
        ToFloating(result, input, path, -kDoubleMaximum, kDoubleMaximum, ScalarTypeName<double>());
}

void ScalarFromProperty(BindingResult& result, const BindingProperty& input, std::string_view path,
                        std::string& out, const BindingTypeRegistry* registry) {
    // The registry is used only when the input is an enum; other kinds convert without it.
    out = ToText(result, input, path, registry);
}

void ScalarFromProperty(BindingResult& result, const BindingProperty& input, std::string_view path,
                        BindingBlob& out) {
    out = ToBlob(result, input, path);
}

// The path is unused because copying an object reports no error that would have to name it.
void ScalarFromProperty(BindingResult& result, const BindingProperty& input,
                        std::string_view /*path*/, BindingProperty& out) {
    ToObject(result, input, out);
}

// ---- writing ----------------------------------------------------------------------------

void ScalarToProperty(BindingResult& result, bool value) {
    result.Reset();
    result.SetBool(value);
}

void ScalarToProperty(BindingResult& result, double value) {
    result.Reset();
    result.SetFloat(value);
}

// Widening to double is exact, so the stored value is that of the float, not of the decimal it was
// written as: 0.1f is stored as about 0.100000001490116.
void ScalarToProperty(BindingResult& result, float value) {
    result.Reset();
    result.SetFloat(static_cast<double>(value));
}

void ScalarToProperty(BindingResult& result, std::string_view value) {
    result.Reset();
    result.SetString(value);
}

// Passes the text on with its length, so NULs inside it are still part of the view.
void ScalarToProperty(BindingResult& result, const std::string& value) {
    ScalarToProperty(result, std::string_view(value));
}

// This overload keeps string literals out of the bool one: a pointer converts to bool by a
// standard conversion, which overload resolution prefers to the user-defined conversion to
// string_view.
void ScalarToProperty(BindingResult& result, const char* value) {
    result.Reset();
    result.SetString(value);
}

void ScalarToProperty(BindingResult& result, const BindingBlob& value) {
    result.Reset();
    result.SetBlob(value);
}

void ScalarToProperty(BindingResult& result, const BindingProperty& value) {
    // Copy first: the value may live inside the result, which Reset clears. The copy is a root,
    // so moving it in exchanges the two heaps without a second copy.
    BindingProperty copy(value);
    result.Reset();
    // Has to follow the reset, which would otherwise clear the value just stored.
    result.Value() = std::move(copy);
}

}  // namespace Brox
