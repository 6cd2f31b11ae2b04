/*
 * Checks the MessagePack reader against tables of hex input, arbitrary bytes and the
 * msgpack-test-suite data. Decode runs PropertyFromMessagePack on an exact-size copy and turns the
 * outcome into one string, a description of the value or the error message, so that a table row is
 * compared as text together with its consumed count. Error builds the expected text of a failure
 * from the reader's own message constants. The arbitrary-byte and suite tests run inside
 * ExpectSecondRunLeavesNothing, and the suite test compares decoded trees with their JSON form
 * through SameValue.
 */
#include "formats/message_pack_reader.h"
#include "binding/binding_result.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/formatting/format.h"
#include "core/memory/counting_allocator.h"
#include "formats/message_pack_messages.h"
#include "testing/describe_property.h"
#include "testing/held_memory.h"
#include "testing/hex_bytes.h"
#include "testing/leak_check.h"
#include "testing/read_file.h"

namespace Brox {
namespace {

using TestSupport::DescribeProperty;
using TestSupport::ExactCopy;
using TestSupport::HexBytes;
namespace M = MessagePackMessages;

struct Decoded {
    std::string outcome;  // DescribeProperty, or "error: " and the message
    std::size_t consumed;
};

// Decodes an exact-size heap copy of `bytes`, so that a read past the end is caught.
Decoded Decode(const std::string& bytes) {
    ExactCopy copy(bytes);
    // The start value is larger than the inputs used here, so the bound below fails if the call
    // leaves it unwritten.
    std::size_t consumed = 12345;
    BindingResult result = PropertyFromMessagePack(copy.data(), copy.size(), &consumed);
    std::string outcome = result.Succeeded() ? DescribeProperty(result)
                                             : "error: " + std::string(result.ErrorMessage());
    EXPECT_LE(consumed, bytes.size());
    return {outcome, consumed};
}

// The text comes from the message constants and Format, as in the reader, so a row checks which
// message was chosen and with what numbers, without repeating its wording.
std::string Error(const char* pattern, std::uint64_t a) {
    return "error: " + Format(pattern, a);
}
// For the patterns with two numbers, the size asked for and then the position: A3 61 62 declares 3
// bytes and stops at position 1, so its row passes 3 and 1.
std::string Error(const char* pattern, std::uint64_t a, std::uint64_t b) {
    return "error: " + Format(pattern, a, b);
}

// One input and what Decode must return for it. In `expected` a letter before a number gives its
// kind (s signed, u unsigned, f float), and b'..' holds a blob's bytes in hex.
struct Row {
    const char* hex;
    std::string expected;
    std::size_t consumed;
};

// Type bytes to values, the kind coming from the type byte.
const Row kValueRows[] = {
    {"", "null", 0},  // no input: an empty value
    {"05", "s5", 1},  // positive fixint: signed
    {"7f", "s127", 1},
    {"cc 05", "u5", 2},  // uint 8: unsigned
    {"ff", "s-1", 1},    // negative fixint
    {"e0", "s-32", 1},
    {"d0 ff", "s-1", 2},  // int 8, sign-extended
    {"d1 80 00", "s-32768", 3},
    {"d2 80 00 00 00", "s-2147483648", 5},
    {"d3 80 00 00 00 00 00 00 00", "s-9223372036854775808", 9},
    {"d3 7f ff ff ff ff ff ff ff", "s9223372036854775807", 9},
    {"cd ff fe", "u65534", 3},
    {"ce ff ff ff fe", "u4294967294", 5},
    {"cf ff ff ff ff ff ff ff ff", "u18446744073709551615", 9},
    {"ca 3f c0 00 00", "f1.5", 5},
    {"ca 3d cc cc cd", "f0.10000000149011612", 5},  // float 32 widened exactly
    {"cb 3f f8 00 00 00 00 00 00", "f1.5", 9},
    {"cb 80 00 00 00 00 00 00 00", "f-0", 9},
    {"c0", "null", 1},
    {"c2", "false", 1},
    {"c3", "true", 1},
    {"a0", "\"\"", 1},
    {"a3 61 62 63", "\"abc\"", 4},
    {"d9 03 61 62 63", "\"abc\"", 5},
    {"da 00 03 61 62 63", "\"abc\"", 6},
    {"db 00 00 00 03 61 62 63", "\"abc\"", 8},
    {"a2 ff fe", "\"\\xff\\xfe\"", 3},  // bytes as they are, no UTF-8 check
    {"a3 61 00 62", "\"a\"", 4},        // texts end at their first NUL
    {"c4 02 00 ff", "b'00ff'", 4},
    {"c5 00 00", "b''", 3},
    {"c6 00 00 00 01 7f", "b'7f'", 6},
    {"90", "[]", 1},
    {"80", "{}", 1},
    {"92 01 02", "[s1,s2]", 3},
    {"dc 00 02 01 02", "[s1,s2]", 5},
    {"dd 00 00 00 02 01 c0", "[s1,null]", 7},
    {"83 a1 62 01 a1 61 02 a1 42 03", R"({"B":s3,"a":s2,"b":s1})", 10},  // ordered by name
    {"de 00 01 a1 61 91 90", R"({"a":[[]]})", 7},
    {"df 00 00 00 01 d9 01 61 80", R"({"a":{}})", 9},
    {"81 a0 01", R"({"":s1})", 3},
    {"01 02", "s1", 1},  // one value: trailing bytes are not read
    {"91 01 ff ff", "[s1]", 2},
    {"80 80", "{}", 1},
};

TEST(MessagePackReader, TypeBytesGiveTheirKinds) {
    for (const Row& row : kValueRows) {
        SCOPED_TRACE(row.hex);
        Decoded decoded = Decode(HexBytes(row.hex));
        EXPECT_EQ(decoded.outcome, row.expected);
        EXPECT_EQ(decoded.consumed, row.consumed);
    }
}

// Every one of the 256 type bytes, each followed by a payload its class can read: the fixed
// ranges are generated from their low bits, every other byte has a row of its own. A trailing
// 0xC1 after the value shows that decoding stops where the value ends.
struct TypeByteRow {
    std::uint8_t type;
    const char* payload;
    const char* expected;  // DescribeProperty, or "error" for the rejected bytes
};

// Holds one row for each byte from 0xC0 to 0xDF, the range that CaseOfTypeByte does not generate.
// The rejected ext and fixext rows carry a payload too, which shows that the error comes from the
// type byte and not from missing input.
constexpr TypeByteRow kSingleTypeBytes[] = {
    {0xC0, "", "null"},
    {0xC1, "", "error"},
    {0xC2, "", "false"},
    {0xC3, "", "true"},
    {0xC4, "02 00 ff", "b'00ff'"},
    {0xC5, "00 02 00 ff", "b'00ff'"},
    {0xC6, "00 00 00 02 00 ff", "b'00ff'"},
    {0xC7, "01 01 00", "error"},
    {0xC8, "00 01 01 00", "error"},
    {0xC9, "00 00 00 01 01 00", "error"},
    {0xCA, "3f c0 00 00", "f1.5"},
    {0xCB, "3f f8 00 00 00 00 00 00", "f1.5"},
    {0xCC, "ff", "u255"},
    {0xCD, "ff ff", "u65535"},
    {0xCE, "ff ff ff ff", "u4294967295"},
    {0xCF, "ff ff ff ff ff ff ff ff", "u18446744073709551615"},
    {0xD0, "80", "s-128"},
    {0xD1, "80 00", "s-32768"},
    {0xD2, "80 00 00 00", "s-2147483648"},
    {0xD3, "80 00 00 00 00 00 00 00", "s-9223372036854775808"},
    {0xD4, "01 00", "error"},
    {0xD5, "01 00 00", "error"},
    {0xD6, "01 00 00 00 00", "error"},
    {0xD7, "01 00 00 00 00 00 00 00 00", "error"},
    {0xD8, "01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", "error"},
    {0xD9, "02 61 62", "\"ab\""},
    {0xDA, "00 02 61 62", "\"ab\""},
    {0xDB, "00 00 00 02 61 62", "\"ab\""},
    {0xDC, "00 02 01 02", "[s1,s2]"},
    {0xDD, "00 00 00 02 01 02", "[s1,s2]"},
    {0xDE, "00 01 a1 61 01", R"({"a":s1})"},
    {0xDF, "00 00 00 01 a1 61 01", R"({"a":s1})"},
};

struct TypeByteCase {
    std::string payload;   // the bytes after the type byte
    std::string expected;  // as in TypeByteRow
    // Set for fixstr and str 8, 16 and 32, the classes that may stand as a map key.
    bool isString = false;
};

// The case of one type byte, from the fixed ranges or from its row; false when it has none.
bool CaseOfTypeByte(int type, TypeByteCase& out) {
    const int low4 = type & 0x0F;
    const int low5 = type & 0x1F;
    char number[32];
    // The fixints go first and take both ends of the range. The tests after this need just an
    // upper bound, because lower bytes have already returned: `type <= 0x8F` means 0x80 to 0x8F
    // here.
    if (type <= 0x7F || type >= 0xE0) {  // positive and negative fixint
        std::snprintf(number, sizeof number, "s%d", type <= 0x7F ? type : type - 256);
        out = {"", number};
        return true;
    }
    if (type <= 0x8F) {  // fixmap: low4 pairs, keys "a", "b", ...
        out.expected = "{";
        for (int i = 0; i < low4; ++i) {
            // Each pair is a one-byte fixstr key and a fixint value. 0x82 gives A1 61 00 A1 62 01
            // and expects {"a":s0,"b":s1}. The keys rise alphabetically, matching the order in
            // which members are described.
            out.payload += {'\xA1', static_cast<char>('a' + i), static_cast<char>(i)};
            std::snprintf(number, sizeof number, "%s\"%c\":s%d", i == 0 ? "" : ",", 'a' + i, i);
            out.expected += number;
        }
        out.expected += "}";
        return true;
    }
    if (type <= 0x9F) {  // fixarray: low4 elements
        out.expected = "[";
        for (int i = 0; i < low4; ++i) {
            // Each element is its own index as a one-byte fixint, at most 14: 0x92 is followed by
            // 00 01 and expects [s0,s1].
            out.payload += static_cast<char>(i);
            std::snprintf(number, sizeof number, "%ss%d", i == 0 ? "" : ",", i);
            out.expected += number;
        }
        out.expected += "]";
        return true;
    }
    if (type <= 0xBF) {  // fixstr: low5 bytes
        out = {std::string(low5, 'x'), "\"" + std::string(low5, 'x') + "\"", true};
        return true;
    }
    // Scans the whole table instead of stopping at the first match, so that a duplicate row is
    // noticed as well as a gap.
    int rows = 0;
    for (const TypeByteRow& row : kSingleTypeBytes) {
        if (row.type == type) {
            out = {HexBytes(row.payload), row.expected, type >= 0xD9 && type <= 0xDB};
            ++rows;
        }
    }
    return rows == 1;
}

// Runs each byte in two roles, as a top-level value and as a map key, because ReadValue and
// ReadKey sort the type byte separately.
TEST(MessagePackReader, EveryTypeByteHasItsClass) {
    for (int type = 0; type < 256; ++type) {
        char name[8];
        std::snprintf(name, sizeof name, "0x%02X", type);
        SCOPED_TRACE(name);
        TypeByteCase c;
        ASSERT_TRUE(CaseOfTypeByte(type, c)) << "no single row for this byte";
        const std::string value = std::string(1, static_cast<char>(type)) + c.payload;

        // As a value.
        Decoded decoded = Decode(value + '\xC1');
        // A rejected byte fails with the position just behind it, whatever payload follows. For
        // the others the added 0xC1 must stay unread, and it is not part of value.size().
        if (c.expected == "error") {
            EXPECT_EQ(decoded.outcome, Error(M::kInvalidData, 1));
            EXPECT_EQ(decoded.consumed, 1u);
        } else {
            EXPECT_EQ(decoded.outcome, c.expected);
            EXPECT_EQ(decoded.consumed, value.size());
        }

        // As a map key: only the string classes name a member.
        Decoded keyed = Decode('\x81' + value + '\x07');
        // 0x81 opens a map of one pair and 0x07 is its value. The name is the expected text
        // without its quotes. The count adds the map byte and the value byte to the key: for 0xA1
        // it is 2 + 2 = 4.
        if (c.isString) {
            const std::string name = c.expected.substr(1, c.expected.size() - 2);
            EXPECT_EQ(keyed.outcome, "{\"" + name + "\":s7}");
            EXPECT_EQ(keyed.consumed, value.size() + 2);
        } else {
            // Position 2 is just past the map byte and the key's type byte. Bytes that are invalid
            // as values give this same message here, because ReadKey tests only for a string.
            EXPECT_EQ(keyed.outcome, Error(M::kKeyNotString, 2));
            EXPECT_EQ(keyed.consumed, 2u);
        }
    }
}

// Input that ends inside an array or map is a success with what was read.
const Row kTruncatedContainerRows[] = {
    {"92 01", "[s1]", 2},
    {"93", "[]", 1},
    {"91 92 01", "[[s1]]", 3},
    {"82 a1 61 01 a1 62", R"({"a":s1})", 6},  // a key whose value is missing makes no member
    {"81 a1 61", "{}", 3},
    {"dd ff ff ff ff 01", "[s1]", 6},  // a forged count claims nothing
    {"df ff ff ff ff a1 61 01", R"({"a":s1})", 8},
    {"dc ff ff 90 90", "[[],[]]", 5},
};

// Each row uses up its whole input, so the expected count equals the input size even though a
// container is still short of items.
TEST(MessagePackReader, InputEndingInsideAContainerKeepsWhatWasRead) {
    for (const Row& row : kTruncatedContainerRows) {
        SCOPED_TRACE(row.hex);
        Decoded decoded = Decode(HexBytes(row.hex));
        EXPECT_EQ(decoded.outcome, row.expected);
        EXPECT_EQ(decoded.consumed, row.consumed);
    }
}

// Each failure with its message, its positions and the position reached.
const Row kErrorRows[] = {
    {"c1", Error(M::kInvalidData, 1), 1},           // never used
    {"c7 01 01 00", Error(M::kInvalidData, 1), 1},  // ext 8
    {"c8", Error(M::kInvalidData, 1), 1},           // ext 16
    {"c9", Error(M::kInvalidData, 1), 1},           // ext 32
    {"d4 01 00", Error(M::kInvalidData, 1), 1},     // fixext 1
    {"d5", Error(M::kInvalidData, 1), 1},
    {"d6 ff 00 00 00 00", Error(M::kInvalidData, 1), 1},  // a timestamp
    {"d7", Error(M::kInvalidData, 1), 1},
    {"d8", Error(M::kInvalidData, 1), 1},
    {"92 01 c1", Error(M::kInvalidData, 3), 3},
    {"81 01 02", Error(M::kKeyNotString, 2), 2},
    {"81 c0 01", Error(M::kKeyNotString, 2), 2},
    {"81 90 01", Error(M::kKeyNotString, 2), 2},
    {"81 c4 01 61 01", Error(M::kKeyNotString, 2), 2},  // bin is not a string
    {"82 a1 61 01 cc 01 02", Error(M::kKeyNotString, 5), 5},
    {"cc", Error(M::kTruncated8, 1), 1},
    {"d0", Error(M::kTruncated8, 1), 1},
    {"cd 01", Error(M::kTruncated16, 1), 1},
    {"d1 01", Error(M::kTruncated16, 1), 1},
    {"ce 00 00", Error(M::kTruncated32, 1), 1},
    {"ca 3f c0 00", Error(M::kTruncated32, 1), 1},
    {"cf", Error(M::kTruncated64, 1), 1},
    {"cb 00 00 00 00 00 00 00", Error(M::kTruncated64, 1), 1},
    {"d3 00", Error(M::kTruncated64, 1), 1},
    {"a3 61 62", Error(M::kStringTruncated, 3, 1), 1},
    {"d9", Error(M::kTruncated8, 1), 1},
    {"d9 05 61", Error(M::kStringTruncated, 5, 2), 2},
    {"da 00", Error(M::kTruncated16, 1), 1},
    {"db 00 00 00 ff", Error(M::kStringTruncated, 255, 5), 5},
    {"db ff ff ff ff 61", Error(M::kStringTruncated, 4294967295u, 5), 5},
    {"c4", Error(M::kTruncated8, 1), 1},
    {"c4 03 01 02", Error(M::kBytesTruncated, 3, 2), 2},
    {"c6 ff ff ff ff", Error(M::kBytesTruncated, 4294967295u, 5), 5},
    {"dc 00", Error(M::kTruncated16, 1), 1},
    {"dd 00 00 00", Error(M::kTruncated32, 1), 1},
    {"de 00", Error(M::kTruncated16, 1), 1},
    {"df", Error(M::kTruncated32, 1), 1},
    {"81 d9", Error(M::kTruncated8, 2), 2},                // the key's length field
    {"81 a5 61 62", Error(M::kStringTruncated, 5, 2), 2},  // the key's bytes
    {"82 a1 61 01 a1 62 cd 01", Error(M::kTruncated16, 7), 7},
    {"91 91 91 91 c7", Error(M::kInvalidData, 5), 5},
};

// In each row the count equals the position in the message. A short length field stops right after
// the type byte, while a string whose length was read stops after that length: D9 fails at 1, and
// D9 05 61 at 2.
TEST(MessagePackReader, FailuresCarryTheirMessageAndPositions) {
    for (const Row& row : kErrorRows) {
        SCOPED_TRACE(row.hex);
        Decoded decoded = Decode(HexBytes(row.hex));
        EXPECT_EQ(decoded.outcome, row.expected);
        EXPECT_EQ(decoded.consumed, row.consumed);
    }
}

TEST(MessagePackReader, ReaderObjectReportsPositionAndReplacesTheResult) {
    const std::string bytes = HexBytes("92 a1 61 c3 ff");
    BindingMessagePackReader reader(bytes.data(), bytes.size());
    BindingResult result;
    // The result starts out failed, so the checks below also show that Read clears an old error.
    result.SetError("an earlier failure");
    EXPECT_TRUE(reader.Read(result));
    EXPECT_TRUE(result.Succeeded());
    EXPECT_EQ(DescribeProperty(result), R"(["a",true])");
    EXPECT_EQ(reader.Position(), 4u);
    // A second run starts again at offset 0. It must give two elements and not four: an array
    // appends to a collection that is already there, so Read has to reset the result first.
    EXPECT_TRUE(reader.Read(result));
    EXPECT_EQ(DescribeProperty(result), R"(["a",true])");

    std::size_t consumed = 99;
    // The constructor treats a null pointer as length 0, so the given 10 is not used. The 99 shows
    // that the count is written in this case as well.
    BindingResult none = PropertyFromMessagePack(nullptr, 10, &consumed);
    EXPECT_TRUE(none.Succeeded());
    EXPECT_TRUE(none.IsEmpty());
    EXPECT_EQ(consumed, 0u);
    // With length 1 the reader sees just 0x92, an array that announces two elements and has none.
    // The null pointer checks that the count can be left out.
    BindingResult noCount = PropertyFromMessagePack(bytes.data(), 1, nullptr);
    EXPECT_EQ(DescribeProperty(noCount), "[]");
}

// Arbitrary bytes: no crash, no read past the end, no memory left behind, and a failure always
// carries one of the reader's messages.
TEST(MessagePackReader, ArbitraryBytesFailCleanly) {
    // A fixed start value makes a failure repeatable. The state lives outside the callback, so a
    // further call goes on to new inputs instead of repeating the first ones.
    std::uint64_t state = 0x1234567;
    auto next = [&state] {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    };
    // Container, string and small-length bytes are frequent so that inputs nest.
    const std::uint8_t kLikely[] = {0x91, 0x92, 0x81, 0x82, 0xA1, 0xA2, 0x61, 0xC0, 0xDC, 0xDE,
                                    0x00, 0x01, 0xD9, 0xC4, 0xCD, 0xC1, 0xD4, 0xCB, 0x9F, 0x8F};
    TestSupport::ExpectSecondRunLeavesNothing([&] {
        for (int i = 0; i < 5000; ++i) {
            std::string bytes(next() % 48, '\0');
            for (char& c : bytes) {
                std::uint64_t r = next();
                // The low bit of the draw chooses the source: the bits above it pick one of the 20
                // likely bytes, or bits 8 to 15 are taken as they are.
                c = static_cast<char>((r & 1) ? kLikely[(r >> 1) % sizeof kLikely]
                                              : (r >> 8) & 0xFF);
            }
            ExactCopy copy(bytes);
            std::size_t consumed = 0;
            BindingResult result = PropertyFromMessagePack(copy.data(), copy.size(), &consumed);
            ASSERT_LE(consumed, bytes.size());
            if (!result.Succeeded()) {
                // rfind with start 0 can match at the front of the text alone, so this is a prefix
                // test. A success needs no message check, since random bytes can form a value or
                // end inside a container.
                ASSERT_EQ(std::string(result.ErrorMessage()).rfind("Invalid MessagePack data", 0),
                          0u)
                    << result.ErrorMessage();
            }
        }
    });
}

// ---- msgpack-test-suite ---------------------------------------------------------------------

// Compares a decoded value with the suite's JSON form of it. Numbers nested in containers are
// compared by value; the kind of a top-level value is checked by the caller.
bool SameValue(const BindingProperty& value, const rapidjson::Value& expected, std::string& why) {
    // Walks both trees together. A case that does not match breaks to the shared mismatch text at
    // the end. A nested failure returns at once, so `why` keeps the reason from the innermost
    // value that differs.
    switch (value.Kind()) {
        case BindingPropertyKind::Empty:
            if (expected.IsNull()) {
                return true;
            }
            break;
        case BindingPropertyKind::Bool:
            if (expected.IsBool() && expected.GetBool() == value.GetBool()) {
                return true;
            }
            break;
        case BindingPropertyKind::Signed:
            // RapidJSON reports a small non-negative integer as both Int64 and Uint64, so 1 in the
            // JSON matches s1 and u1 alike. This is why the kind of a top-level number needs a
            // check of its own.
            if (expected.IsInt64() && expected.GetInt64() == value.GetSigned()) {
                return true;
            }
            break;
        case BindingPropertyKind::Unsigned:
            if (expected.IsUint64() && expected.GetUint64() == value.GetUnsigned()) {
                return true;
            }
            break;
        case BindingPropertyKind::Float:
            // IsNumber also accepts an integer, which GetDouble converts, so 1 in the JSON matches
            // a float 1.0.
            if (expected.IsNumber() && expected.GetDouble() == value.GetFloat()) {
                return true;
            }
            break;
        case BindingPropertyKind::String:
            if (expected.IsString() &&
                std::string_view(expected.GetString(), expected.GetStringLength()) ==
                    value.GetStringView()) {
                return true;
            }
            break;
        case BindingPropertyKind::Collection: {
            if (!expected.IsArray() || expected.Size() != value.Size()) {
                break;
            }
            for (rapidjson::SizeType i = 0; i < expected.Size(); ++i) {
                if (!SameValue(value.ElementAt(i), expected[i], why)) {
                    return false;
                }
            }
            return true;
        }
        case BindingPropertyKind::Structure: {
            // With equal counts, finding every expected name proves that the decoded map has no
            // extra one, as long as the JSON names are distinct. Order plays no part.
            if (!expected.IsObject() || expected.MemberCount() != value.Size()) {
                break;
            }
            for (const auto& member : expected.GetObject()) {
                std::string_view name(member.name.GetString(), member.name.GetStringLength());
                // Asked before the comparison, so that an absent member is reported by its name
                // rather than as a wrong value.
                if (!value.HasMember(name)) {
                    why = "missing member " + std::string(name);
                    return false;
                }
                if (!SameValue(value.FindMember(name), member.value, why)) {
                    return false;
                }
            }
            return true;
        }
        // A blob ends up here, as JSON has no form for it; the caller compares top-level binary
        // cases itself.
        default:
            break;
    }
    why = "got " + DescribeProperty(value);
    return false;
}

// Restates the reader's rule for numbers from the first byte alone. Any byte that is not an
// integer type falls through to Float, so it must be called for number encodings only.
BindingPropertyKind KindOfFirstByte(std::uint8_t first) {
    if (first <= 0x7F || first >= 0xE0 || (first >= 0xD0 && first <= 0xD3)) {
        return BindingPropertyKind::Signed;
    }
    if (first >= 0xCC && first <= 0xCF) {
        return BindingPropertyKind::Unsigned;
    }
    return BindingPropertyKind::Float;  // 0xCA, 0xCB
}

// The JSON maps a group name to a list of cases, and each case lists encodings under "msgpack". An
// encoding must give the case's value and use all its bytes, or be rejected when the case is a
// timestamp or ext.
TEST(MessagePackReaderConformance, MsgpackTestSuite) {
    const std::string text = TestSupport::ReadFileBytes(
        std::string(BROX_TESTDATA_DIR) + "/msgpack-test-suite/dist/msgpack-test-suite.json");
    rapidjson::Document suite;
    suite.Parse(text.c_str());
    ASSERT_FALSE(suite.HasParseError());
    ASSERT_TRUE(suite.IsObject());
    std::size_t decodedCount = 0, rejectedCount = 0;
    TestSupport::ExpectSecondRunLeavesNothing([&] {
        // Reset at the start of each call, since the total below has to count a single run.
        decodedCount = rejectedCount = 0;
        for (const auto& file : suite.GetObject()) {
            for (const auto& testCase : file.value.GetArray()) {
                for (const auto& encoding : testCase["msgpack"].GetArray()) {
                    const std::string bytes = HexBytes(encoding.GetString());
                    SCOPED_TRACE(std::string(file.name.GetString()) + " " + encoding.GetString());
                    ExactCopy copy(bytes);
                    std::size_t consumed = 0;
                    BindingResult result =
                        PropertyFromMessagePack(copy.data(), copy.size(), &consumed);
                    if (testCase.HasMember("timestamp") || testCase.HasMember("ext")) {
                        ++rejectedCount;
                        EXPECT_FALSE(result.Succeeded());
                        // The reader turns an ext or fixext type byte down before looking at the
                        // rest, so the position is 1 whatever the length of the encoding.
                        EXPECT_EQ(result.ErrorMessage(), Format(M::kInvalidData, 1));
                        EXPECT_EQ(consumed, 1u);
                        continue;
                    }
                    ++decodedCount;
                    ASSERT_TRUE(result.Succeeded()) << result.ErrorMessage();
                    EXPECT_EQ(consumed, bytes.size()) << "every byte belongs to the value";
                    const auto first = static_cast<std::uint8_t>(bytes[0]);
                    std::string why;
                    if (testCase.HasMember("number") || testCase.HasMember("bignum")) {
                        EXPECT_EQ(result.Kind(), KindOfFirstByte(first));
                        // Floats go first, because a float encoding can hold a whole number too.
                        // The JSON number or the decimal text is then converted to double for an
                        // exact comparison.
                        if (result.Kind() == BindingPropertyKind::Float) {
                            double number =
                                testCase.HasMember("number")
                                    ? testCase["number"].GetDouble()
                                    : std::strtod(testCase["bignum"].GetString(), nullptr);
                            EXPECT_EQ(result.GetFloat(), number);
                        } else if (testCase.HasMember("bignum")) {
                            // Comparing decimal text loses no digit: 18446744073709551615 fits an
                            // unsigned 64-bit integer but has no exact double.
                            std::string decimal = result.Kind() == BindingPropertyKind::Signed
                                                      ? std::to_string(result.GetSigned())
                                                      : std::to_string(result.GetUnsigned());
                            EXPECT_EQ(decimal, testCase["bignum"].GetString());
                        } else {
                            EXPECT_TRUE(SameValue(result, testCase["number"], why)) << why;
                        }
                    } else if (testCase.HasMember("binary")) {
                        EXPECT_EQ(result.Kind(), BindingPropertyKind::Blob);
                        const std::string blob = HexBytes(testCase["binary"].GetString());
                        EXPECT_EQ(std::string(result.GetBlob().begin(), result.GetBlob().end()),
                                  blob);
                    } else {
                        const char* key = testCase.HasMember("nil")      ? "nil"
                                          : testCase.HasMember("bool")   ? "bool"
                                          : testCase.HasMember("string") ? "string"
                                          : testCase.HasMember("array")  ? "array"
                                                                         : "map";
                        // The chain above ends in "map" without testing for it, so a case with
                        // some other key is caught here, before the lookup of a member that is
                        // absent.
                        ASSERT_TRUE(testCase.HasMember(key)) << "a case of an unknown kind";
                        EXPECT_TRUE(SameValue(result, testCase[key], why)) << why;
                    }
                }
            }
        }
    });
    // A failed ASSERT leaves the callback early, which can make this sum fall short as well.
    EXPECT_EQ(decodedCount + rejectedCount, 233u);  // every encoding of the data set was seen
}

}  // namespace
}  // namespace Brox
