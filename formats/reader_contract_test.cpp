// What every reader of this folder promises, as one table run for JSON, MessagePack and YAML:
//   - every prefix of an input is read within its length: from an exact-size copy (a read past
//     the end is a heap-buffer-overflow under AddressSanitizer) it gives what the same bytes give
//     at the head of the whole input, through every entry point of the reader;
//   - a million levels of nesting are read or refused on a 1 MiB stack, and leave nothing behind;
//   - with each allocation of a read refused in turn, the read raises std::bad_alloc or returns
//     what it returns without refusals, and leaves nothing behind;
//   - a repeated key reads into the member already made (a scalar replaces, maps merge,
//     sequences append, null leaves it).
// What only one reader does stays in that reader's own test.
#include <gtest/gtest.h>

#include <cstddef>
#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "binding/binding_result.h"
#include "core/formatting/format.h"
#include "formats/json_messages.h"
#include "formats/json_reader.h"
#include "formats/message_pack_messages.h"
#include "formats/message_pack_reader.h"
#include "formats/yaml_messages.h"
#include "formats/yaml_reader.h"
#include "testing/allocation_failure_driver.h"
#include "testing/describe_property.h"
#include "testing/held_memory.h"
#include "testing/hex_bytes.h"
#include "testing/leak_check.h"
#include "testing/small_stack.h"

namespace Brox {
namespace {

using TestSupport::DescribeProperty;
using TestSupport::ExactCopy;
using TestSupport::HexBytes;

// The bytes used, for readers that report none.
constexpr std::size_t kNotReported = static_cast<std::size_t>(-1);
constexpr std::size_t kMillion = 1000 * 1000;

// What one read gave: the value's description (DescribeProperty) or "error: " and the message,
// and the bytes the reader says it used.
struct Outcome {
    std::string text;
    std::size_t consumed = kNotReported;

