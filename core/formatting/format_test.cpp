/*
 * Runs a printf-like formatter over tables of format strings and expected texts. Format returns a
 * std::string, while FormatArguments writes into a caller's buffer, taking its arguments as two
 * parallel arrays, one of type descriptors and one of addresses. The extension tests plug new
 * types in by specializing FormatArgument with a function that produces the text, so those
 * specializations have to stand between the helper types and the tests that format them. Other
 * tests fill a FormatText directly, and the allocation tests compare counter snapshots taken just
 * before and just after a call.
 */
#include "core/formatting/format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/memory/counting_allocator.h"

namespace Brox {
namespace {

// One format string with the text it must give. The arguments are not in the row: they are fixed
// by the test that walks the table, so a row makes sense only with that test's argument list. The
// rule is printed when the row fails.
struct Row {
    const char* format;
    const char* expected;
    const char* rule;
};

// Arguments 42 (signed 32-bit) and the text abc.
constexpr Row kIntAndTextRows[] = {
    {"%1 and %2", "42 and abc", "placeholders take their numbered argument"},
    {"%2$5s|%1$x", "  abc|2a", "positional printf form"},
    {"%1$s", "42", "a conversion the type does not accept becomes its default"},
    {"%s/%s", "42/abc", "sequential conversions"},
    {"%2 %s", "abc 42", "a placeholder does not move the sequential counter"},
    {"", "", "empty format"},
    {"no conversions here", "no conversions here", "literal text is copied"},
    {"100%% of %1%%", "100% of 42%", "%% writes one %"},
    {"%%1", "%1", "%% is not followed by a placeholder"},
    {"%1d", "42d", "the placeholder ends after its number"},
    {"%3d|", " 42|", "%3 with two arguments is a width"},
    {"%3s|", " 42|", "...and its conversion is replaced by the next argument's default"},
    {"%3$s", " 42s", "%3$ with two arguments: width 3, conversion $ replaced"},
    {"x%", "x42", "a final % renders the next argument with its default"},
    {"%1 %", "42 42", "explicit numbers leave the counter at 1"},
    {"%2 %", "abc 42", "the final % after a placeholder takes argument 1"},
    {"%1$", "42", "%N$ without a conversion is the placeholder form"},
    {"%s %s %s", "42 abc ", "a sequential argument past the count stops the output"},
    {"a%1$*2$d", "a", "a * naming a text argument stops the output"},
    {"a%1$*3$d", "a", "a * naming an argument past the count stops the output"},
    {"a%1$*0$d", "a", "a * naming argument 0 stops the output"},
    {"a%1$.*2$d", "a", "...also for the precision"},
    {"%-5d|%5s|", "42   |  abc|", "flags and widths"},
    {"%05d|%+d|%1$ d|%1$+d", "00042|abc| 42|+42", "zero, plus and space flags; ignored for a text"},
    {"%.-3d", "042", "a - directly after the point is dropped"},
    {"%1$lld|%1$hhd|%1$ld", "42|42|42", "a 32-bit value under any length modifier"},
    {"%1$c", "*", "char conversion of an integer"},
    {"%1$n|%1$p|%1$%", "42|42|42", "n, p and % never reach the runtime library"},
    {"%2$.2s|%2$-5s|%2$05s|%2$ls", "ab|abc  |  abc|abc",
     "text precision, alignment, ignored 0 and l"},
    {"%2$x", "abc", "a text renders with s whatever the conversion"},
    {"%2$#10.1s|", "         a|", "the # flag is ignored for texts"},
};

// Each row gets the same two arguments, so %1 is 42 and %2 is abc throughout. "%2$5s|%1$x" thus
// pads abc to five characters and prints 42 as hexadecimal 2a.
TEST(Format, IntegerAndTextArguments) {
    const int value = 42;
    const char* text = "abc";
    for (const Row& row : kIntAndTextRows) {
        // The std::string is needed for the concatenation, as two character pointers cannot be
        // added. The trace names the row, which the line number of the shared assertion cannot do.
        SCOPED_TRACE(std::string(row.format) + " : " + row.rule);
        EXPECT_EQ(Format(row.format, value, text), row.expected);
    }
}

// Arguments 5, 2, "abcdef", -4, the 64-bit 0x100000007 (low 32 bits 7), 1.5 and the char -3.
constexpr Row kStarRows[] = {
    {"%*.*s|", "   ab|", "sequential * width and precision come before the value"},
    {"%3$*1$.*2$s|", "   ab|", "numbered * arguments"},
    {"%3$*4$.2s|", "ab  |", "a negative * width left-aligns"},
    {"%3$.*4$s|", "abcdef|", "a negative * precision means none"},
    {"%3$*5$.1s|", "      a|", "a 64-bit * gives its low 32 bits"},
    {"%3$*7$.1s|", "a  |", "a char * is sign-extended"},
    {"%2$*1$d|%2$-*1$d|", "    2|2    |", "* width on an integer"},
    {"%6$*1$.*2$f|", " 1.50|", "* width and precision on a double"},
    {"x%3$*6$sy", "x", "a * naming a double stops the output"},
    {"x%3$*3$sy", "x", "a * naming a text stops the output"},
    {"x%1$*8$dy", "x", "a * naming argument 8 of 7 stops the output"},
    {"%*", "2", "a final * is replaced: its value must not reach printf"},
    {"%1$*2$", "5", "numbered final * is replaced as well"},
    {"%*d%d", "    2abcdef", "the counter moves past a * argument"},
    {"%1$*12d", "    52d", "digits after * without $ are not an argument number"},
};

// Seven arguments serve both as values and as * widths or precisions, so changing or reordering
// one affects many rows. In "%*.*s|" the counter takes 5 as the width, 2 as the precision and then
// abcdef as the value: two letters behind three blanks.
TEST(Format, StarWidthsAndPrecisions) {
    for (const Row& row : kStarRows) {
        SCOPED_TRACE(std::string(row.format) + " : " + row.rule);
        // 0x100000007 is 2^32 + 7, so a * that names it pads to 7: with precision 1 that is six
        // blanks and an a. The char -3 acts as a left-aligned width of 3 and gives an a and two
        // blanks.
        EXPECT_EQ(Format(row.format, 5, 2, "abcdef", -4, std::int64_t{0x100000007}, 1.5, char(-3)),
                  row.expected);
    }
}

// A case that brings its own call. Format is chosen by argument type at compile time, so values of
// different types cannot share one argument list as the Row tables do.
struct TypeRow {
    const char* name;
    // A plain function pointer: a lambda converts to it only without captures, so a row has to
    // create its arguments inside the lambda.
    std::string (*run)();
    // A std::string and not a literal, because some rows compute the text with std::to_string
    // where the type's size depends on the platform.
    std::string expected;
};

TEST(Format, BuiltInArgumentTypes) {
    // Rows that narrow a value show the wrapped number: 4000000000 as a signed 32-bit int is
    // 4000000000 - 4294967296 = -294967296, and -5000000000 keeps the low 32 bits that read as
    // -705032704. Rows that widen show the sign: -1 under "ll" becomes sixteen f digits, while
    // 4000000000u stays positive.
    static const TypeRow kRows[] = {
        {"int64 placeholder", [] { return Format("%1", std::int64_t{-5000000000}); },
         "-5000000000"},
        {"int64 with ll", [] { return Format("%1$lld", std::int64_t{-5000000000}); },
         "-5000000000"},
        // Without "ll" the value goes through int: its low 32 bits.
        {"int64 without ll", [] { return Format("%1$d", std::int64_t{-5000000000}); },
         std::to_string(static_cast<std::int32_t>(std::int64_t{-5000000000}))},
        {"uint64 placeholder", [] { return Format("%1", UINT64_MAX); }, "18446744073709551615"},
        {"uint64 x without ll", [] { return Format("%1$x", UINT64_MAX); }, "ffffffff"},
        {"uint64 x with ll", [] { return Format("%1$llx", UINT64_MAX); }, "ffffffffffffffff"},
        {"uint64 j", [] { return Format("%1$jx", UINT64_MAX); }, "ffffffffffffffff"},
        {"uint32 placeholder", [] { return Format("%1", 4000000000u); }, "4000000000"},
        {"uint32 as d", [] { return Format("%1$d", 4000000000u); }, "-294967296"},
        {"uint32 widened", [] { return Format("%1$llu", 4000000000u); }, "4000000000"},
        {"int32 widened x", [] { return Format("%1$llx", -1); }, "ffffffffffffffff"},
        {"int32 hex", [] { return Format("%1$x %1$X %1$o", -1); }, "ffffffff FFFFFFFF 37777777777"},
        {"char placeholder", [] { return Format("%1", 'A'); }, "A"},
        {"char as d", [] { return Format("%1$d %1$x", 'A'); }, "65 41"},
        {"char rejects s", [] { return Format("%1$s %1$u", 'A'); }, "A 65"},
        {"char lc is narrow", [] { return Format("%1$lc", 'A'); }, "A"},
        {"double placeholder", [] { return Format("%1", 3.14159); }, "3.14159"},
        {"double .2f", [] { return Format("%1$.2f", 3.14159); }, "3.14"},
        {"double rejects d", [] { return Format("%1$d", 3.14159); }, "3.14159"},
        {"double ignores L", [] { return Format("%1$Lf", 3.14159); }, "3.141590"},
        {"double e", [] { return Format("%1$10.3e|", 3.14159); }, " 3.142e+00|"},
        {"double a", [] { return Format("%1$a", 1.0); }, "0x1p+0"},
        {"float", [] { return Format("%1", 0.5f); }, "0.5"},
        {"int16", [] { return Format("%1 %1$x %1$hx", std::int16_t{-2}); }, "-2 fffffffe fffe"},
        {"uint16", [] { return Format("%1", std::uint16_t{65535}); }, "65535"},
        {"int8", [] { return Format("%1", std::int8_t{-100}); }, "-100"},
        {"uint8", [] { return Format("%1", std::uint8_t{200}); }, "200"},
        {"long", [] { return Format("%1", LONG_MIN); }, std::to_string(LONG_MIN)},
        {"unsigned long", [] { return Format("%1", ULONG_MAX); }, std::to_string(ULONG_MAX)},
        {"size_t", [] { return Format("%1", SIZE_MAX); }, std::to_string(SIZE_MAX)},
        {"size_t z", [] { return Format("%1$zu", SIZE_MAX); }, std::to_string(SIZE_MAX)},
        {"ptrdiff_t", [] { return Format("%1", PTRDIFF_MIN); }, std::to_string(PTRDIFF_MIN)},
        {"std::string", [] { return Format("[%1]", std::string("hello")); }, "[hello]"},
        // Every text ends at its first NUL, as "%s" ends it.
        {"std::string with NUL", [] { return Format("%1|", std::string("a\0b", 3)); }, "a|"},
        {"std::string with NUL, width", [] { return Format("%1$4s|", std::string("a\0b", 3)); },
         "   a|"},
        {"std::string_view with NUL", [] { return Format("%1|", std::string_view("xy\0z", 4)); },
         "xy|"},
        {"std::string starting with NUL", [] { return Format("<%1>", std::string(3, '\0')); },
         "<>"},
        {"std::string_view unterminated",
         [] { return Format("%1|", std::string_view("abcdef", 3)); }, "abc|"},
        {"char array without NUL",
         [] {
             // No terminator follows the z, so the array's length of three has to bound the read.
             // Searching for a NUL alone would run past the end of the array.
             const char letters[3] = {'x', 'y', 'z'};
             return Format("%1|", letters);
         },
         "xyz|"},
        {"char array stops at NUL",
         [] {
             // The six elements after ab are zero. The text must end at the first of them and not
             // at the array's length of eight.
             const char letters[8] = "ab";
             return Format("%1|", letters);
         },
         "ab|"},
        {"char*",
         [] {
             char letters[] = "mutable";
             // Going through a pointer drops the array type, so this row covers a non-const char*
             // whose end is known only by its NUL.
             char* pointer = letters;
             return Format("%1", pointer);
         },
         "mutable"},
        {"null text", [] { return Format("%1", static_cast<const char*>(nullptr)); }, "(null)"},
        {"string precision", [] { return Format("%1$5.1s|", std::string("hello")); }, "    h|"},
        {"no arguments", [] { return Format("%1 and %%"); }, ""},
        {"no arguments, literal", [] { return Format("50%% off"); }, "50% off"},
        {"null format", [] { return Format(nullptr, 1); }, ""},
    };
    for (const TypeRow& row : kRows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.run(), row.expected);
    }
}

TEST(Format, DirectiveLimit) {
    // "%", flags and "d": 59 characters are accepted, 60 end the output.
    const std::string accepted = "<%" + std::string(57, '-') + "d>";
    // One more dash brings the directive to 60 characters. Repeating the - flag has no effect of
    // its own here, as there is no width, so the length alone separates the two strings.
    const std::string rejected = "<%" + std::string(58, '-') + "d>";
    EXPECT_EQ(Format(accepted.c_str(), 42), "<42>");
    // Output ends in front of the refused directive: the < already written stays, and the > behind
    // it is not reached.
    EXPECT_EQ(Format(rejected.c_str(), 42), "<");
    // The "N$" of a positional conversion is not part of the directive.
    const std::string positional = "<%1$" + std::string(57, '-') + "d>";
    // Counted with its "1$" this directive would have 61 characters, yet it is accepted, so the
    // limit applies to the 59 that remain without it.
    EXPECT_EQ(Format(positional.c_str(), 42), "<42>");
    // Neither is the "N$" of a "*".
    const std::string star = "<%2$" + std::string(56, '-') + "*1$d>";
    // Without "2$" and "1$" there are again 59 characters: the %, 56 dashes, the * and the d.
    // Argument 1 gives the width 3 and argument 2 the value, and the dashes align it left, hence
    // one blank after 42.
    EXPECT_EQ(Format(star.c_str(), 3, 42), "<42 >");
}

// A field wider or more precise than the space left is formatted into that space and cut,
// like any other output: the characters shown are those of the whole field, and the time taken
// does not grow with the field (the runtime library would take seconds to produce and discard
// 2^31 characters).
TEST(Format, HugeWidthsAndPrecisionsFillTheRemainingSpace) {
    // The longest text Format can return: one byte of the buffer is kept for the terminating NUL.
    // Expected texts below are cut from strings of this length, so they follow a change of the
    // buffer size.
    constexpr std::size_t kAll = kFormatBufferSize - 1;
    const std::string blanks(kAll, ' ');
    const std::string zeros(kAll, '0');
    // Has the shape of TypeRow, again with capture-free lambdas; only the expected texts depend on
    // the local strings.
    struct HugeRow {
        const char* name;
        std::string (*run)();
        std::string expected;
    };
    // Where both numbers are huge, their difference decides what is visible. A width of 100000010
    // over a precision of 100000000 leaves 10 blanks before the digits of an integer, but only 8
    // before 1.0 under f, since "1." takes two more characters. A width of INT_MIN has no positive
    // counterpart in an int, so its row also covers the negation of that value.
    const HugeRow kRows[] = {
        {"width", [] { return Format("%99999999d", 42); }, blanks},
        {"width after text", [] { return Format("a%99999999d", 42); }, "a" + blanks.substr(1)},
        {"width, left-aligned", [] { return Format("%-99999999d|", 42); }, "42" + blanks.substr(2)},
        {"width, zero-padded", [] { return Format("%099999999d", -42); }, "-" + zeros.substr(1)},
        {"width beyond INT_MAX", [] { return Format("%99999999999999999999d", 42); }, blanks},
        {"* width", [] { return Format("a%*d", INT_MAX, 42); }, "a" + blanks.substr(1)},
        {"* width INT_MIN aligns left", [] { return Format("a%*d|", INT_MIN, 42); },
         "a42" + blanks.substr(3)},
        {"precision", [] { return Format("%.99999999d", 42); }, zeros},
        {"precision 64-bit", [] { return Format("%.99999999llx", std::int64_t{-1}); }, zeros},
        {"* precision", [] { return Format("a%.*f", INT_MAX, 1.0); }, "a1." + zeros.substr(3)},
        {"precision e", [] { return Format("%.99999999e", 1.0); }, "1." + zeros.substr(2)},
        {"precision #g", [] { return Format("%#.99999999g", 1.0); }, "1." + zeros.substr(2)},
        // %g drops trailing zeros: the exact value of 0.1 and nothing more.
        {"precision g", [] { return Format("%.99999999g|", 0.1); },
         "0.1000000000000000055511151231257827021181583404541015625|"},
        // Width and precision together: the padding is what the width leaves of the digits.
        {"width just above precision, d", [] { return Format("%100000010.100000000d", 42); },
         std::string(10, ' ') + zeros.substr(10)},
        {"width just above precision, f", [] { return Format("%100000010.100000000f", 1.0); },
         std::string(8, ' ') + "1." + zeros.substr(10)},
        {"width below precision", [] { return Format("%100000000.100000010d", 42); }, zeros},
        // Infinity takes no digits from the precision.
        {"infinity, huge precision",
         [] { return Format("%10.99999999f|", std::numeric_limits<double>::infinity()); },
         "       inf|"},
        {"infinity, huge width",
         [] { return Format("%99999999.99999999f", std::numeric_limits<double>::infinity()); },
         blanks},
        {"text width", [] { return Format("a%99999999999999999999s", "x"); },
         "a" + blanks.substr(1)},
        {"text, left-aligned", [] { return Format("%-*s", INT_MAX, "x"); }, "x" + blanks.substr(1)},
        {"text precision", [] { return Format("%.99999999s|", "abc"); }, "abc|"},
    };
    for (const HugeRow& row : kRows) {
        SCOPED_TRACE(row.name);
        // Kept in a variable so that the length can be checked first: a wrong length then reads as
        // two numbers, ahead of two texts that may each fill the buffer.
        const std::string result = row.run();
        EXPECT_EQ(result.size(), row.expected.size());
        EXPECT_EQ(result, row.expected);
    }

    // Into a small buffer the same field gives the first characters that fit.
    const int number = 42;
    // Entry i of this array describes the object whose address is entry i of args. Both arrays
    // need as many entries as the count passed last.
    const FormatArgumentType* const types[] = {FormatArgument<int>::Type()};
    const void* const args[] = {&number};
    char buffer[16];
    // Sixteen bytes hold 15 characters and the NUL: the 10 blanks of padding and the first 5 of
    // the hundred million digits.
    std::size_t written =
        FormatArguments(buffer, sizeof buffer, "%100000010.100000000d", types, args, 1);
    EXPECT_EQ(std::string(buffer, written), std::string(10, ' ') + "00000");
    // The size passed is 8 although the array is larger, so 7 characters remain: ab, 42 and three
    // blanks of the left-aligned field.
    written = FormatArguments(buffer, 8, "ab%-99999999d", types, args, 1);
    EXPECT_EQ(std::string(buffer, written), "ab42   ");
}

TEST(Format, ResultIsCutAtTheBuffer) {
    // Must stay longer than kFormatBufferSize - 1, or nothing would be cut and both expectations
    // would fail.
    const std::string literal(5000, 'q');
    EXPECT_EQ(Format(literal.c_str()), std::string(kFormatBufferSize - 1, 'q'));
    // The first %1 already fills the buffer, so the second must add nothing. The line above covers
    // the same cut for literal text.
    EXPECT_EQ(Format("%1%1", literal), std::string(kFormatBufferSize - 1, 'q'));
}

// A case for one buffer size. The size counts the terminating NUL, so the expected text has at
// most size - 1 characters.
struct BufferRow {
    std::size_t size;
    const char* format;
    const char* expected;
    const char* rule;
};

// In "ab%2$5s|cd" with size 6, five characters fit: ab, the two padding blanks and the x of xyz.
// With size 5 the integer field "   42" contributes just two of its blanks and no digit.
constexpr BufferRow kBufferRows[] = {
    {8, "%1 and %2", "42 and ", "literal text fills the buffer"},
    {6, "%2 and %1", "xyz a", "literal text fills the buffer after an argument"},
    {3, "%1", "42", "an argument that fits exactly"},
    {2, "%1", "4", "an argument cut to the buffer"},
    {6, "ab%2$5s|cd", "ab  x", "padding and text cut in the middle; the rest is not read"},
    {5, "ab%1$5d", "ab  ", "an integer field cut"},
    {1, "%1", "", "room for the NUL only"},
};

TEST(FormatArguments, StopsAtTheEndOfTheBuffer) {
    const int number = 42;
    const char* text = "xyz";
    const FormatArgumentType* const types[] = {FormatArgument<int>::Type(),
                                               FormatArgument<const char*>::Type()};
    // Each entry is the address of the argument object itself. For the text that is the address of
    // the pointer variable, not of its characters, to match FormatArgument<const char*>.
    const void* const args[] = {&number, &text};
    for (const BufferRow& row : kBufferRows) {
        SCOPED_TRACE(std::string(row.format) + " : " + row.rule);
        char buffer[32];
        // The marker is a character that no row prints, so a changed byte behind the allowed size
        // can be recognized afterwards.
        std::memset(buffer, '#', sizeof buffer);
        // Receives the row's size in place of the array's real 32 bytes, which keeps a write past
        // the limit inside the array, where the loop below can find it.
        const std::size_t written = FormatArguments(buffer, row.size, row.format, types, args, 2);
        EXPECT_EQ(std::string(buffer, written), row.expected);
        // The returned count leaves out the NUL, also when the text was cut, and can therefore
        // serve as the index of the terminator in the next check.
        EXPECT_EQ(written, std::strlen(row.expected));
        EXPECT_EQ(buffer[written], '\0');
        // Starts at the row's size and not behind the terminator, so bytes between the two may
        // hold anything. The assertion leaves the test at the first overwritten byte.
        for (std::size_t i = row.size; i < sizeof buffer; ++i) {
            ASSERT_EQ(buffer[i], '#') << "written past the buffer at " << i;
        }
    }
    // A size of 0 leaves no room even for the NUL, so the call must report 0 and write nothing at
    // all. One marked character is enough to show it.
    char untouched = '#';
    EXPECT_EQ(FormatArguments(&untouched, 0, "abc", types, args, 2), 0u);
    EXPECT_EQ(untouched, '#');
}

// ---- extension types ----------------------------------------------------------------------

struct TestVersion {
    std::uint32_t major;
    std::uint32_t minor;
    std::uint32_t patch;
    // Empty when absent, as is build, and never null here: DescribeTestVersion reads the first
    // character of both without a null check.
    const char* preRelease;
    const char* build;
};

// Adds the text piece by piece in output order, without building a std::string. Each optional part
// brings its own sign, so {1, 22, 333, "beta.2", "sha.5114f85"} becomes 1.22.333, then -beta.2,
// then +sha.5114f85, and empty parts leave no stray sign.
void DescribeTestVersion(const TestVersion& version, FormatText& text) noexcept {
    text.AppendFormat("%1.%2.%3", version.major, version.minor, version.patch);
    if (version.preRelease[0] != '\0') {
        text.Append("-");
        text.Append(version.preRelease);
    }
    if (version.build[0] != '\0') {
        text.Append("+");
        text.Append(version.build);
    }
}

struct TestPair {
    std::string first;
    std::string second;
};

// The other kind of text function: it returns a std::string instead of filling a FormatText.
// FormatTextArgument is given both kinds in the specializations below.
std::string TestPairText(const TestPair& pair) {
    return pair.first + ":" + pair.second;
}

struct Throwing {};

// Throws on each call, so formatting a Throwing shows what becomes of an exception raised halfway
// through the output.
std::string ThrowingText(const Throwing&) {
    throw std::runtime_error("no text");
}

}  // namespace

