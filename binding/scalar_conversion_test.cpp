/*
 * Checks the conversions between dynamic values and native scalars, mostly by tables whose rows
 * hold an input, a target and either the expected value or the exact message. For a row, CheckRow
 * has Build make the dynamic value, Convert reads it with the typed ScalarFromProperty that the
 * target selects, and the outcome is compared in the field that target uses. Each row gets a new
 * BindingResult, because a failed one turns later reads into no-ops. Tests of their own cover what
 * does not fit a row: results that had already failed, enumeration names, caller-supplied bounds,
 * texts outside a value, deep copies, writing and live allocations.
 */
#include "binding/scalar_conversion.h"
#include "binding/binding_result.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "binding/scalar_messages.h"
#include "binding/type_builder.h"
#include "binding/type_registry.h"
#include "core/memory/counting_allocator.h"

namespace Brox {
namespace {

// ---- inputs -------------------------------------------------------------------------------

enum class In { Empty, Bool, Signed, Unsigned, Float, String, Blob, Enum, Collection, Structure };

// Describes a dynamic value instead of holding one, so that the row tables can be constexpr.
// `kind` decides which field counts: Bool and Enum share `s` with Signed, and Blob shares `text`
// with String.
struct Input {
    In kind = In::Empty;
    std::int64_t s = 0;
    std::uint64_t u = 0;
    double f = 0.0;
    const char* text = "";
};

// Relies on the default member initializers, which give kind Empty.
constexpr Input Nothing() {
    return {};
}
// The flag travels in `s` as 1 or 0, and Build turns it back with s != 0.
constexpr Input Boolean(bool b) {
    return {.kind = In::Bool, .s = b ? 1 : 0};
}
constexpr Input Signed(std::int64_t s) {
    return {.kind = In::Signed, .s = s};
}
constexpr Input Unsigned(std::uint64_t u) {
    return {.kind = In::Unsigned, .u = u};
}
constexpr Input Floating(double f) {
    return {.kind = In::Float, .f = f};
}
constexpr Input Text(const char* text) {
    return {.kind = In::String, .text = text};
}
// The bytes end at the first NUL, since Build takes their length from the C string. A blob holding
// a zero byte cannot be described this way; the writing test builds one directly.
constexpr Input Bytes(const char* bytes) {
    return {.kind = In::Blob, .text = bytes};
}
// The number is widened with its sign, so Build's cast back to 32 bits loses nothing: -5 is still
// -5.
constexpr Input EnumNumber(std::int32_t number) {
    return {.kind = In::Enum, .s = number};
}
constexpr Input Collection() {
    return {.kind = In::Collection};
}
constexpr Input Structure() {
    return {.kind = In::Structure};
}

// Expects a newly constructed `value`, as CheckRow passes. The collection and structure cases
// write one child into it and do not set it as a whole.
void Build(const Input& input, BindingProperty& value) {
    switch (input.kind) {
        case In::Empty:
            value.Clear();
            break;
        case In::Bool:
            value.SetBool(input.s != 0);
            break;
        case In::Signed:
            value.SetSigned(input.s);
            break;
        case In::Unsigned:
            value.SetUnsigned(input.u);
            break;
        case In::Float:
            value.SetFloat(input.f);
            break;
        case In::String:
            value.SetString(input.text);
            break;
        case In::Blob: {
            // The string_view measures up to the NUL, so "\x01\xff" becomes a blob of two bytes.
            const std::string_view bytes(input.text);
            value.SetBlob(BindingBlob(bytes.begin(), bytes.end()));
            break;
        }
        case In::Enum:
            // No type identity is attached: the numeric rows need the number alone, and naming
            // through a registry has its own test.
            value.SetEnum(static_cast<std::int32_t>(input.s), nullptr);
            break;
        case In::Collection:
            // Writing an element is what makes the value a collection. Its index and number do not
            // matter, because the rows only check that the kind is refused.
            value.Element(1).SetSigned(1);
            break;
        case In::Structure:
            value.Member("a").SetSigned(1);
            break;
    }
}

// ---- targets and expectations ---------------------------------------------------------------

enum class Target {
    Int8,
    UInt8,
    Int16,
    UInt16,
    Int32,
    UInt32,
    Int64,
    UInt64,
    Float,
    Double,
    Bool,
    String,
    Blob,
};

// Used in trace messages only. The names of numeric targets match those the conversions print, but
// the expected messages in the tables spell them out independently of this function.
const char* TargetName(Target target) {
    switch (target) {
        case Target::Int8:
            return "int8";
        case Target::UInt8:
            return "uint8";
        case Target::Int16:
            return "int16";
        case Target::UInt16:
            return "uint16";
        case Target::Int32:
            return "int32";
        case Target::UInt32:
            return "uint32";
        case Target::Int64:
            return "int64";
        case Target::UInt64:
            return "uint64";
        case Target::Float:
            return "float";
        case Target::Double:
            return "double";
        case Target::Bool:
            return "bool";
        case Target::String:
            return "string";
        case Target::Blob:
            return "blob";
    }
    // Reached only by a number outside the enumeration, as each enumerator returns above.
    return "?";
}

// What a conversion gave: the value in the form of its target, or the message.
struct Outcome {
    bool succeeded = true;
    std::string message;
    // Signed targets and bool use `s`, unsigned targets `u` and both floating targets `f`, so no
    // result is narrowed before it is compared. Fields that a target does not use keep their
    // zeros, which lets CheckRow test all of them after a failure.
    std::int64_t s = 0;
    std::uint64_t u = 0;
    double f = 0.0;
    std::string text;  // strings, and blobs as raw bytes
};

// T alone selects the ScalarFromProperty overload or the integer template, because `out` is passed
// as a T&. No registry is passed, so an enum value read as a string has no name here.
template <typename T>
T ReadAs(BindingResult& result, const BindingProperty& input, const char* path) {
    T out{};
    ScalarFromProperty(result, input, path, out);
    return out;
}

// The switch is needed because the target is a run-time value while the overload is chosen at
// compile time. The caller supplies `result`, so a test can pass in one that has already failed
// and see what the conversion does with it.
Outcome Convert(const BindingProperty& input, Target target, const char* path,
                BindingResult& result) {
    Outcome outcome;
    switch (target) {
        case Target::Int8:
            outcome.s = ReadAs<std::int8_t>(result, input, path);
            break;
        case Target::UInt8:
            outcome.u = ReadAs<std::uint8_t>(result, input, path);
            break;
        case Target::Int16:
            outcome.s = ReadAs<std::int16_t>(result, input, path);
            break;
        case Target::UInt16:
            outcome.u = ReadAs<std::uint16_t>(result, input, path);
            break;
        case Target::Int32:
            outcome.s = ReadAs<std::int32_t>(result, input, path);
            break;
        case Target::UInt32:
            outcome.u = ReadAs<std::uint32_t>(result, input, path);
            break;
        case Target::Int64:
            outcome.s = ReadAs<std::int64_t>(result, input, path);
            break;
        case Target::UInt64:
            outcome.u = ReadAs<std::uint64_t>(result, input, path);
            break;
        case Target::Float:
            // Widening float to double is exact, so the rows state rounded values as a widened
            // float, such as static_cast<double>(0.1f).
            outcome.f = ReadAs<float>(result, input, path);
            break;
        case Target::Double:
            outcome.f = ReadAs<double>(result, input, path);
            break;
        case Target::Bool:
            // Stored as 1 or 0, so bool rows state their expectation with Is(1) or Is(0).
            outcome.s = ReadAs<bool>(result, input, path) ? 1 : 0;
            break;
        case Target::String:
            outcome.text = ReadAs<std::string>(result, input, path);
            break;
        case Target::Blob: {
            const BindingBlob bytes = ReadAs<BindingBlob>(result, input, path);
            // Copying by iterators takes the length from the blob, so a zero byte would not cut
            // the text short.
            outcome.text.assign(bytes.begin(), bytes.end());
            break;
        }
    }
    // Must come after the switch, since the conversion records success or failure in `result`. The
    // message is copied into a std::string, so the outcome does not depend on how long `result`
    // lives.
    outcome.succeeded = result.Succeeded();
    outcome.message = result.ErrorMessage();
    return outcome;
}

// The expected value: one of these, chosen by the target; or a message.
struct Expected {
    std::int64_t s = 0;
    std::uint64_t u = 0;
    double f = 0.0;
    const char* text = "";
    // A separate flag, because a NaN is unequal to everything, itself included: EXPECT_EQ against
    // an expected NaN would fail even for a correct result.
    bool isNaN = false;
    // When this is set the row must fail with exactly this text, and the other fields are ignored.
    const char* message = nullptr;
};

// Naming one field leaves `message` null, which is what makes the row expect success. Used for
// signed and bool targets; IsU, IsF and IsText serve the others. Picking the wrong one leaves the
// compared field at its default.
constexpr Expected Is(std::int64_t s) {
    return {.s = s};
}
constexpr Expected IsU(std::uint64_t u) {
    return {.u = u};
}
constexpr Expected IsF(double f) {
    return {.f = f};
}
constexpr Expected IsNaN() {
    return {.isNaN = true};
}
constexpr Expected IsText(const char* text) {
    return {.text = text};
}
constexpr Expected Fails(const char* message) {
    return {.message = message};
}

struct Row {
    const char* rule;  // the rule the row guards
    Input input;
    Target target;
    Expected expected;
    // Last and defaulted, so most rows leave it out. Rows that give "count", "flag", "name" or
    // "data" check that the caller's path is what the message prints.
    const char* path = "<value>";
};

// The presence of an expected message decides between the two halves: the exact text and zero
// values, or success and the one field that belongs to the target.
void CheckRow(const Row& row) {
    // One test runs a whole table, so without this trace a failed check would not tell which row
    // it belongs to.
    SCOPED_TRACE(std::string(row.rule) + " (target " + TargetName(row.target) + ")");
    BindingProperty input;
    Build(row.input, input);
    BindingResult result;
    const Outcome got = Convert(input, row.target, row.path, result);
    if (row.expected.message != nullptr) {
        EXPECT_FALSE(got.succeeded);
        EXPECT_EQ(got.message, row.expected.message);
        // A failure yields the zero value.
        EXPECT_EQ(got.s, 0);
        // All four fields are checked without asking which one the target uses; the unused ones
        // were never written and are zero anyway.
        EXPECT_EQ(got.u, 0u);
        EXPECT_EQ(got.f, 0.0);
        EXPECT_EQ(got.text, "");
        return;
    }
    // ASSERT_TRUE returns from this function only: the value of a conversion that failed
    // unexpectedly is not compared, and the table's loop goes on with the next row.
    ASSERT_TRUE(got.succeeded) << got.message;
    switch (row.target) {
        case Target::Int8:
        case Target::Int16:
        case Target::Int32:
        case Target::Int64:
        case Target::Bool:
            EXPECT_EQ(got.s, row.expected.s);
            break;
        case Target::UInt8:
        case Target::UInt16:
        case Target::UInt32:
        case Target::UInt64:
            EXPECT_EQ(got.u, row.expected.u);
            break;
        case Target::Float:
        case Target::Double:
            if (row.expected.isNaN) {
                EXPECT_TRUE(std::isnan(got.f)) << got.f;
            } else {
                // Compared exactly, without a tolerance, because the rounding itself is under
                // test: "0.1" read as a float must equal 0.1f widened, which differs from the
                // double 0.1.
                EXPECT_EQ(got.f, row.expected.f);
            }
            break;
        case Target::String:
        case Target::Blob:
            // The expected text is a C string and ends at its first NUL, so a row cannot expect a
            // blob with a zero byte in it.
            EXPECT_EQ(got.text, row.expected.text);
            break;
    }
}

// Taken from numeric_limits because the minimum is not a single literal: the minus would be
// applied to 9223372036854775808, which does not fit a signed 64-bit integer.
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::uint64_t kUInt64Max = std::numeric_limits<std::uint64_t>::max();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// ---- signed targets -------------------------------------------------------------------------

constexpr Row kSignedRows[] = {
    {"text parses with strtoll base 0", Text("12"), Target::Int32, Is(12)},
    {"leading blanks are skipped", Text(" 12"), Target::Int32, Is(12)},
    {"trailing blank leaves text unread", Text("12 "), Target::Int32,
     Fails("Value 12  for '<value>' of type int32 is in an incorrect format")},
    {"hexadecimal prefix", Text("0x10"), Target::Int32, Is(16)},
    {"leading zero is octal", Text("010"), Target::Int32, Is(8)},
    {"signed text", Text("-42"), Target::Int32, Is(-42)},
    {"empty text parses as 0", Text(""), Target::Int32, Is(0)},
    {"exponent is not an integer", Text("1e3"), Target::Int32,
     Fails("Value 1e3 for '<value>' of type int32 is in an incorrect format")},
    {"letters only", Text("abc"), Target::Int32,
     Fails("Value abc for '<value>' of type int32 is in an incorrect format")},
    {"sign alone", Text("-"), Target::Int32,
     Fails("Value - for '<value>' of type int32 is in an incorrect format")},
    {"blanks only", Text("  "), Target::Int32,
     Fails("Value    for '<value>' of type int32 is in an incorrect format")},
    {"text above the maximum", Text("2147483648"), Target::Int32,
     Fails("Value 2147483648 for '<value>' of type int32 is out of range")},
    {"text at the minimum", Text("-2147483648"), Target::Int32, Is(-2147483648LL)},
    {"text beyond 64 bits sets ERANGE", Text("99999999999999999999"), Target::Int64,
     Fails("Value 99999999999999999999 for '<value>' of type int64 is out of range")},
    {"text at the int64 minimum", Text("-9223372036854775808"), Target::Int64, Is(kInt64Min)},
    {"float truncates toward zero", Floating(3.9), Target::Int32, Is(3)},
    {"negative float truncates toward zero", Floating(-3.9), Target::Int32, Is(-3)},
    {"float above the maximum", Floating(127.5), Target::Int8,
     Fails("Value 127.5 for '<value>' of type int8 is out of range")},
    {"float below the minimum", Floating(-3e9), Target::Int32,
     Fails("Value -3e+09 for '<value>' of type int32 is out of range")},
    {"float 2^63 does not fit int64", Floating(9223372036854775808.0), Target::Int64,
     Fails("Value 9.22337e+18 for '<value>' of type int64 is out of range")},
    {"float -2^63 is the int64 minimum", Floating(-9223372036854775808.0), Target::Int64,
     Is(kInt64Min)},
    {"NaN has no integer", Floating(kNaN), Target::Int64,
     Fails("Value nan for '<value>' of type int64 is out of range")},
    {"infinity is out of range", Floating(kInfinity), Target::Int32,
     Fails("Value inf for '<value>' of type int32 is out of range")},
    {"signed above int8", Signed(128), Target::Int8,
     Fails("Value 128 for '<value>' of type int8 is out of range")},
    {"signed below int8", Signed(-129), Target::Int8,
     Fails("Value -129 for '<value>' of type int8 is out of range")},
    {"signed at the int16 bounds", Signed(-32768), Target::Int16, Is(-32768)},
    {"signed int64 extremes", Signed(kInt64Max), Target::Int64, Is(kInt64Max)},
    {"unsigned within int8", Unsigned(127), Target::Int8, Is(127)},
    {"unsigned above int32", Unsigned(2147483648u), Target::Int32,
     Fails("Value 2147483648 for '<value>' of type int32 is out of range")},
    {"unsigned above int64 compared unsigned", Unsigned(9223372036854775808u), Target::Int64,
     Fails("Value 9223372036854775808 for '<value>' of type int64 is out of range")},
    {"enum number sign-extended", EnumNumber(-5), Target::Int16, Is(-5)},
    {"enum number above int8", EnumNumber(200), Target::Int8,
     Fails("Value 200 for '<value>' of type int8 is out of range")},
    {"empty input is required", Nothing(), Target::Int32,
     Fails("A value for '<value>' is required.")},
    {"bool is of an invalid type", Boolean(true), Target::Int32,
     Fails("Couldn't assign value to '<value>' of type int32 because the input is of an "
           "invalid type bool.")},
    {"blob is of an invalid type", Bytes("ab"), Target::Int64,
     Fails("Couldn't assign value to '<value>' of type int64 because the input is of an "
           "invalid type blob.")},
    {"collection is of an invalid type", Collection(), Target::Int8,
     Fails("Couldn't assign value to '<value>' of type int8 because the input is of an "
           "invalid type collection.")},
    {"structure is of an invalid type, path is the field name", Structure(), Target::Int16,
     Fails("Couldn't assign value to 'count' of type int16 because the input is of an invalid "
           "type structure."),
     "count"},
};

// The float rows fix the order of the steps: bounds come before truncation, so 127.5 is refused
// for int8 although it would truncate to 127, while 3.9 is within int32 and becomes 3. The 2^63
// row guards a rounding trap: the int64 maximum, 2^63 - 1, becomes 2^63 as a double, so a plain
// comparison with it would let 2^63 through. The unsigned 2^63 row guards another, since cast to
// int64 first it would turn negative and pass the maximum.
TEST(ScalarConversionTest, SignedTargets) {
    for (const Row& row : kSignedRows) {
        CheckRow(row);
    }
}

// ---- unsigned targets -----------------------------------------------------------------------

constexpr Row kUnsignedRows[] = {
    {"minus text is out of range", Text("-1"), Target::UInt32,
     Fails("Value -1 for '<value>' of type uint32 is out of range")},
    {"minus after blanks is out of range too", Text(" -1"), Target::UInt64,
     Fails("Value  -1 for '<value>' of type uint64 is out of range")},
    {"minus zero is out of range", Text("-0"), Target::UInt8,
     Fails("Value -0 for '<value>' of type uint8 is out of range")},
    {"text at the uint32 maximum", Text("4294967295"), Target::UInt32, IsU(4294967295u)},
    {"text above the uint32 maximum", Text("4294967296"), Target::UInt32,
     Fails("Value 4294967296 for '<value>' of type uint32 is out of range")},
    {"text at the uint64 maximum", Text("18446744073709551615"), Target::UInt64, IsU(kUInt64Max)},
    {"text above 64 bits sets ERANGE", Text("18446744073709551616"), Target::UInt64,
     Fails("Value 18446744073709551616 for '<value>' of type uint64 is out of range")},
    {"hexadecimal text", Text("0xff"), Target::UInt8, IsU(255)},
    {"plus sign", Text("+7"), Target::UInt16, IsU(7)},
    {"text with a fraction", Text("1.5"), Target::UInt16,
     Fails("Value 1.5 for '<value>' of type uint16 is in an incorrect format")},
    {"empty text parses as 0", Text(""), Target::UInt64, IsU(0)},
    {"negative signed", Signed(-1), Target::UInt32,
     Fails("Value -1 for '<value>' of type uint32 is out of range")},
    {"signed at the uint8 maximum", Signed(255), Target::UInt8, IsU(255)},
    {"signed above the uint8 maximum", Signed(256), Target::UInt8,
     Fails("Value 256 for '<value>' of type uint8 is out of range")},
    {"signed int64 maximum fits uint64", Signed(kInt64Max), Target::UInt64,
     IsU(static_cast<std::uint64_t>(kInt64Max))},
    {"unsigned above uint16", Unsigned(65536), Target::UInt16,
     Fails("Value 65536 for '<value>' of type uint16 is out of range")},
    {"unsigned uint64 maximum", Unsigned(kUInt64Max), Target::UInt64, IsU(kUInt64Max)},
    {"negative float", Floating(-0.5), Target::UInt64,
     Fails("Value -0.5 for '<value>' of type uint64 is out of range")},
    {"float truncates", Floating(4294967294.9), Target::UInt32, IsU(4294967294u)},
    {"float above the maximum before truncation", Floating(4294967295.5), Target::UInt32,
     Fails("Value 4.29497e+09 for '<value>' of type uint32 is out of range")},
    {"float 2^64 does not fit uint64", Floating(18446744073709551616.0), Target::UInt64,
     Fails("Value 1.84467e+19 for '<value>' of type uint64 is out of range")},
    {"largest double below 2^64 fits", Floating(18446744073709549568.0), Target::UInt64,
     IsU(18446744073709549568u)},
    {"NaN has no integer", Floating(kNaN), Target::UInt32,
     Fails("Value nan for '<value>' of type uint32 is out of range")},
    {"negative enum number", EnumNumber(-1), Target::UInt32,
     Fails("Value -1 for '<value>' of type uint32 is out of range")},
    {"enum number", EnumNumber(3), Target::UInt8, IsU(3)},
    {"empty input is required", Nothing(), Target::UInt8,
     Fails("A value for '<value>' is required.")},
    {"bool is of an invalid type", Boolean(false), Target::UInt64,
     Fails("Couldn't assign value to '<value>' of type uint64 because the input is of an "
           "invalid type bool.")},
};

// The minus rows guard against strtoull, which turns "-1" into the uint64 maximum and reports no
// error; the rule looks at the sign and not the value, so "-0" is refused too. For floats, 2^64 is
// the first value that does not fit, although the uint64 maximum rounds to it as a double. The
// largest double below it is 2^64 - 2048, or 18446744073709549568, and must be accepted.
TEST(ScalarConversionTest, UnsignedTargets) {
    for (const Row& row : kUnsignedRows) {
        CheckRow(row);
    }
}

// ---- floating targets -----------------------------------------------------------------------

constexpr Row kFloatingRows[] = {
    {"signed is always accepted, rounded to float", Signed(9007199254740993), Target::Float,
     IsF(9007199254740992.0)},
    {"unsigned is always accepted", Unsigned(kUInt64Max), Target::Double,
     IsF(18446744073709551616.0)},
    {"text above the float maximum", Text("1e39"), Target::Float,
     Fails("Value 1e39 for '<value>' of type float is out of range")},
    {"same text fits a double", Text("1e39"), Target::Double, IsF(1e39)},
    {"text overflowing a double sets ERANGE", Text("1e309"), Target::Double,
     Fails("Value 1e309 for '<value>' of type double is out of range")},
    {"tiny text underflows with ERANGE", Text("1e-400"), Target::Float,
     Fails("Value 1e-400 for '<value>' of type float is out of range")},
    {"decimal text", Text("3.5"), Target::Float, IsF(3.5)},
    {"text rounded to float", Text("0.1"), Target::Float, IsF(static_cast<double>(0.1f))},
    {"infinity text is out of range", Text("-inf"), Target::Double,
     Fails("Value -inf for '<value>' of type double is out of range")},
    {"NaN text is accepted", Text("nan"), Target::Double, IsNaN()},
    {"trailing characters", Text("1.5x"), Target::Double,
     Fails("Value 1.5x for '<value>' of type double is in an incorrect format")},
    {"empty text parses as 0", Text(""), Target::Double, IsF(0.0)},
    {"float above the float maximum", Floating(1e39), Target::Float,
     Fails("Value 1e+39 for '<value>' of type float is out of range")},
    {"float below the float minimum", Floating(-1e39), Target::Float,
     Fails("Value -1e+39 for '<value>' of type float is out of range")},
    {"float infinity is out of range", Floating(kInfinity), Target::Double,
     Fails("Value inf for '<value>' of type double is out of range")},
    {"float NaN passes both bounds", Floating(kNaN), Target::Float, IsNaN()},
    {"float at the float maximum", Floating(3.4028234663852886e38), Target::Float,
     IsF(3.4028234663852886e38)},
    {"enum number", EnumNumber(-7), Target::Double, IsF(-7.0)},
    {"empty input is required", Nothing(), Target::Float,
     Fails("A value for '<value>' is required.")},
    {"bool is of an invalid type", Boolean(true), Target::Double,
     Fails("Couldn't assign value to '<value>' of type double because the input is of an "
           "invalid type bool.")},
    {"structure is of an invalid type", Structure(), Target::Float,
     Fails("Couldn't assign value to '<value>' of type float because the input is of an "
           "invalid type structure.")},
};

// Integers are accepted even where they lose digits: 9007199254740993 is 2^53 + 1, lies between
// two doubles and gives 2^53. A NaN passes because it compares neither below the minimum nor above
// the maximum, while an infinity does exceed a bound. A text too small for a double, such as
// "1e-400", counts as out of range and is not rounded to zero.
TEST(ScalarConversionTest, FloatingTargets) {
    for (const Row& row : kFloatingRows) {
        CheckRow(row);
    }
}

// ---- bool, string and blob targets ----------------------------------------------------------

constexpr Row kBoolStringBlobRows[] = {
    {"bool value", Boolean(true), Target::Bool, Is(1)},
    {"text true", Text("true"), Target::Bool, Is(1)},
    {"text 1", Text("1"), Target::Bool, Is(1)},
    {"text false", Text("false"), Target::Bool, Is(0)},
    {"text 0", Text("0"), Target::Bool, Is(0)},
    {"words are case-sensitive", Text("TRUE"), Target::Bool,
     Fails("Value TRUE for '<value>' of type bool is in an incorrect format. Options are "
           "\"true\", \"false\", \"1\", \"0\".")},
    {"yes is not a bool text", Text("yes"), Target::Bool,
     Fails("Value yes for '<value>' of type bool is in an incorrect format. Options are "
           "\"true\", \"false\", \"1\", \"0\".")},
    {"no white space around the word", Text(" true"), Target::Bool,
     Fails("Value  true for '<value>' of type bool is in an incorrect format. Options are "
           "\"true\", \"false\", \"1\", \"0\".")},
    {"a number is never a bool", Unsigned(1), Target::Bool,
     Fails("Couldn't assign value to '<value>' of type bool because the input is of an "
           "invalid type unsigned.")},
    {"a signed number is never a bool", Signed(0), Target::Bool,
     Fails("Couldn't assign value to 'flag' of type bool because the input is of an invalid "
           "type signed."),
     "flag"},
    {"empty input is required for bool", Nothing(), Target::Bool,
     Fails("A value for '<value>' is required.")},
    {"string text", Text("hello"), Target::String, IsText("hello")},
    {"empty string", Text(""), Target::String, IsText("")},
    {"a number is never a string", Unsigned(5), Target::String,
     Fails("Couldn't assign value to '<value>' because the input is not a string.")},
    {"a bool is never a string", Boolean(false), Target::String,
     Fails("Couldn't assign value to '<value>' because the input is not a string.")},
    {"a blob is not a string", Bytes("x"), Target::String,
     Fails("Couldn't assign value to '<value>' because the input is not a string.")},
    {"enum without registry has no name", EnumNumber(9), Target::String,
     Fails("9 is not a valid enumeration value for '<value>'.")},
    {"empty input is required for string", Nothing(), Target::String,
     Fails("A value for 'name' is required."), "name"},
    {"base64 text", Text("QUJD"), Target::Blob, IsText("ABC")},
    {"base64 decoding stops at the first =", Text("QQ==QUJD"), Target::Blob, IsText("A")},
    {"final group of three characters", Text("QUI"), Target::Blob, IsText("AB")},
    {"empty text is the empty blob", Text(""), Target::Blob, IsText("")},
    {"character outside the alphabet", Text("QUJD!"), Target::Blob,
     Fails("Couldn't assign string value to '<value>' of type blob because the input has "
           "invalid base64 characters.")},
    {"base64url characters are outside the alphabet", Text("QU-_"), Target::Blob,
     Fails("Couldn't assign string value to 'data' of type blob because the input has invalid "
           "base64 characters."),
     "data"},
    {"blob bytes", Bytes("\x01\xff"), Target::Blob, IsText("\x01\xff")},
    {"collection is not a blob", Collection(), Target::Blob,
     Fails("Couldn't assign value to '<value>' of type blob because the input is not a blob.")},
    {"number is not a blob", Signed(1), Target::Blob,
     Fails("Couldn't assign value to '<value>' of type blob because the input is not a blob.")},
    {"empty input is required for blob", Nothing(), Target::Blob,
     Fails("A value for '<value>' is required.")},
};

// Bool texts are matched as a whole, with no trimming and no change of case. The blob rows set the
// limits of the base64 reading: three final characters carry 18 bits and so yield two bytes, which
// makes "QUI" give AB without padding, and whatever follows the first "=" is not read, so
// "QQ==QUJD" gives just A.
TEST(ScalarConversionTest, BoolStringAndBlobTargets) {
    for (const Row& row : kBoolStringBlobRows) {
        CheckRow(row);
    }
}

// Every reading conversion leaves an earlier failure in place and yields the zero value.
TEST(ScalarConversionTest, AlreadyFailedResultIsLeftAlone) {
    // Listed by hand, since C++ cannot walk an enumeration. A new Target is covered here only when
    // it is added to this list as well as to TargetName and Convert.
    constexpr Target kTargets[] = {Target::Int8,  Target::UInt8,  Target::Int16, Target::UInt16,
                                   Target::Int32, Target::UInt32, Target::Int64, Target::UInt64,
                                   Target::Float, Target::Double, Target::Bool,  Target::String,
                                   Target::Blob};
    // The inputs are chosen so that a conversion which ignored the earlier failure would show. "1"
    // would give a non-zero value for the numeric, bool and string targets, "QUJD" would do so for
    // the blob target, and the empty value would replace the message.
    BindingProperty inputs[3];
    inputs[0].SetString("1");  // would convert to every target but blob
    inputs[1].SetString("QUJD");
    inputs[2].Clear();  // would fail with its own message
    for (Target target : kTargets) {
        for (const BindingProperty& input : inputs) {
            SCOPED_TRACE(TargetName(target));
            // New for each pair, so each conversion meets "first" itself and not whatever an
            // earlier conversion left behind.
            BindingResult result;
            result.SetError("first");
            const Outcome got = Convert(input, target, "<value>", result);
            EXPECT_FALSE(got.succeeded);
            EXPECT_EQ(got.message, "first");
            EXPECT_EQ(got.s, 0);
            EXPECT_EQ(got.u, 0u);
            EXPECT_EQ(got.f, 0.0);
            EXPECT_EQ(got.text, "");
        }
    }
}

// The underlying type is fixed at 32 bits, the width of the number that SetEnum takes.
enum class AsyncState : std::int32_t { None = 0, Running = 1, Cancelling = 2 };

// An enum value is named through the registry: by its number in its own enumeration.
TEST(ScalarConversionTest, EnumValuesAreNamedThroughTheRegistry) {
    BindingTypeRegistry registry;
    registry.RegisterEnum<AsyncState>("BindingAsyncState")
        .AddValue("None", AsyncState::None)
        .AddValue("Running", AsyncState::Running)
        .AddValue("Cancelling", AsyncState::Cancelling);
    // The same C++ type is registered above and identified here, which is what lets the lookup
    // find the names.
    const TypeIdentity* type = StaticType::Identity<AsyncState>();

    // Exactly one of `name` and `message` is set in a row, and `name` decides which checks run.
    // The last row pairs the number 1, which is Running in AsyncState, with the identity of Row, a
    // type this registry was never given; it shows that a number alone is not enough to find a
    // name.
    struct EnumRow {
        std::int32_t number;
        const TypeIdentity* type;
        const char* name;     // expected text, or null
        const char* message;  // expected message, or null
    };
    const EnumRow rows[] = {
        {1, type, "Running", nullptr},
        {2, type, "Cancelling", nullptr},
        {9, type, nullptr, "9 is not a valid enumeration value for 'state'."},
        // An identity that names no registered type names nothing.
        {1, StaticType::Identity<Row>(), nullptr,
         "1 is not a valid enumeration value for 'state'."},
    };
    for (const EnumRow& row : rows) {
        SCOPED_TRACE(row.number);
        BindingProperty input;
        input.SetEnum(row.number, row.type);
        BindingResult result;
        // Starts with text in it, so that the failing rows show the destination being emptied and
        // not merely left alone.
        std::string text = "stale";
        // Called directly and not through ReadAs, because the registry has to be passed: the
        // parameter defaults to null, which names nothing.
        ScalarFromProperty(result, input, "state", text, &registry);
        if (row.name != nullptr) {
            EXPECT_TRUE(result.Succeeded()) << result.ErrorMessage();
            EXPECT_EQ(text, row.name);
        } else {
            // ErrorMessage gives a C string, so the contents need EXPECT_STREQ; EXPECT_EQ would
            // compare two addresses.
            EXPECT_STREQ(result.ErrorMessage(), row.message);
            EXPECT_EQ(text, "");
        }
    }
}

// The untyped forms take the caller's bounds and type name (enumerations read numbers so).
TEST(ScalarConversionTest, ExplicitBoundsAndTypeName) {
    BindingProperty input;
    input.SetString("7");
    BindingResult result;
    // The bounds are those of a 32-bit integer, and the type name serves only for the message, as
    // the next failure shows.
    EXPECT_EQ(ToSigned(result, input, "reason", -2147483648LL, 2147483647LL, "ShutdownReason"), 7);
    EXPECT_TRUE(result.Succeeded());

    // `result` can be used again because the call above succeeded. After the failure below it
    // would ignore further conversions, so the later cases use results of their own.
    input.SetString("x");
    EXPECT_EQ(ToSigned(result, input, "reason", -2147483648LL, 2147483647LL, "ShutdownReason"), 0);
    EXPECT_STREQ(result.ErrorMessage(),
                 "Value x for 'reason' of type ShutdownReason is in an incorrect format");

    BindingResult small;
    input.SetUnsigned(11);
    // The limit is the caller's and not that of a width: 11 fits the narrowest integer type and is
    // still refused, because the maximum is 10.
    EXPECT_EQ(ToUnsigned(small, input, "n", 10, "tiny"), 0u);
    EXPECT_STREQ(small.ErrorMessage(), "Value 11 for 'n' of type tiny is out of range");

    BindingResult narrow;
    input.SetFloat(2.5);
    // A floating target compares the value as it stands. Truncated to 2, the input would have been
    // within the bounds.
    EXPECT_EQ(ToFloating(narrow, input, "x", -2.0, 2.0, "half"), 0.0);
    EXPECT_STREQ(narrow.ErrorMessage(), "Value 2.5 for 'x' of type half is out of range");
}

// The text forms read a scalar that is not held in a value; a NUL inside the given length is
// a character left unread.
TEST(ScalarConversionTest, TextForms) {
    struct TextRow {
        const char* rule;
        // Held as a string_view with its length spelled out, so that "1\0x" keeps all three
        // characters; built from the literal alone it would end at the NUL.
        std::string_view text;
        const char* message;  // null: accepted
    };
    static constexpr TextRow kRows[] = {
        {"whole text", std::string_view("-12", 3), nullptr},
        {"embedded NUL", std::string_view("1\0x", 3),
         "Value 1 for 'yaml' of type int64_t is in an incorrect format"},
        {"out of range", std::string_view("-9223372036854775809", 20),
         "Value -9223372036854775809 for 'yaml' of type int64_t is out of range"},
    };
    for (const TextRow& row : kRows) {
        SCOPED_TRACE(row.rule);
        const std::string text(row.text);  // keeps the terminating NUL after the length
        BindingResult result;
        // For "1\0x" the length passed is 3 while parsing stops at index 1, so characters remain
        // unread and the format is incorrect. The message shows only the "1" before the NUL.
        const std::int64_t value = SignedFromText(result, text.c_str(), text.size(), "yaml",
                                                  kInt64Min, kInt64Max, "int64_t");
        if (row.message == nullptr) {
            EXPECT_TRUE(result.Succeeded()) << result.ErrorMessage();
            // Fixed to the only accepted row. Another accepted row with a different number would
            // need an expected value in TextRow.
            EXPECT_EQ(value, -12);
        } else {
            EXPECT_STREQ(result.ErrorMessage(), row.message);
            EXPECT_EQ(value, 0);
        }
    }

    // Shared by the two reads that follow. This works because the unsigned one succeeds at its
    // very maximum; had it failed, the floating read would do nothing and the message checked at
    // the end would be the earlier one.
    BindingResult result;
    const std::string unsignedText("18446744073709551615");
    EXPECT_EQ(UnsignedFromText(result, unsignedText.c_str(), unsignedText.size(), "yaml",
                               kUInt64Max, "uint64_t"),
              kUInt64Max);
    const std::string floatText("x1");
    EXPECT_EQ(FloatingFromText(result, floatText.c_str(), floatText.size(), "yaml", -kDoubleMaximum,
                               kDoubleMaximum, "double"),
              0.0);
    EXPECT_STREQ(result.ErrorMessage(),
                 "Value x1 for 'yaml' of type double is in an incorrect format");
}

// "object" fields copy whatever the input holds, the empty value included; a failed result
// only clears the destination.
TEST(ScalarConversionTest, ObjectCopiesAnyKind) {
    BindingProperty source;
    // Writing index 2 in an empty list makes it three elements long, so the copy must carry over
    // elements 0 and 1 as well, which the size check below covers.
    source.Member("list").Element(2).SetString("c");
    source.Member("n").SetSigned(-3);

    BindingProperty destination;
    // Given a value of another kind first, to show that the copy replaces the content and does not
    // add to it.
    destination.SetString("old");
    BindingResult result;
    ScalarFromProperty(result, source, "<value>", destination);
    EXPECT_TRUE(result.Succeeded());
    EXPECT_EQ(destination.FindMember("list").Size(), 3u);
    EXPECT_STREQ(destination.FindMember("list").ElementAt(2).GetString(), "c");
    EXPECT_EQ(destination.FindMember("n").GetSigned(), -3);
    EXPECT_EQ(source.Size(), 2u);  // the source is unchanged

    // The other reading conversions report an empty input as a required value that is absent. For
    // "object" it is a value like any other, and copying it empties the destination.
    ScalarFromProperty(result, BindingProperty::SharedEmpty(), "<value>", destination);
    EXPECT_TRUE(result.Succeeded());
    EXPECT_TRUE(destination.IsEmpty());

    // A member copied over its own structure.
    destination = source;
    // The input lives inside the destination. The copy has to be complete before the old structure
    // is released, since clearing the destination first would destroy the list that is being read.
    ScalarFromProperty(result, destination.FindMember("list"), "<value>", destination);
    EXPECT_EQ(destination.Kind(), BindingPropertyKind::Collection);
    EXPECT_STREQ(destination.ElementAt(2).GetString(), "c");

    BindingResult failed;
    failed.SetError("first");
    // The destination still holds the list from the step above, so finding it empty afterwards
    // proves that it was cleared.
    ScalarFromProperty(failed, source, "<value>", destination);
    EXPECT_TRUE(destination.IsEmpty());
    EXPECT_STREQ(failed.ErrorMessage(), "first");
}

// ---- writing --------------------------------------------------------------------------------

TEST(ScalarConversionTest, WritingStoresByNativeKind) {
    // One result serves all the writes below. Each write resets it, so neither the failure set
    // here nor the kind stored by the previous write may show through.
    BindingResult result;
    result.SetError("earlier failure");  // writing starts afresh

    ScalarToProperty(result, static_cast<std::int8_t>(-1));
    EXPECT_TRUE(result.Succeeded());
    EXPECT_EQ(result.Kind(), BindingPropertyKind::Signed);
    EXPECT_EQ(result.GetSigned(), -1);

    ScalarToProperty(result, static_cast<std::uint8_t>(255));
    EXPECT_EQ(result.Kind(), BindingPropertyKind::Unsigned);
    EXPECT_EQ(result.GetUnsigned(), 255u);

    // Written as a subtraction because 2147483648 does not fit a 32-bit int, so the minimum has no
    // int literal of its own.
    ScalarToProperty(result, static_cast<std::int32_t>(-2147483647 - 1));
    EXPECT_EQ(result.GetSigned(), -2147483648LL);

    ScalarToProperty(result, static_cast<std::uint32_t>(4294967295u));
    EXPECT_EQ(result.GetUnsigned(), 4294967295u);

    ScalarToProperty(result, kUInt64Max);
    EXPECT_EQ(result.GetUnsigned(), kUInt64Max);

    ScalarToProperty(result, kInt64Min);
    EXPECT_EQ(result.GetSigned(), kInt64Min);

    // The float 0.1f widens to a double slightly different from 0.1, and that widened value is
    // what must be stored. The double written next must come back as 0.1 itself.
    ScalarToProperty(result, 0.1f);
    EXPECT_EQ(result.Kind(), BindingPropertyKind::Float);
    EXPECT_EQ(result.GetFloat(), static_cast<double>(0.1f));  // widened exactly

    ScalarToProperty(result, 0.1);
    EXPECT_EQ(result.GetFloat(), 0.1);

    // The integer template excludes bool, which leaves the bool overload to take this. Through the
    // template's unsigned branch the value would have been stored as the number 1.
    ScalarToProperty(result, true);
    EXPECT_EQ(result.Kind(), BindingPropertyKind::Bool);
    EXPECT_TRUE(result.GetBool());

    // The explicit length puts the NUL and the "cd" after it into the string; without it the
    // string would already end at "ab" and the cut would go untested.
    ScalarToProperty(result, std::string("ab\0cd", 5));
    EXPECT_EQ(result.Kind(), BindingPropertyKind::String);
    EXPECT_EQ(result.GetStringView(), "ab");  // up to the first NUL

    // Needs the const char* overload: without it, C++ would prefer the built-in pointer-to-bool
    // conversion to building a string_view, and the text would be stored as true.
    ScalarToProperty(result, "text");
    EXPECT_STREQ(result.GetString(), "text");

    // Starts with a zero byte on purpose: a blob keeps its full length, unlike a string, which
    // ends at its first NUL.
    ScalarToProperty(result, BindingBlob{0, 1, 2});
    EXPECT_EQ(result.Kind(), BindingPropertyKind::Blob);
    EXPECT_EQ(result.GetBlob(), (BindingBlob{0, 1, 2}));

    BindingProperty tree;
    tree.Member("a").Element(0).SetBool(true);
    ScalarToProperty(result, tree);
    EXPECT_TRUE(result.Succeeded());
    EXPECT_TRUE(result.FindMember("a").ElementAt(0).GetBool());
    EXPECT_EQ(tree.Size(), 1u);

    // A value from inside the result itself.
    ScalarToProperty(result, result.FindMember("a"));
    // The source was member "a" of the very value being overwritten. Had the result been reset
    // before the copy was taken, there would have been nothing left to copy.
    EXPECT_EQ(result.Kind(), BindingPropertyKind::Collection);
    EXPECT_TRUE(result.ElementAt(0).GetBool());
}

// A failure's message and the returned zero value are all that a rejection leaves; nothing
// leaks on either path.
TEST(ScalarConversionTest, NothingLeaks) {
    // A lambda, so that the input, both results and the bytes are destroyed when it returns,
    // before the counters are read.
    auto convert = [] {
        BindingProperty input;
        // The bad character stands last, after a complete group of four, so the failure comes at a
        // point where bytes may already have been decoded.
        input.SetString("QUJD!");
        BindingResult result;
        BindingBlob bytes;
        ScalarFromProperty(result, input, "<value>", bytes);
        EXPECT_FALSE(result.Succeeded());
        input.SetString("QUJD");
        // A second result is required, because the first has failed and would turn this conversion
        // into a no-op.
        BindingResult second;
        ScalarFromProperty(second, input, "<value>", bytes);
        EXPECT_EQ(bytes.size(), 3u);
    };
    convert();  // the first tree creates the process-wide page source, which stays
    // Taken between two identical runs, so only what the second run leaves behind can make a
    // difference.
    const Memory::CounterSnapshot before = Memory::ReadCounters();
    convert();
    const Memory::CounterSnapshot after = Memory::ReadCounters();
    // Compares what is still allocated and not how often memory was requested: the second run may
    // allocate as much as it likes, provided it releases all of it.
    EXPECT_EQ(after.LiveBlocks(), before.LiveBlocks());
    EXPECT_EQ(after.LiveBytes(), before.LiveBytes());
}

}  // namespace
}  // namespace Brox