    friend bool operator==(const Outcome&, const Outcome&) = default;
    friend void PrintTo(const Outcome& outcome, std::ostream* os) {
        *os << outcome.text;
        if (outcome.consumed != kNotReported) {
            *os << " (" << outcome.consumed << " bytes used)";
        }
    }
};

std::string Describe(const BindingResult& result) {
    return result.Succeeded() ? DescribeProperty(result)
                              : "error: " + std::string(result.ErrorMessage());
}

// The description of a deep tree without recursion: how many collections (first element) and
// structures (member "a") lead to the innermost value, and that value.
std::string DescribeDeep(const BindingResult& result) {
    if (!result.Succeeded()) {
        return "error: " + std::string(result.ErrorMessage());
    }
    std::size_t depth = 0;
    const BindingProperty* value = &result.Value();
    for (;; ++depth) {
        if (value->Kind() == BindingPropertyKind::Collection) {
            value = &value->ElementAt(0);
        } else if (value->Kind() == BindingPropertyKind::Structure) {
            value = &value->FindMember("a");
        } else {
            break;
        }
    }
    return "depth " + std::to_string(depth) + ": " + DescribeProperty(*value);
}

// One entry point of a reader: reads `input`, sets `consumed` where the reader reports it.
struct Form {
    const char* name;
    BindingResult (*read)(const std::string& input, std::size_t& consumed);
};

Outcome ReadWith(const Form& form, const std::string& input) {
    std::size_t consumed = kNotReported;
    const BindingResult result = form.read(input, consumed);
    return {Describe(result), consumed};
}

struct ExpectedRow {
    std::string input;
    std::string expected;  // Describe, or DescribeDeep for the deep rows
    std::size_t consumed;
};

struct FaultRow {
    std::string input;
    bool fails;  // the read fails even without refusals
};

struct Reader {
    const char* name;
    std::vector<Form> forms;  // each gives the same outcome
    // The pointer-and-length entry point on bytes the caller holds.
    BindingResult (*readBytes)(const char* data, std::size_t length, std::size_t& consumed);
    std::string prefixInput;
    // What this reader adds to a prefix's outcome, or null.
    void (*checkPrefix)(const std::string& input, std::size_t length, const Outcome& outcome);
    std::vector<ExpectedRow> repeatedKeys;
    std::vector<ExpectedRow> (*deepRows)();  // built when run: they are large
    std::vector<FaultRow> faultRows;
};

// The reader by name in test listings (not the address of its row).
void PrintTo(const Reader* reader, std::ostream* os) {
    *os << reader->name;
}

// ---- JSON -----------------------------------------------------------------------------------

std::string JsonTooDeepAt(std::size_t offset) {
    return "error: " + Format(JsonMessages::kParseError, JsonMessages::kNestingTooDeep,
                              static_cast<unsigned>(offset));
}

std::vector<ExpectedRow> JsonDeepRows() {
    std::string objects;
    for (std::size_t i = 0; i < kMillion; ++i) {
        objects += "{\"a\":";
    }
    // Refused cleanly just after the bracket that opens one level too many, not by a stack
    // overflow.
    return {
        {std::string(kMillion, '['), JsonTooDeepAt(kJsonMaxDepth + 1), kNotReported},
        {objects, JsonTooDeepAt(kJsonMaxDepth * 5 + 1), kNotReported},
    };
}

const Reader kJson = {
    "Json",
    {
        {"string", [](const std::string& input, std::size_t&) { return PropertyFromJson(input); }},
        {"NUL-terminated pointer",
         [](const std::string& input, std::size_t&) { return PropertyFromJson(input.c_str()); }},
        {"pointer and length",
         [](const std::string& input, std::size_t&) {
             const ExactCopy copy(input);
             return PropertyFromJson(copy.data(), copy.size());
         }},
    },
    [](const char* data, std::size_t length, std::size_t&) {
        return PropertyFromJson(data, length);
    },
    R"({"id":12,"name":"Ann \u00e9","tags":["a","b"],"geo":{"lat":-1.5e3,"ok":true},)"
    R"("n":null,"big":18446744073709551616})",
    nullptr,
    {
        {R"({"a":1,"a":2})", R"({"a":u2})", kNotReported},       // a scalar replaces
        {R"({"a":[1],"a":"x"})", R"({"a":"x"})", kNotReported},  // ... any content
        {R"({"a":{"x":1,"y":2},"a":{"y":3,"z":4}})", R"({"a":{"x":u1,"y":u3,"z":u4}})",
         kNotReported},                                                    // merge
        {R"({"a":[1,2],"a":[3]})", R"({"a":[u1,u2,u3]})", kNotReported},   // arrays append
        {R"({"a":{"x":1},"a":null})", R"({"a":{"x":u1}})", kNotReported},  // null leaves it
        {R"({"a":5,"a":null,"a":null})", R"({"a":u5})", kNotReported},
        {R"({"a":{"x":1},"a":[2]})", R"({"a":[u2]})", kNotReported},  // another kind replaces
        {R"({"a":[1],"a":{"x":2}})", R"({"a":{"x":u2}})", kNotReported},
        {R"({"a":{"b":{"c":1}},"a":{"b":{"d":2}}})", R"({"a":{"b":{"c":u1,"d":u2}}})",
         kNotReported},  // deep merge
        {R"([{"a":1,"a":[2],"a":[3]}])", R"([{"a":[u2,u3]}])", kNotReported},
    },
    &JsonDeepRows,
    {
        {R"({"id":12,"name":"a string longer than sixteen bytes","tags":["a","b","a"],)"
         R"("geo":{"lat":-1.5,"x":[[],[{}],{"k":"v"}]},"id":13})",
         false},
        {R"([1,2,{"a":[3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20]},"x")", true},
    },
};

// ---- MessagePack ----------------------------------------------------------------------------

// A prefix is a truncation failure, or a partial value that used every byte; the whole message
// is used to its end.
void CheckMessagePackPrefix(const std::string& input, std::size_t length, const Outcome& outcome) {
    if (length == input.size()) {
        EXPECT_EQ(outcome.consumed, input.size()) << outcome.text;
    } else if (outcome.text.rfind("error: ", 0) == 0) {
        EXPECT_NE(outcome.text.find("truncated"), std::string::npos) << outcome.text;
    } else {
        EXPECT_EQ(outcome.consumed, length);
    }
}

std::vector<ExpectedRow> MessagePackDeepRows() {
    std::string arrays(kMillion, '\x91');
    arrays += '\x07';
    std::string maps;
    for (std::size_t i = 0; i < kMillion; ++i) {
        maps +=
            "\x81\xA1"
            "a";
    }
    maps += '\xC3';
    std::string failing(kMillion, '\x91');
    failing += '\xC1';
    return {
        {arrays, "depth 1000000: s7", arrays.size()},
        {maps, "depth 1000000: true", maps.size()},
        // Ending inside the million arrays keeps them all.
        {std::string(kMillion, '\x91'), "depth 1000000: null", kMillion},
        // A failure at the bottom discards the whole tree.
        {failing, "error: " + Format(MessagePackMessages::kInvalidData, kMillion + 1),
         kMillion + 1},
    };
}

const Reader kMessagePack = {
    "MessagePack",
    {
        {"pointer and length",
         [](const std::string& input, std::size_t& consumed) {
             const ExactCopy copy(input);
             return PropertyFromMessagePack(copy.data(), copy.size(), &consumed);
         }},
    },
    [](const char* data, std::size_t length, std::size_t& consumed) {
        return PropertyFromMessagePack(data, length, &consumed);
    },
    HexBytes(
        "86 a2 69 64 cd 30 39 a4 6e 61 6d 65 d9 05 41 6e 6e 20 42"
        " a4 74 61 67 73 92 a1 61 a1 62 a3 67 65 6f 82 a3 6c 61 74 cb bf f8 00 00 00 00 00 00"
        " a2 6f 6b c3 a3 62 69 6e c4 03 01 02 03 a1 78 dc 00 02 d2 ff ff ff 00 ca 3f c0 00 00"),
    &CheckMessagePackPrefix,
    {
        // A scalar replaces, maps merge, arrays append, nil leaves it, another kind replaces.
        {HexBytes("82 a1 61 01 a1 61 02"), R"({"a":s2})", 7},
        {HexBytes("82 a1 61 81 a1 78 01 a1 61 81 a1 79 02"), R"({"a":{"x":s1,"y":s2}})", 13},
        {HexBytes("82 a1 61 91 01 a1 61 92 02 03"), R"({"a":[s1,s2,s3]})", 10},
        {HexBytes("82 a1 61 01 a1 61 c0"), R"({"a":s1})", 7},
        {HexBytes("82 a1 61 91 01 a1 61 81 a1 78 01"), R"({"a":{"x":s1}})", 11},
        {HexBytes("82 a1 61 81 a1 78 01 a1 61 a1 7a"), R"({"a":"z"})", 11},
        // Names end at their first NUL; separate maps stay apart.
        {HexBytes("82 a3 61 00 62 01 a1 61 02"), R"({"a":s2})", 9},
        {HexBytes("92 81 a1 61 01 81 a1 61 02"), R"([{"a":s1},{"a":s2}])", 9},
    },
    &MessagePackDeepRows,
    {
        // The name's length byte says 24 of its 28 bytes; the rest reads as a key that is not a
        // string.
        {HexBytes("84 a2 69 64 cd 30 39 a4 6e 61 6d 65 d9 18 61 20 73 74 72 69 6e 67 20 6c 6f"
                  " 6e 67 65 72 20 74 68 61 6e 20 73 69 78 74 65 65 6e a4 74 61 67 73 93 a1 61"
                  " a1 62 a1 61 a1 62 c4 02 01 02"),
         true},
        // The same with the name's length right.
        {HexBytes("84 a2 69 64 cd 30 39 a4 6e 61 6d 65 d9 1c 61 20 73 74 72 69 6e 67 20 6c 6f"
                  " 6e 67 65 72 20 74 68 61 6e 20 73 69 78 74 65 65 6e a4 74 61 67 73 93 a1 61"
                  " a1 62 a1 61 a1 62 c4 02 01 02"),
         false},
        {HexBytes("92 91 91 91 01 82 a1 61 93 01 02 03 a1 61 92 04 c1"), true},  // fails at the end
    },
};

// ---- YAML -----------------------------------------------------------------------------------

std::string YamlTooDeep(std::size_t line, std::size_t column) {
    return "error: " + Format(YamlMessages::kNestingTooDeep, kYamlMaxDepth, line, column);
}

std::vector<ExpectedRow> YamlDeepRows() {
    std::string block;
    block.reserve(2 * kMillion + 1);
    for (std::size_t i = 0; i < kMillion; ++i) {
        block += "- ";
    }
    block += "x";
    // Refused cleanly and quickly at the start of the level past the limit.
    return {
        {std::string(kMillion, '[') + std::string(kMillion, ']'), YamlTooDeep(1, kYamlMaxDepth + 1),
         kNotReported},
        {block, YamlTooDeep(1, 2 * kYamlMaxDepth + 1), kNotReported},
        {std::string(kMillion, '['), YamlTooDeep(1, kYamlMaxDepth + 1), kNotReported},
    };
}

const Reader kYaml = {
    "Yaml",
    {
        {"pointer and length",
         [](const std::string& input, std::size_t&) {
             const ExactCopy copy(input);
             return PropertyFromYaml(copy.data(), copy.size());
         }},
    },
    [](const char* data, std::size_t length, std::size_t&) {
        return PropertyFromYaml(data, length);
    },
    "id: 12\nname: \"Ann \\u00e9\"\ntags: [a, b]\ngeo: {lat: -1.5e3, ok: true}\nlist:\n"
    "  - &x one\n  - *x\ntext: |\n  two\n  lines\nn: ~\n",
    nullptr,
    {
        {"a: 1\na: 2", "{\"a\":u2}", kNotReported},                             // scalar replaces
        {"a: {x: 1}\na: {y: 2}", "{\"a\":{\"x\":u1,\"y\":u2}}", kNotReported},  // mapping merges
        {"a: [1]\na: [2]", "{\"a\":[u1,u2]}", kNotReported},                    // sequence appends
        {"a: 1\na: ~", "{\"a\":u1}", kNotReported},                             // null keeps
    },
    &YamlDeepRows,
    {
        {"a: &x [1, -2, 3.5, text, {k: v}]\nb: *x\n&k key: *x\nc: !!int 7\nd: [*k, ~]\n", false},
    },
};

// ---- the contract ---------------------------------------------------------------------------

class ReaderContract : public ::testing::TestWithParam<const Reader*> {};

// Every prefix read from an exact-size copy through each entry point gives what the reader
// gives for the same bytes at the head of the whole input (where a read past the length would
// see the rest of the input).
TEST_P(ReaderContract, EveryPrefixStaysWithinItsLength) {
    const Reader& reader = *GetParam();
    const std::string& input = reader.prefixInput;
    for (std::size_t length = 0; length <= input.size(); ++length) {
        SCOPED_TRACE(length);
        std::size_t consumed = kNotReported;
        const Outcome fromWhole{Describe(reader.readBytes(input.data(), length, consumed)),
                                consumed};
        const std::string prefix = input.substr(0, length);
        for (const Form& form : reader.forms) {
            SCOPED_TRACE(form.name);
            EXPECT_EQ(ReadWith(form, prefix), fromWhole);
        }
        if (reader.checkPrefix) {
            reader.checkPrefix(input, length, fromWhole);
        }
    }
}

TEST_P(ReaderContract, MillionLevelsOnASmallStack) {
    const Reader& reader = *GetParam();
    const std::vector<ExpectedRow> rows = reader.deepRows();
    TestSupport::ExpectSecondRunLeavesNothing([&] {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            for (const Form& form : reader.forms) {
                SCOPED_TRACE(::testing::Message() << "row " << i << ", " << form.name);
                Outcome outcome;
                // Read, walked and destroyed on the small stack.
                ASSERT_TRUE(TestSupport::RunOnSmallStack([&] {
                    std::size_t consumed = kNotReported;
                    const BindingResult result = form.read(rows[i].input, consumed);
                    outcome = {DescribeDeep(result), consumed};
                }));
                EXPECT_EQ(outcome, (Outcome{rows[i].expected, rows[i].consumed}));
            }
        }
    });
}

// Each allocation of a read refused in turn: the read raises std::bad_alloc or returns a
// result, which is then the one it gives without refusals; in both cases nothing is left
// allocated (the driver checks the held memory after each run).
TEST_P(ReaderContract, AllocationFailuresLeakNothing) {
    const Reader& reader = *GetParam();
    struct Attempt {
        bool threw = false;
        Outcome outcome;
    };
    for (const FaultRow& row : reader.faultRows) {
        for (const Form& form : reader.forms) {
            SCOPED_TRACE(::testing::Message()
                         << form.name << ": " << ::testing::PrintToString(row.input));
            const Outcome plain = ReadWith(form, row.input);
            EXPECT_EQ(plain.text.rfind("error: ", 0) == 0, row.fails) << plain.text;
            const auto sweep = TestSupport::SweepAllocationFailures(
                [&](TestSupport::FailureScope& scope) {
                    Attempt attempt;
                    std::optional<BindingResult> result;
                    std::size_t consumed = kNotReported;
                    scope([&] {
                        try {
                            result.emplace(form.read(row.input, consumed));
                        } catch (const std::bad_alloc&) {
                            attempt.threw = true;
                        }
                    });
                    if (result) {
                        attempt.outcome = {Describe(*result), consumed};
                    }
                    return attempt;
                },
                [&](const Attempt& got, const Attempt& reference, const TestSupport::Refusal&) {
                    ASSERT_FALSE(reference.threw);
                    ASSERT_EQ(reference.outcome, plain);
                    // A read that returns despite a refused allocation must still be right.
                    if (!got.threw) {
                        EXPECT_EQ(got.outcome, reference.outcome);
                    }
                },
                10000);
            EXPECT_GT(sweep.refusals, 0u);
        }
    }
}

TEST_P(ReaderContract, RepeatedKeysReplaceMergeOrAppend) {
    const Reader& reader = *GetParam();
    for (const ExpectedRow& row : reader.repeatedKeys) {
        for (const Form& form : reader.forms) {
            SCOPED_TRACE(::testing::Message()
                         << form.name << ": " << ::testing::PrintToString(row.input));
            EXPECT_EQ(ReadWith(form, row.input), (Outcome{row.expected, row.consumed}));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Readers, ReaderContract, ::testing::Values(&kJson, &kMessagePack, &kYaml),
                         [](const ::testing::TestParamInfo<const Reader*>& info) {
                             return std::string(info.param->name);
                         });

}  // namespace
}  // namespace Brox
