/*
 * Checks the JSON reader from two sides: tables of short texts with their exact outcome, and a run
 * over the JSONTestSuite files. Both reduce a result to one string, either the described value or
 * the error message, so that the pointer, string and length forms can be compared with each other
 * and with an expected text. The suite run takes its expectations from a table on disk, except for
 * files nested beyond the depth limit, whose error offset is worked out by a separate bracket
 * scan. It also compares held memory before and after each file, which requires a warm-up parse
 * first.
 */
#include "formats/json_reader.h"
#include "binding/binding_result.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/formatting/format.h"
#include "core/memory/counting_allocator.h"
#include "formats/json_messages.h"
#include "testing/describe_property.h"
#include "testing/held_memory.h"
#include "testing/read_file.h"

namespace Brox {
namespace {

using TestSupport::DescribeProperty;
using TestSupport::ExactCopy;
using TestSupport::HeldMemory;

std::string TooDeepAt(std::size_t offset) {
    return Format(JsonMessages::kParseError, JsonMessages::kNestingTooDeep,
                  static_cast<unsigned>(offset));
}

// Reads `text` through all three entry points; each must give the same outcome.
std::string Outcome(const BindingResult& result) {
    // The reader's own messages begin with "Error: ", so an expected failure carries both
    // prefixes, as in "error: Error: Invalid value. at offset 3.".
    return result.Succeeded() ? DescribeProperty(result)
                              : "error: " + std::string(result.ErrorMessage());
}

// Returns the outcome of the string form. The other two are compared with it by EXPECT, so a
// difference is reported under the name of the form and the caller's own check still runs.
std::string ReadAllForms(const std::string& text) {
    BindingResult fromString = PropertyFromJson(text);
    BindingResult fromPointer = PropertyFromJson(text.c_str());
    // The length form gets a copy and not the string's own buffer, where the terminating NUL would
    // hide a read past the end.
    ExactCopy copy(text);
    BindingResult fromLength = PropertyFromJson(copy.data(), copy.size());
    std::string outcome = Outcome(fromString);
    EXPECT_EQ(Outcome(fromPointer), outcome) << "NUL-terminated pointer form";
    EXPECT_EQ(Outcome(fromLength), outcome) << "pointer and length form";
    return outcome;
}

// One text and its value in the notation of DescribeProperty: the rows show s for signed, u for
// unsigned and f for float before the number, and control characters as \x escapes. Members come
// out in byte order of their names and not in input order, so "b", "a", "B" is expected as "B",
// "a", "b".
struct ValueRow {
    const char* text;
    const char* expected;  // DescribeProperty of the value
};

// Each JSON form becomes the kind its report from the tokenizer implies.
constexpr ValueRow kValueRows[] = {
    {"-1", "s-1"},
    {"-0", "s0"},  // reported as a negative integer
    {"0", "u0"},
    {"1", "u1"},
    {"4294967295", "u4294967295"},    // largest 32-bit report
    {"4294967296", "u4294967296"},    // first 64-bit report
    {"-2147483648", "s-2147483648"},  // smallest 32-bit report
    {"-2147483649", "s-2147483649"},
    {"18446744073709551615", "u18446744073709551615"},
    {"-9223372036854775808", "s-9223372036854775808"},
    {"18446744073709551616", "f1.8446744073709552e+19"},  // beyond 64 bits: double
    {"-9223372036854775809", "f-9.2233720368547758e+18"},
    {"1.0", "f1"},
    {"1e2", "f100"},
    {"-2.5E-1", "f-0.25"},
    {"true", "true"},
    {"false", "false"},
    {"null", "null"},
    {"\"\"", "\"\""},
    {R"("a\"b\\c\/d\b\f\n\r\t")", R"("a\x22b\x5cc/d\x08\x0c\x0a\x0d\x09")"},
    {R"("\u00e9\u20ac")", R"("\xc3\xa9\xe2\x82\xac")"},  // escapes decode to UTF-8
    {R"("\ud834\udd1e")", R"("\xf0\x9d\x84\x9e")"},      // a surrogate pair
    {R"("a\u0000b")", R"("a")"},                         // texts end at their first NUL
    {"[]", "[]"},
    {"{}", "{}"},
    {" [1, -1, 1.5, \"x\", null, true, [], {}] ", R"([u1,s-1,f1.5,"x",null,true,[],{}])"},
    {R"({"b":1,"a":{"c":[null]},"B":"x"})", R"({"B":"x","a":{"c":[null]},"b":u1})"},
    {R"([[[[1]]],[[2]]])", "[[[[u1]]],[[u2]]]"},
    {R"({"":0})", R"({"":u0})"},
};

TEST(JsonReader, ReadsEachFormAsItsKind) {
    for (const ValueRow& row : kValueRows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(ReadAllForms(row.text), row.expected);
    }
}

// The message is written out in full and not composed from the constants in json_messages.h, so a
// change to the wording there that touches a row fails the test.
struct ErrorRow {
    const char* text;
    const char* message;
};

// Malformed text fails with the tokenizer's English text and the offset where it stopped.
constexpr ErrorRow kErrorRows[] = {
    {"x", "Error: Invalid value. at offset 0."},
    {"1 2", "Error: The document root must not follow by other values. at offset 2."},
    {"[1]//c", "Error: The document root must not follow by other values. at offset 3."},
    {"[1,/*c*/2]", "Error: Invalid value. at offset 3."},  // no comments
    {"[1,]", "Error: Invalid value. at offset 3."},        // no trailing comma
    {R"({"a":1,})", "Error: Missing a name for object member. at offset 7."},
    {R"({"a" 1})", "Error: Missing a colon after a name of object member. at offset 5."},
    {R"({"a":1 "b":2})", "Error: Missing a comma or '}' after an object member. at offset 7."},
    {"[1 2]", "Error: Missing a comma or ']' after an array element. at offset 3."},
    {R"("abc)", "Error: Missing a closing quotation mark in string. at offset 4."},
    {R"("\x")", "Error: Invalid escape character in string. at offset 1."},
    {R"("\u12G4")", "Error: Incorrect hex digit after \\u escape in string. at offset 1."},
    {R"("\ud834x")", "Error: The surrogate pair in string is invalid. at offset 1."},
    {"1e400", "Error: Number too big to be stored in double. at offset 0."},
    {"1.", "Error: Miss fraction part in number. at offset 2."},
    {"1e", "Error: Miss exponent in number. at offset 2."},
    {"NaN", "Error: Invalid value. at offset 0."},
    {"\xEF\xBB\xBF{}", "Error: Invalid value. at offset 0."},  // no byte-order mark
    {"\f1", "Error: Invalid value. at offset 0."},             // form feed is not white space
    {"[1,{\"a\":[2,", "Error: Invalid value. at offset 11."},  // what was built is discarded
};

TEST(JsonReader, MalformedTextFailsWithMessageAndOffset) {
    for (const ErrorRow& row : kErrorRows) {
        SCOPED_TRACE(row.text);
        BindingResult result = PropertyFromJson(row.text);
        EXPECT_FALSE(result.Succeeded());
        EXPECT_STREQ(result.ErrorMessage(), row.message);
        // A failure is a structure with the single member "error".
        EXPECT_EQ(result.Kind(), BindingPropertyKind::Structure);
        // The size also shows that partial work is gone: for the last row two array elements had
        // been started before the text broke off.
        EXPECT_EQ(result.Size(), 1u);
        EXPECT_EQ(ReadAllForms(row.text), "error: " + std::string(row.message));
    }
}

TEST(JsonReader, EmptyTextIsAnEmptySuccess) {
    for (const char* text : {"", " ", "\n", " \t\r\n  \n"}) {
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_EQ(ReadAllForms(text), "null");
    }
    // Null pointers are tested apart from the loop, because ReadAllForms takes a std::string,
    // which cannot be built from a null pointer.
    BindingResult fromNull = PropertyFromJson(static_cast<const char*>(nullptr));
    EXPECT_TRUE(fromNull.Succeeded());
    EXPECT_TRUE(fromNull.IsEmpty());
    // A null pointer overrides the length: the five claimed bytes must not be read.
    BindingResult fromNullWithLength = PropertyFromJson(nullptr, 5);
    EXPECT_TRUE(fromNullWithLength.Succeeded());
    EXPECT_TRUE(fromNullWithLength.IsEmpty());
}

// The text ends at its first NUL, and the length form reads no byte at or past its length.
TEST(JsonReader, TextEndsAtNulOrLength) {
    // The bytes are a std::string built with a count, since a plain literal would lose everything
    // from its first NUL on. The length is what the reader is told and may be smaller than the
    // string.
    struct Row {
        std::string bytes;
        std::size_t length;
        const char* expected;
    };
    // Rows with a length below the string's size cut the text short. "12345" with length 2 must
    // read as 12, and "true" with length 3 must stop at offset 3, without a look at the byte that
    // would complete it.
    const Row rows[] = {
        {std::string("[1]\0garbage", 11), 11, "[u1]"},
        {std::string("123\0", 4), 4, "u123"},
        {std::string("\0[1]", 4), 4, "null"},  // empty before the NUL
        {std::string("[1, 2]"), 3, "error: Error: Invalid value. at offset 3."},
        {std::string("12345"), 2, "u12"},
        {std::string("\"abc\""), 3,
         "error: Error: Missing a closing quotation mark in string. "
         "at offset 3."},
        {std::string("{\"a\":\0}", 7), 7, "error: Error: Invalid value. at offset 5."},
        {std::string("true"), 3, "error: Error: Invalid value. at offset 3."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.bytes.substr(0, row.length)));
        // Only the first row.length bytes are copied, so the rest of a cut text is not there to be
        // read by mistake.
        ExactCopy copy(row.bytes.data(), row.length);
        EXPECT_EQ(Outcome(PropertyFromJson(copy.data(), copy.size())), row.expected);
        // The string form stops at the same NUL.
        if (row.length == row.bytes.size()) {
            // Cut rows are left out here, because the string form would see all the bytes: 12345
            // where the row expects 12.
            EXPECT_EQ(Outcome(PropertyFromJson(row.bytes)), row.expected);
        }
    }
}

// Nesting up to the limit reads; one level more fails just after the bracket that opened it.
TEST(JsonReader, NestingIsLimited) {
    // Builds one chain of containers around a 0: depth 2 gives [[0]] for arrays and {"a":{"a":0}}
    // for objects.
    auto nested = [](std::size_t depth, bool objects) {
        std::string text;
        for (std::size_t i = 0; i < depth; ++i) {
            text += objects ? "{\"a\":" : "[";
        }
        text += "0";
        for (std::size_t i = 0; i < depth; ++i) {
            text += objects ? "}" : "]";
        }
        return text;
    };
    for (bool objects : {false, true}) {
        SCOPED_TRACE(objects ? "objects" : "arrays");
        // Bytes that each level adds before the next one opens: five for {"a": and one for [.
        std::size_t opener = objects ? 5 : 1;
        BindingResult atLimit = PropertyFromJson(nested(kJsonMaxDepth, objects));
        ASSERT_TRUE(atLimit.Succeeded()) << atLimit.ErrorMessage();
        std::size_t depth = 0;
        const BindingProperty* value = &atLimit.Value();
        // Walks down the first child until the kind changes, which happens at the innermost 0, so
        // the count is the depth that was really built and not just accepted.
        while (value->Kind() ==
               (objects ? BindingPropertyKind::Structure : BindingPropertyKind::Collection)) {
            value = objects ? &value->FindMember("a") : &value->ElementAt(0);
            ++depth;
        }
        EXPECT_EQ(depth, kJsonMaxDepth);
        // The argument differs from the expected 0, so the check cannot pass by getting the 99
        // back.
        EXPECT_EQ(value->GetUnsigned(99), 0u);

        BindingResult beyond = PropertyFromJson(nested(kJsonMaxDepth + 1, objects));
        EXPECT_FALSE(beyond.Succeeded());
        // The 512 accepted levels come first, then the one byte of the refused bracket: 512 * 1 +
        // 1 = 513 for arrays, 512 * 5 + 1 = 2561 for objects.
        EXPECT_EQ(beyond.ErrorMessage(), TooDeepAt(kJsonMaxDepth * opener + 1));
    }
    // Closing brackets give the depth back: two siblings at the full depth read.
    std::string inner = nested(kJsonMaxDepth - 1, false);
    // Each inner text has 511 levels and the outer array adds one, so both reach 512. If closing
    // did not lower the depth, the first bracket of the second sibling would be refused.
    BindingResult siblings = PropertyFromJson("[" + inner + "," + inner + "]");
    EXPECT_TRUE(siblings.Succeeded()) << siblings.ErrorMessage();
    EXPECT_EQ(siblings.Size(), 2u);
}

// ---- JSONTestSuite --------------------------------------------------------------------------

const std::string kSuiteDir = std::string(BROX_TESTDATA_DIR) + "/json-test-suite";

// What the table expects of one suite file; "success-empty" stands for a text that parses to an
// empty value.
struct ExpectedOutcome {
    std::string result;   // success, success-empty, failure
    std::string message;  // for failures
};

// Reads the tab-separated table into a map keyed by the file name in the first column. The third
// column gives the result and the fourth the message; the second is not used.
std::map<std::string, ExpectedOutcome> ReadExpectations() {
    std::map<std::string, ExpectedOutcome> rows;
    std::istringstream table(
        TestSupport::ReadFileBytes(kSuiteDir + "/expected-rapidjson-1.1.0.tsv"));
    std::string line;
    std::getline(table, line);  // header
    while (std::getline(table, line)) {
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (;;) {
            std::size_t tab = line.find('\t', start);
            // On the last field tab is npos, and substr cuts the oversized count at the end of the
            // line. Empty fields are kept, so a success row that ends in a tab still has its
            // fourth field.
            fields.push_back(line.substr(start, tab - start));
            if (tab == std::string::npos) {
                break;
            }
            start = tab + 1;
        }
        if (fields.size() >= 4) {
            // The table records RapidJSON 1.1.0's own texts; the reader says one of them in
            // the system's wording.
            std::string message = fields[3];
            const std::string rapidjsonText =
                "The document root must not be followed by other values.";
            // Replaces just the wording inside the message, so the "Error: " before it and the
            // offset after it stay as the table has them.
            if (const std::size_t at = message.find(rapidjsonText); at != std::string::npos) {
                message.replace(at, rapidjsonText.size(), JsonMessages::kRootNotSingular);
            }
            rows[fields[0]] = {fields[2], message};
        }
    }
    return rows;
}

// Offset just after the bracket that opens nesting level kJsonMaxDepth + 1 (outside strings),
// or npos when the text never nests that deep.
std::size_t OffsetBeyondDepthLimit(const std::string& text) {
    // Counts arrays and objects together, as the reader does, and like it stops at the first NUL.
    // Other errors go unnoticed, so the answer fits only a text that is well formed up to the
    // bracket it finds.
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size() && text[i] != '\0'; ++i) {
        char c = text[i];
        if (inString) {
            if (c == '\\') {
                // Skips the escaped character, so that the quote in "a\"[" does not end the string
                // and the bracket is not counted.
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kJsonMaxDepth) {
                // One past the bracket, to match the reader's offset: in a run of [ the 513th
                // stands at index 512 and gives 513.
                return i + 1;
            }
        } else if (c == ']' || c == '}') {
            // Malformed files may close more than they open. Without this test the unsigned depth
            // would wrap around, and "]][" would be reported as too deep.
            if (depth > 0) {
                --depth;
            }
        }
    }
    return std::string::npos;
}

