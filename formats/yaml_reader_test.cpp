#include "formats/yaml_reader.h"
#include "binding/binding_result.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>

#include "core/formatting/format.h"
#include "core/memory/counting_allocator.h"
#include "formats/yaml_messages.h"
#include "testing/describe_property.h"
#include "testing/held_memory.h"

namespace Brox {
namespace {

using TestSupport::DescribeProperty;
using TestSupport::ExactCopy;
using TestSupport::HeldMemory;

// The value as a compact text, or "error: " and the message.
std::string Outcome(const BindingResult& result) {
    return result.Succeeded() ? DescribeProperty(result)
                              : "error: " + std::string(result.ErrorMessage());
}

// Reads from an exact-size heap copy, so that a read past the end shows under AddressSanitizer.
std::string Read(const std::string& text) {
    const ExactCopy copy(text);
    return Outcome(PropertyFromYaml(copy.data(), copy.size()));
}

struct Row {
    const char* rule;  // what the row guards
    const char* text;
    const char* expected;  // DescribeProperty of the value, or "error: " and the message
};

// ---- values ---------------------------------------------------------------------------------

constexpr Row kValueRows[] = {
    {"empty text", "", "null"},
    {"document start only", "---", "null"},
    {"document start and end", "--- \n...\n", "null"},
    {"plain integer", "a: 1", "{\"a\":u1}"},
    {"single-quoted stays a string", "a: '1'", "{\"a\":\"1\"}"},
    {"double-quoted stays a string", "a: \"true\"", "{\"a\":\"true\"}"},
    {"negative fraction", "a: -1.5", "{\"a\":f-1.5}"},
    {"true word", "a: yes", "{\"a\":true}"},
    {"false word", "[n, No, OFF, False]", "[false,false,false,false]"},
    {"true words", "[y, Y, On, TRUE, True]", "[true,true,true,true,true]"},
    {"mixed-case words are strings", "[yEs, nO, tRUE]", "[\"yEs\",\"nO\",\"tRUE\"]"},
    {"null words", "[~, null, Null, NULL, '']", "[null,null,null,null,\"\"]"},
    {"null member", "a: ~", "{\"a\":null}"},
    {"empty value", "a:", "{\"a\":null}"},
    {"nULL is a string", "a: nULL", "{\"a\":\"nULL\"}"},
    {"plain numbers read through strtod", "[10, 1.0, 1e3, -2, 0.5]", "[u10,u1,u1000,s-2,f0.5]"},
    {"hexadecimal", "a: 0x1F", "{\"a\":u31}"},
    {"leading zero is decimal", "a: 010", "{\"a\":u10}"},
    {"minus zero is zero", "a: -0", "{\"a\":u0}"},
    {"nan is a double", "a: nan", "{\"a\":fnan}"},
    {"infinities stay strings", "[inf, -inf, .inf, .NaN]", "[\"inf\",\"-inf\",\".inf\",\".NaN\"]"},
    {"large integers keep their digits", "[18446744073709551615, -9223372036854775808]",
     "[u18446744073709551615,s-9223372036854775808]"},
    {"2^53 + 1 is exact", "a: 9007199254740993", "{\"a\":u9007199254740993}"},
    {"whole numbers beyond 64 bits stay doubles", "[1e30, -1e30, 18446744073709551616]",
     "[f1e+30,f-1e+30,f1.8446744073709552e+19]"},
    {"octal-looking and underscores are strings", "[0o17, 1_000, 12 ]", "[\"0o17\",\"1_000\",u12]"},
    {"text with a number prefix", "a: 12abc", "{\"a\":\"12abc\"}"},
    {"literal block keeps its newline", "a: |\n  text\n", "{\"a\":\"text\\x0a\"}"},
    {"stripped block is typed like plain", "a: |-\n  true\n", "{\"a\":true}"},
    {"empty block scalar is empty", "a: |\nb: 1", "{\"a\":null,\"b\":u1}"},
    {"!!str keeps the text", "a: !!str 12", "{\"a\":\"12\"}"},
    {"!!int negative", "a: !!int -3", "{\"a\":s-3}"},
    {"!!int hexadecimal", "a: !!int 0x10", "{\"a\":u16}"},
    {"!!int octal", "a: !!int 010", "{\"a\":u8}"},
    {"!!float", "a: !!float 2", "{\"a\":f2}"},
    {"!!bool word", "a: !!bool Yes", "{\"a\":true}"},
    {"!!bool other text stays empty", "a: !!bool maybe", "{\"a\":null}"},
    {"tags on collections are ignored", "a: !!seq [1]\nb: !foo {c: 2}",
     "{\"a\":[u1],\"b\":{\"c\":u2}}"},
    {"!!str key", "!!str 1: x", "{\"1\":\"x\"}"},
    {"members are ordered by name", "b: 1\na: 2\nB: 3", "{\"B\":u3,\"a\":u2,\"b\":u1}"},
    {"empty key is a member name", "'': 1\nb: 2", "{\"\":u1,\"b\":u2}"},
    {"nested flow and block", "a:\n  - {b: [1, {c: d}]}\n  - e",
     "{\"a\":[{\"b\":[u1,{\"c\":\"d\"}]},\"e\"]}"},
    {"root scalar", "just text", "\"just text\""},
    {"root sequence of sequences", "- [1, 2]\n- []\n- {}", "[[u1,u2],[],{}]"},
    {"a NUL escape ends the text", "a: \"x\\0y\"", "{\"a\":\"x\"}"},
    {"utf-8 byte order mark is skipped",
     "\xEF\xBB\xBF"
     "a: b",
     "{\"a\":\"b\"}"},
    {"comments", "# c\na: 1 # d\n", "{\"a\":u1}"},
};

TEST(YamlReaderTest, Values) {
    for (const Row& row : kValueRows) {
        SCOPED_TRACE(row.rule);
        EXPECT_EQ(Read(row.text), row.expected) << row.text;
    }
}

// The null, true and false words, exactly and in no other case. Each word is read untagged
// (plain), with !!bool, and quoted.
struct WordRow {
    const char* word;
    const char* plain;  // DescribeProperty of the untagged plain scalar
};

constexpr WordRow kWordRows[] = {
    {"", "null"},
    {"~", "null"},
    {"null", "null"},
    {"Null", "null"},
    {"NULL", "null"},
    {"true", "true"},
    {"True", "true"},
    {"TRUE", "true"},
    {"y", "true"},
    {"Y", "true"},
    {"yes", "true"},
    {"Yes", "true"},
    {"YES", "true"},
    {"on", "true"},
    {"On", "true"},
    {"ON", "true"},
    {"false", "false"},
    {"False", "false"},
    {"FALSE", "false"},
    {"n", "false"},
    {"N", "false"},
    {"no", "false"},
    {"No", "false"},
    {"NO", "false"},
    {"off", "false"},
    {"Off", "false"},
    {"OFF", "false"},
    // other spellings are plain strings
    {"nulL", "\"nulL\""},
    {"NUll", "\"NUll\""},
    {"tRue", "\"tRue\""},
    {"TRue", "\"TRue\""},
    {"yES", "\"yES\""},
    {"YeS", "\"YeS\""},
    {"oN", "\"oN\""},
    {"oFF", "\"oFF\""},
    {"OfF", "\"OfF\""},
    {"fALSE", "\"fALSE\""},
    {"FaLSE", "\"FaLSE\""},
    {"nO", "\"nO\""},
    {"~~", "\"~~\""},
    {"yeah", "\"yeah\""},
    {"none", "\"none\""},
    {"t", "\"t\""},
    {"f", "\"f\""},
};

TEST(YamlReaderTest, WordsAreExact) {
    for (const WordRow& row : kWordRows) {
        SCOPED_TRACE(testing::PrintToString(row.word));
        const std::string word = row.word;
        EXPECT_EQ(Read("- " + word), "[" + std::string(row.plain) + "]");
        // !!bool takes only the true and false words; anything else leaves the value empty.
        const std::string plain = row.plain;
        const char* tagged = plain == "true" || plain == "false" ? row.plain : "null";
        EXPECT_EQ(Read("- !!bool " + word), "[" + std::string(tagged) + "]");
        // Quoted, every word is a string.
        std::string quoted = "[";
        TestSupport::AppendQuoted(quoted, word);
        EXPECT_EQ(Read("- '" + word + "'"), quoted + "]");
    }
}

// ---- anchors and aliases --------------------------------------------------------------------

constexpr Row kAliasRows[] = {
    {"alias copies a sequence", "a: &x [1, 2]\nb: *x", "{\"a\":[u1,u2],\"b\":[u1,u2]}"},
    {"alias of a scalar keeps its type", "a: &n 5\nb: [*n, *n]", "{\"a\":u5,\"b\":[u5,u5]}"},
    {"alias of key text is a string", "&k key: 1\nother: *k", "{\"key\":u1,\"other\":\"key\"}"},
    {"alias of key text in a nested mapping", "m: {&k key: 1, other: *k}",
     "{\"m\":{\"key\":u1,\"other\":\"key\"}}"},
    {"alias of an element", "- &e {a: 1}\n- x\n- *e", "[{\"a\":u1},\"x\",{\"a\":u1}]"},
    {"alias of a member deep inside", "a: {b: [0, &d {c: z}]}\ne: *d",
     "{\"a\":{\"b\":[u0,{\"c\":\"z\"}]},\"e\":{\"c\":\"z\"}}"},
    {"alias of a closed sibling in the same sequence", "[&a [1], *a, *a]", "[[u1],[u1],[u1]]"},
    {"alias in key position names the member (string)", "a: &s name\n*s : 2",
     "{\"a\":\"name\",\"name\":u2}"},
    {"alias in key position names the member (key text)", "&k a: b\nc: {*k : d}",
     "{\"a\":\"b\",\"c\":{\"a\":\"d\"}}"},
    {"aliases as both key and value", "&a a: &b b\n*b : *a", "{\"a\":\"b\",\"b\":\"a\"}"},
    {"alias onto the same member is a no-op", "a: &x 1\na: *x", "{\"a\":u1}"},
    {"alias of a value inside a repeated key's value", "a: {b: &x {c: 1}}\na: *x",
     "{\"a\":{\"c\":u1}}"},
    {"alias of the empty value", "a: &e\nb: *e", "{\"a\":null,\"b\":null}"},
    {"cyclic alias", "a: &x {b: *x}",
     "error: Cannot deserialize cyclic aliases. Alias \"x\". At line: 1 col: 11"},
    {"cyclic alias in a sequence", "&r [1, *r]",
     "error: Cannot deserialize cyclic aliases. Alias \"r\". At line: 1 col: 8"},
    {"alias of an enclosing value reopened by a repeated key", "a: &x [1]\na: [*x]",
     "error: Cannot deserialize cyclic aliases. Alias \"x\". At line: 2 col: 5"},
    {"undefined alias", "a: *nothing",
     "error: Undefined alias encountered: \"nothing\". At line: 1 col: 4"},
    {"duplicate anchor", "a: &x 1\nb: &x 2",
     "error: Duplicate occurrence of anchor \"x\". At line: 2 col: 4"},
    {"duplicate anchor on key text", "&x a: 1\n&x b: 2",
     "error: Duplicate occurrence of anchor \"x\". At line: 2 col: 1"},
    {"alias of a number in key position", "a: &n 1\n*n : x",
     "error: Invalid mapping key. Only string scalar keys are allowed. At line: 2 col: 1"},
    {"alias of a sequence in key position", "a: &s [1]\n*s : x",
     "error: Invalid mapping key. Only string scalar keys are allowed. At line: 2 col: 1"},
    {"alias of an open mapping in key position", "&m {*m : x}",
     "error: Cannot deserialize cyclic aliases. Alias \"m\". At line: 1 col: 5"},
};

TEST(YamlReaderTest, AnchorsAndAliases) {
    for (const Row& row : kAliasRows) {
        SCOPED_TRACE(row.rule);
        EXPECT_EQ(Read(row.text), row.expected) << row.text;
    }
}

// An alias gets its own copy: changing it leaves the anchored value as it was.
TEST(YamlReaderTest, AliasCopiesAreIndependent) {
    BindingResult result = PropertyFromYaml("a: &x [1, 2]\nb: *x\n");
    ASSERT_TRUE(result.Succeeded()) << result.ErrorMessage();
    result.Member("b").Element(0).SetString("changed");
    EXPECT_EQ(DescribeProperty(result), "{\"a\":[u1,u2],\"b\":[\"changed\",u2]}");
}

// ---- failures -------------------------------------------------------------------------------

constexpr Row kFailureRows[] = {
    {"second document", "a: 1\n---\nb: 2", "error: Multi-document YAML is not supported."},
    {"second document after an empty one", "---\n---\na: 1",
     "error: Multi-document YAML is not supported."},
    {"unsupported tag", "a: !custom x", "error: Unsupported YAML tag '!custom'."},
    {"unsupported core tag",
     "a: !!binary aGk=", "error: Unsupported YAML tag 'tag:yaml.org,2002:binary'."},
    {"non-specific tag", "a: ! x", "error: Unsupported YAML tag '!'."},
    {"!!float not a number", "a: !!float x",
     "error: Value x for 'yaml' of type double is in an incorrect format"},
    {"!!float overflow", "a: !!float 1e400",
     "error: Value 1e400 for 'yaml' of type double is out of range"},
    {"!!int not a number", "a: !!int 1.5",
     "error: Value 1.5 for 'yaml' of type uint64_t is in an incorrect format"},
    {"!!int below int64", "a: !!int -9223372036854775809",
     "error: Value -9223372036854775809 for 'yaml' of type int64_t is out of range"},
    {"!!int beyond uint64", "a: !!int 18446744073709551616",
     "error: Value 18446744073709551616 for 'yaml' of type uint64_t is out of range"},
    {"sequence as a key", "[1, 2]: x", "error: Unexpected start of sequence. At line: 1 col: 1"},
    {"mapping as a key", "? {a: 1}\n: x", "error: Unexpected start of mapping. At line: 1 col: 3"},
    {"tagged non-string key", "!!int 1: x",
     "error: Invalid mapping key. Only string scalar keys are allowed. At line: 1 col: 1"},
    {"unclosed flow sequence", "a: [1, 2",
     "error: YAML parser error: did not find expected ',' or ']'. At line: 1 col: 0"},
    {"bad indentation", "a:\n  b: 1\n c: 2",
     "error: YAML parser error: did not find expected key. At line: 2 col: 1"},
    {"tab indentation", "a:\n\tb: 1",
     "error: YAML parser error: found character that cannot start any token. At "
     "line: 1 col: 0"},
    {"invalid UTF-8", "a: \xff",
     "error: YAML parser error: invalid leading UTF-8 octet. At line: "
     "0 col: 0"},
    {"our failure comes before the parser's", "a: !x y\n]", "error: Unsupported YAML tag '!x'."},
};

TEST(YamlReaderTest, Failures) {
    for (const Row& row : kFailureRows) {
        SCOPED_TRACE(row.rule);
        EXPECT_EQ(Read(row.text), row.expected) << row.text;
    }
}

// A failed result holds the failure structure and nothing of what was read before.
TEST(YamlReaderTest, FailureHoldsOnlyTheMessage) {
    BindingResult result = PropertyFromYaml("a: 1\nb: [x, y]\nc: *missing\n");
    ASSERT_FALSE(result.Succeeded());
    EXPECT_EQ(result.Kind(), BindingPropertyKind::Structure);
    EXPECT_EQ(result.Size(), 1u);
    EXPECT_STREQ(result.ErrorMessage(),
                 "Undefined alias encountered: \"missing\". At line: 3 col: 4");
}

// The length bounds the input: what follows it is never read, and a NUL inside the length is
// input like any other byte (libyaml rejects it as a character).
TEST(YamlReaderTest, LengthBoundsTheInput) {
    const std::string text = "a: 1\nb: 2\n";
    const ExactCopy copy(text);
    EXPECT_EQ(Outcome(PropertyFromYaml(copy.data(), 5)), "{\"a\":u1}");
    EXPECT_EQ(Outcome(PropertyFromYaml(copy.data(), 0)), "null");
    EXPECT_EQ(Outcome(PropertyFromYaml(nullptr, 0)), "null");
    EXPECT_EQ(Outcome(PropertyFromYaml(std::string_view(text))), "{\"a\":u1,\"b\":u2}");
    const std::string withNul("a: 1\0b", 6);
    EXPECT_FALSE(PropertyFromYaml(withNul).Succeeded());
}

// ---- limits ---------------------------------------------------------------------------------

std::string Nested(std::size_t depth, const char* open, const char* close, const char* inner) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) {
        text += open;
    }
    text += inner;
    for (std::size_t i = 0; i < depth; ++i) {
        text += close;
    }
    return text;
}