// An explicit specialization cannot be declared inside the unnamed namespace, which is why that is
// closed first and reopened later. It must also precede the first Format call with the type, which
// would otherwise use the primary template.
template <>
struct FormatArgument<TestVersion> : FormatTextArgument<TestVersion, &DescribeTestVersion> {};
template <>
struct FormatArgument<Throwing> : FormatTextArgument<Throwing, &ThrowingText> {};

}  // namespace Brox

// The form a type's own header uses, outside the namespace.
template <>
struct Brox::FormatArgument<Brox::TestPair>
    : Brox::FormatTextArgument<Brox::TestPair, &Brox::TestPairText> {};

namespace Brox {
namespace {

TEST(FormatExtension, TextLikeTypes) {
    // Both optional parts are empty, leaving the six characters 18.0.0. A width of 10 therefore
    // adds four blanks, on the left or with - on the right.
    const TestVersion release{18, 0, 0, "", ""};
    const TestVersion full{1, 22, 333, "beta.2", "sha.5114f85"};
    // The largest 32-bit value in all three places: printed as signed numbers they would read -1.
    const TestVersion buildOnly{4294967295u, 4294967295u, 4294967295u, "", "7"};
    const TestPair pair{"Boolean", "bool"};
    EXPECT_EQ(Format("%1", release), "18.0.0");
    EXPECT_EQ(Format("%1", full), "1.22.333-beta.2+sha.5114f85");
    EXPECT_EQ(Format("%1", buildOnly), "4294967295.4294967295.4294967295+7");
    EXPECT_EQ(Format("[%1$10s]", release), "[    18.0.0]");
    EXPECT_EQ(Format("[%1$-10s]", release), "[18.0.0    ]");
    // A precision counts characters of the finished text, not of one piece: the first eight are
    // exactly 1.22.333, and the pre-release part is cut away.
    EXPECT_EQ(Format("[%1$.8s]", full), "[1.22.333]");
    EXPECT_EQ(Format("[%1$d]", release), "[18.0.0]");
    EXPECT_EQ(Format("%1 is %2", pair, release), "Boolean:bool is 18.0.0");
    // The negative * width asks for 12 left-aligned characters, which is just the length of
    // Boolean:bool, so no blank is added before the bracket.
    EXPECT_EQ(Format("[%2$*1$s]", -12, pair), "[Boolean:bool]");
    // Not integers: naming them for a "*" stops the output.
    EXPECT_EQ(Format("a%2$*1$d", release, 5), "a");
    // A described text ends at its first NUL like any other.
    const TestPair withNul{std::string("Bo\0ol", 5), "bool"};
    EXPECT_EQ(Format("%1|", withNul), "Bo|");
    // An exception from the text function ends the output instead of escaping.
    EXPECT_EQ(Format("before %1 after", Throwing{}), "before ");
}

// Calls FormatArguments with a local buffer, because the std::string returned by Format could
// allocate by itself and hide the cost of the description.
TEST(FormatExtension, DescribedTypesAllocateNothing) {
    const TestVersion full{1, 22, 333, "beta.2", "sha.5114f85"};
    const FormatArgumentType* const types[] = {FormatArgument<TestVersion>::Type()};
    const void* const args[] = {&full};
    char buffer[64];
    const Memory::CounterSnapshot before = Memory::ReadCounters();
    // The described text has 8 + 7 + 12 = 27 characters, so the width of 30 puts three blanks
    // after the v. Padding on the left requires the total length of all pieces before the first
    // one is written.
    const std::size_t written = FormatArguments(buffer, sizeof buffer, "v%1$30s", types, args, 1);
    // Has to be read before the comparisons below, since the std::string built there may allocate
    // and would be counted.
    const Memory::CounterSnapshot after = Memory::ReadCounters();
    EXPECT_EQ(std::string(buffer, written), "v   1.22.333-beta.2+sha.5114f85");
    EXPECT_EQ(after.allocations, before.allocations);
}

TEST(FormatText, PiecesAndScratch) {
    FormatText text;
    text.Append("a");
    text.Append("");
    text.AppendFormat("%1-%2", 7, "x");
    text.AppendFormat("|%1", 8);
    text.Append("tail");
    // 1 for a, 0 for the empty piece, 3 for 7-x, 2 for |8 and 4 for tail.
    EXPECT_EQ(text.Length(), 10u);
    EXPECT_FALSE(text.Truncated());
    // Zeroed in advance, so the ten copied characters are followed by a NUL for EXPECT_STREQ
    // without CopyTo having to add one.
    char copy[16] = {};
    text.CopyTo(copy, 0, text.Length());
    EXPECT_STREQ(copy, "a7-x|8tail");
    char middle[8] = {};
    // Offset 2 and count 4 select from a7-x|8tail a range that begins inside the output of one
    // AppendFormat call and ends with that of the next, so the copy has to cross a boundary.
    text.CopyTo(middle, 2, 4);
    EXPECT_STREQ(middle, "-x|8");
}

TEST(FormatText, APieceWithANulEndsTheText) {
    FormatText text;
    text.Append("ab");
    // The length 5 carries the NUL into Append; only cd in front of it counts. From then on both
    // Append and AppendFormat add nothing, which leaves a length of 2 + 2 = 4.
    text.Append(std::string_view("cd\0ef", 5));
    text.Append("gh");
    text.AppendFormat("%1", 7);
    EXPECT_EQ(text.Length(), 4u);
    char copy[8] = {};
    text.CopyTo(copy, 0, text.Length());
    EXPECT_STREQ(copy, "abcd");
}

TEST(FormatText, LimitsCutTheText) {
    FormatText pieces;
    // Three appends more than there are places. As each piece is one character long, the length
    // below equals the number of pieces kept.
    for (std::size_t i = 0; i < FormatText::kMaxPieces + 3; ++i) {
        pieces.Append("p");
    }
    EXPECT_EQ(pieces.Length(), FormatText::kMaxPieces);
    EXPECT_TRUE(pieces.Truncated());

    FormatText scratch;
    // Leaves four bytes of scratch space. The six digits of 123456 do not fit: three are kept and
    // the length stops at kScratchSize - 1.
    const std::string filler(FormatText::kScratchSize - 4, 'f');
    scratch.AppendFormat("%1", filler);
    EXPECT_FALSE(scratch.Truncated());
    scratch.AppendFormat("%1", 123456);
    EXPECT_TRUE(scratch.Truncated());
    EXPECT_EQ(scratch.Length(), FormatText::kScratchSize - 1);
    // Once the scratch space is used up, a further AppendFormat must leave the length as it is.
    scratch.AppendFormat("more");
    EXPECT_EQ(scratch.Length(), FormatText::kScratchSize - 1);
}

// ---- allocations --------------------------------------------------------------------------

TEST(FormatAllocations, EngineAllocatesNothing) {
    // Also used as the * width of the last conversion, where -9 left-aligns the seven letters of
    // pointer and so puts two blanks before the final bar.
    const int number = -9;
    const std::int64_t wide = 1234567890123;
    const double real = 2.5;
    // Long enough that a std::string copy made while formatting would need heap memory and show in
    // the counter.
    const std::string text(200, 's');
    const std::string_view view = "view";
    const char* pointer = "pointer";
    const FormatArgumentType* const types[] = {FormatArgument<int>::Type(),
                                               FormatArgument<std::int64_t>::Type(),
                                               FormatArgument<double>::Type(),
                                               FormatArgument<std::string>::Type(),
                                               FormatArgument<std::string_view>::Type(),
                                               FormatArgument<const char*>::Type()};
    const void* const args[] = {&number, &wide, &real, &text, &view, &pointer};
    char buffer[512];
    const Memory::CounterSnapshot before = Memory::ReadCounters();
    // Nothing but this call lies between the two snapshots. The buffer and the argument arrays are
    // locals prepared earlier, and the expected text is built later.
    const std::size_t written =
        FormatArguments(buffer, sizeof buffer, "%1 %2 %3$8.3f %4 %5 %6 %6$*1$s|", types, args, 6);
    const Memory::CounterSnapshot after = Memory::ReadCounters();
    EXPECT_EQ(after.allocations, before.allocations);
    EXPECT_EQ(std::string(buffer, written),
              "-9 1234567890123    2.500 " + text + " view pointer pointer  |");
}

TEST(FormatAllocations, FormatAllocatesOnlyItsResult) {
    // Allocated before the snapshots, so its own memory is in none of the differences below.
    const std::string longText(100, 'L');
    {
        const Memory::CounterSnapshot before = Memory::ReadCounters();
        // Five characters, which std::string can store inside the object; an allocation here could
        // come only from the formatting itself.
        const std::string shortResult = Format("%1-%2", 42, "ab");
        const Memory::CounterSnapshot after = Memory::ReadCounters();
        EXPECT_EQ(shortResult, "42-ab");
        EXPECT_EQ(after.allocations, before.allocations) << "fits the small-string buffer";
    }
    const Memory::CounterSnapshot before = Memory::ReadCounters();
    {
        const std::string longResult = Format("%1 %2", longText, 3.5);
        // Read while longResult is alive and before the expected text is put together. A
        // difference of exactly one means the result was created at its final size, not grown step
        // by step.
        const Memory::CounterSnapshot during = Memory::ReadCounters();
        EXPECT_EQ(longResult, longText + " 3.5");
        EXPECT_EQ(during.allocations - before.allocations, 1u);
    }
    // Taken after the block has destroyed longResult and the temporaries of its checks, so bytes
    // and blocks in use must be back at their earlier values.
    const Memory::CounterSnapshot after = Memory::ReadCounters();
    EXPECT_EQ(after.LiveBytes(), before.LiveBytes());
    EXPECT_EQ(after.LiveBlocks(), before.LiveBlocks());
}

}  // namespace
}  // namespace Brox
