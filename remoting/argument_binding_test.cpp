#include "remoting/argument_binding.h"
#include "binding/binding_result.h"

#include <gtest/gtest.h>

#include <string>

#include "api/function_descriptor.h"

namespace Brox {
namespace {

TEST(ParseQuery, SplitsDecodesAndKeepsTheLastOfARepeatedName) {
    struct Row {
        const char* query;
        TextArguments expected;
    };
    // An empty query still yields one pair, the empty name with an empty value, not an empty map.
    // The last row pins the order of work: decoding first would turn "k%3D=%26" into "k==&", which
    // splits into k with "=" plus an empty name.
    const Row kRows[] = {
        {"", {{"", ""}}},
        {"a", {{"a", ""}}},
        {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
        {"a=1&", {{"a", "1"}, {"", ""}}},
        {"a=1&&b", {{"a", "1"}, {"", ""}, {"b", ""}}},
        {"a=x=y", {{"a", "x=y"}}},  // the first "=" separates
        {"=v", {{"", "v"}}},
        {"a=1&a=2&a=3", {{"a", "3"}}},
        {"n%61me=a+b%2Bc", {{"name", "a b+c"}}},
        {"k%3D=%26", {{"k=", "&"}}},  // decoded after splitting
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.query);
        EXPECT_EQ(ParseQuery(row.query), row.expected);
    }
}

TEST(BodyContentType, ClassesByCaseInsensitivePrefix) {
    struct Row {
        const char* contentType;
        BodyContentClass expected;
    };
    // The match starts at the first character, so a leading space is enough to make a known type
    // Unsupported.
    constexpr Row kRows[] = {
        {"application/json", BodyContentClass::Json},
        {"application/json; charset=utf-8", BodyContentClass::Json},
        {"Application/JSON", BodyContentClass::Json},
        {"application/jsonx", BodyContentClass::Json},  // a prefix comparison
        {"application/vnd.api+json", BodyContentClass::Json},
        {"application/x-yaml", BodyContentClass::Yaml},
        {"application/x-msgpack", BodyContentClass::MessagePack},
        {"APPLICATION/X-MSGPACK", BodyContentClass::MessagePack},
        {"text/json", BodyContentClass::Unsupported},
        {"application/yaml", BodyContentClass::Unsupported},
        {" application/json", BodyContentClass::Unsupported},
        {"", BodyContentClass::Unsupported},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.contentType);
        EXPECT_EQ(ClassifyBodyContentType(row.contentType), row.expected);
    }
}

TEST(BindPath, DescendsIntoElementsAndMembers) {
    BindingFunctionDescriptor function;
    function.name = "F";
    BindingResult result;
    BindingProperty target;
    DottedKeyBudget budget;
    // Member a becomes a collection, 0x2 is read as hexadecimal 2 and so creates elements 0 to 2,
    // and b is set in the last. The budget rises by 3, since members do not count.
    BindPath(result, target, function, "a.0x2.b", "text", budget);
    ASSERT_TRUE(result.Succeeded()) << result.ErrorMessage();
    const BindingProperty& list = target.FindMember("a");
    ASSERT_EQ(list.Kind(), BindingPropertyKind::Collection);
    ASSERT_EQ(list.Size(), 3u);
    EXPECT_EQ(list.ElementAt(2).FindMember("b").GetStringView(), "text");
    EXPECT_EQ(budget.elementsAdded, 3u);

    // A second key into the same collection adds only what is missing.
    BindPath(result, target, function, "a.3", "x", budget);
    // Index 3 needs four elements and three exist, so the total goes from 3 to 4.
    EXPECT_EQ(budget.elementsAdded, 4u);
    // A structured-looking text at the end of a dotted key stays text.
    BindPath(result, target, function, "c", "[1]", budget);
    EXPECT_EQ(target.FindMember("c").GetStringView(), "[1]");
    EXPECT_TRUE(result.Succeeded());
}

TEST(BindPath, StopsAfterTheFirstFailure) {
    BindingFunctionDescriptor function;
    function.name = "F";
    BindingResult result;
    BindingProperty target;
    DottedKeyBudget budget;
    // The leading digit makes "9z" an index segment, not a member name, and the z then fails the
    // number.
    BindPath(result, target, function, "9z", "x", budget);
    EXPECT_STREQ(result.ErrorMessage(), "Index 9z is in an incorrect format");
    // 99999999 exceeds kMaxDottedKeyIndex and would have its own message, so the unchanged text
    // shows that the first failure stands.
    BindPath(result, target, function, "99999999", "x", budget);
    EXPECT_STREQ(result.ErrorMessage(), "Index 9z is in an incorrect format");
    EXPECT_EQ(budget.elementsAdded, 0u);
}

}  // namespace
}  // namespace Brox