// The n_ files that a reader of text up to its first NUL, with empty documents as success,
// accepts (testdata README).
const char* const kAcceptedInvalidFiles[] = {"n_multidigit_number_then_00.json",
                                             "n_single_space.json", "n_structure_no_data.json"};

TEST(JsonReaderConformance, JsonTestSuite) {
    const std::map<std::string, ExpectedOutcome> expectations = ReadExpectations();
    // Stops here if the table gave no rows, since every file would then fail for the same reason.
    ASSERT_FALSE(expectations.empty());
    std::size_t files = 0, deep = 0;
    for (const auto& entry : std::filesystem::directory_iterator(kSuiteDir + "/test_parsing")) {
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        ++files;
        const std::string bytes = TestSupport::ReadFileBytes(entry.path().string());
        { BindingResult warmUp = PropertyFromJson(bytes); }
        // Taken after the warm-up parse has been destroyed, so capacity that the first run makes
        // the process keep is already counted and is not mistaken for a leak.
        HeldMemory before = HeldMemory::Now();
        {
            // The inner block destroys both results and the copy before memory is measured again;
            // anything moved out of it would count as left behind.
            BindingResult result = PropertyFromJson(bytes);
            ExactCopy copy(bytes);
            BindingResult bounded = PropertyFromJson(copy.data(), copy.size());
            EXPECT_EQ(Outcome(bounded), Outcome(result)) << "pointer and length form";

            // The first letter is the suite's verdict: y must be accepted and n refused. Files
            // with another letter are judged by the table alone.
            const char suite = name[0];
            bool acceptedInvalid =
                std::any_of(std::begin(kAcceptedInvalidFiles), std::end(kAcceptedInvalidFiles),
                            [&](const char* f) { return name == f; });
            if (suite == 'y') {
                EXPECT_TRUE(result.Succeeded()) << result.ErrorMessage();
            }
            if (suite == 'n') {
                // An equality, so it fails both ways: when an n file is accepted without being
                // listed, and when a listed one is refused.
                EXPECT_EQ(result.Succeeded(), acceptedInvalid) << result.ErrorMessage();
            }

            std::size_t beyond = OffsetBeyondDepthLimit(bytes);
            auto expected = expectations.find(name);
            ASSERT_NE(expected, expectations.end()) << "no row in the expectations";
            // Comes before the table, whose rows record RapidJSON's own outcome and know nothing
            // of this reader's depth limit.
            if (beyond != std::string::npos) {
                ++deep;
                EXPECT_FALSE(result.Succeeded());
                EXPECT_EQ(result.ErrorMessage(), TooDeepAt(beyond));
            } else if (expected->second.result == "failure") {
                EXPECT_FALSE(result.Succeeded());
                EXPECT_EQ(result.ErrorMessage(), expected->second.message);
            } else {
                EXPECT_TRUE(result.Succeeded()) << result.ErrorMessage();
                if (expected->second.result == "success-empty") {
                    EXPECT_TRUE(result.IsEmpty());
                }
            }
        }
        // Outside the block, where what the second parse built has been released.
        EXPECT_EQ(HeldMemory::Now(), before) << "memory left behind";
    }
    // Each file has been found in the table by now, so equal counts mean that no row is without
    // its file.
    EXPECT_EQ(files, expectations.size());
    // Makes sure that the depth branch above was really taken and did not pass for lack of deep
    // files.
    EXPECT_EQ(deep, 2u);  // the two files of 100000 levels
}

}  // namespace
}  // namespace Brox