std::string TooDeep(std::size_t line, std::size_t column) {
    return "error: " + Format(YamlMessages::kNestingTooDeep, kYamlMaxDepth, line, column);
}

// Nesting up to the limit reads; one level more fails at the start of that level, for flow and
// block collections alike.
TEST(YamlReaderTest, NestingLimit) {
    const BindingResult atLimit = PropertyFromYaml(Nested(kYamlMaxDepth, "[", "]", "1"));
    ASSERT_TRUE(atLimit.Succeeded()) << atLimit.ErrorMessage();
    const BindingProperty* value = &atLimit.Value();
    std::size_t depth = 0;
    while (value->Kind() == BindingPropertyKind::Collection) {
        value = &value->ElementAt(0);
        ++depth;
    }
    EXPECT_EQ(depth, kYamlMaxDepth);
    EXPECT_EQ(value->GetUnsigned(), 1u);

    EXPECT_EQ(Read(Nested(kYamlMaxDepth + 1, "[", "]", "1")), TooDeep(1, kYamlMaxDepth + 1));
    EXPECT_EQ(Read(Nested(kYamlMaxDepth + 1, "{a: ", "}", "1")), TooDeep(1, 4 * kYamlMaxDepth + 1));
    std::string block;
    for (std::size_t i = 0; i <= kYamlMaxDepth; ++i) {
        block += "- ";
    }
    block += "x";
    EXPECT_EQ(Read(block), TooDeep(1, 2 * kYamlMaxDepth + 1));
}

// An alias copy counts its own height where it lands.
TEST(YamlReaderTest, AliasCopiesCountTowardsTheNestingLimit) {
    const std::string inner = Nested(kYamlMaxDepth - 1, "[", "]", "1");
    // The anchored value is kYamlMaxDepth - 1 levels deep and starts at depth 2, so it fits;
    // its copy as another element of the root fits too, one sequence further in it does not.
    const std::string fits = "- &x " + inner + "\n- *x\n";
    const std::string tooDeep = "- &x " + inner + "\n- [*x]\n";
    EXPECT_TRUE(PropertyFromYaml(fits).Succeeded());
    EXPECT_EQ(Read(tooDeep), TooDeep(2, 4));
}

// The "billion laughs": each level doubles ten times; the budget stops it early.
TEST(YamlReaderTest, AliasBombFailsFast) {
    std::string text = "a0: &a0 [lol, lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
    for (int i = 1; i <= 9; ++i) {
        const std::string previous = "*a" + std::to_string(i - 1);
        text += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [";
        for (int j = 0; j < 10; ++j) {
            text += (j == 0 ? "" : ", ") + previous;
        }
        text += "]\n";
    }
    const BindingResult result = PropertyFromYaml(text);
    ASSERT_FALSE(result.Succeeded());
    const std::string message = result.ErrorMessage();
    EXPECT_EQ(message.rfind("Alias \"a", 0), 0u) << message;
    EXPECT_NE(message.find(" expands the document beyond 1000000 values. At line: "),
              std::string::npos)
        << message;
}

// Within the budget, aliases expand in full; the same document with one more copy fails.
TEST(YamlReaderTest, AliasBudgetBoundary) {
    // An anchored sequence of 999 scalars is 1000 values; each alias costs 1 for itself, 1 for
    // the path step to a0 and 1000 for its copy.
    std::string list = "[";
    for (int i = 0; i < 999; ++i) {
        list += i == 0 ? "0" : ", 0";
    }
    list += "]";
    const std::size_t perAlias = 1 + 1 + 1000;
    const std::size_t aliases = kYamlAliasBudget / perAlias;  // 998 fit
    auto document = [&](std::size_t count) {
        std::string text = "a0: &a " + list + "\nb: [";
        for (std::size_t i = 0; i < count; ++i) {
            text += i == 0 ? "*a" : ", *a";
        }
        return text + "]\n";
    };
    const BindingResult fits = PropertyFromYaml(document(aliases));
    ASSERT_TRUE(fits.Succeeded()) << fits.ErrorMessage();
    EXPECT_EQ(fits.FindMember("b").Size(), aliases);
    EXPECT_EQ(fits.FindMember("b").ElementAt(aliases - 1).Size(), 999u);
    const BindingResult over = PropertyFromYaml(document(aliases + 1));
    EXPECT_FALSE(over.Succeeded());
}

// Long aliased texts: a 1 MiB anchored key repeated by 10,000 aliases (as keys, as values) and
// a value under a 1 MiB key repeated 10,000 times used to take 14 s each (every alias hashed
// and copied the text again). Aliases now take the text by reference, and the text budget
// refuses the document once the repeated text passes kYamlAliasTextBudget: each row is
// refused at the first alias over the budget, and the same document cut just below it reads
// with the long text held once.
TEST(YamlReaderTest, LongAliasedTextsShareOneEntryAndMeetTheTextBudget) {
    const std::string key(std::size_t{1} << 20, 'k');
    struct Case {
        const char* rule;
        std::string head;      // anchors the text, in two lines (long keys are explicit)
        const char* alias;     // one item of the sequence that repeats it
        std::size_t perAlias;  // text bytes an alias adds
        std::size_t column;    // of the alias in its line, from 1
    };
    const Case cases[] = {
        {"key text as a key", "- ? &k " + key + "\n  : 0\n", "- *k : 1\n", key.size(), 3},
        {"key text as a value", "- ? &k " + key + "\n  : 0\n", "- *k\n", key.size(), 3},
        {"a value under a long key", "- ? " + key + "\n  : &k x\n", "- *k\n", key.size() + 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        const std::size_t fit = kYamlAliasTextBudget / c.perAlias;
        auto document = [&](std::size_t aliases) {
            std::string text = c.head;
            for (std::size_t i = 0; i < aliases; ++i) {
                text += c.alias;
            }
            return text;
        };
        const BindingResult refused = PropertyFromYaml(document(10000));
        EXPECT_EQ(refused.ErrorMessage(), Format(YamlMessages::kAliasTextBudgetExceeded, "k",
                                                 kYamlAliasTextBudget, fit + 3, c.column));
        const BindingResult fits = PropertyFromYaml(document(fit));
        ASSERT_TRUE(fits.Succeeded()) << fits.ErrorMessage();
        ASSERT_EQ(fits.Size(), fit + 1);
        const BindingProperty& last = fits.ElementAt(fit);
        EXPECT_TRUE(last.GetStringView() == key || last.FindMember(key).GetUnsigned() == 1 ||
                    last.GetStringView() == "x");
        EXPECT_LE(fits.Heap()->StringCount(), 2u);  // the key (and "x"), once
    }
}

// ---- memory ---------------------------------------------------------------------------------

TEST(YamlReaderTest, FailuresLeakNothing) {
    const char* texts[] = {"a: &x {b: *x}", "a: [1, 2", "a: 1\n---\nb: 2",
                           "a: !!float x",  "[1]: 2",   "a: \xff"};
    auto readAll = [&] {
        for (const char* text : texts) {
            SCOPED_TRACE(text);
            EXPECT_FALSE(PropertyFromYaml(text).Succeeded());
        }
    };
    readAll();  // settles what the process keeps after first use
    const HeldMemory before = HeldMemory::Now();
    readAll();
    EXPECT_EQ(HeldMemory::Now(), before);
}

}  // namespace
}  // namespace Brox
