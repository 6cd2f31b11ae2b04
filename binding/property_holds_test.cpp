// The one value comparison of expectations: structure and collection rules, and the two number
// rules side by side on the same pairs.
#include "binding/property_holds.h"

#include <gtest/gtest.h>

#include <string>

namespace Brox {
namespace {

// These builders fix a value's kind explicitly, so Signed(89) and Unsigned(89) differ in kind but
// not in number, whatever C++ type the literal has.
BindingProperty Unsigned(uint64_t v) {
    BindingProperty p;
    p.SetUnsigned(v);
    return p;
}
BindingProperty Signed(int64_t v) {
    BindingProperty p;
    p.SetSigned(v);
    return p;
}
BindingProperty Float(double v) {
    BindingProperty p;
    p.SetFloat(v);
    return p;
}
BindingProperty Text(const char* v) {
    BindingProperty p;
    p.SetString(v);
    return p;
}
BindingProperty Bool(bool v) {
    BindingProperty p;
    p.SetBool(v);
    return p;
}

TEST(PropertyHoldsTest, NumbersFollowTheRuleTheCallerPicks) {
    struct Row {
        BindingProperty actual;
        BindingProperty expected;
        bool exact;
        bool byValue;
    };
    // The two large integers are 2^53 + 1 and 2^53, which become the same double. They stay
    // unequal by value only because PropertyHolds compares integer pairs before it converts
    // anything to double. A bool, a text and an empty value are not numbers under either rule.
    const Row kRows[] = {
        {Unsigned(89), Unsigned(89), true, true},
        {Float(89.0), Unsigned(89), false, true},  // a plugin's float, a scenario's integer
        {Unsigned(89), Float(89.0), false, true},
        {Float(89.5), Float(89.5), true, true},
        {Signed(89), Unsigned(89), true, true},
        {Signed(-1), Unsigned(UINT64_MAX), false, false},  // never equal through a wrap
        {Unsigned(9007199254740993u), Unsigned(9007199254740992u), false, false},  // exactly
        {Unsigned(1), Bool(true), false, false},
        {Text("1"), Unsigned(1), false, false},
        {BindingProperty(), Unsigned(0), false, false},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(std::string(row.actual.KindName()) + " against " + row.expected.KindName());
        EXPECT_EQ(PropertyHolds(row.actual, row.expected, NumberRule::Exact), row.exact);
        EXPECT_EQ(PropertyHolds(row.actual, row.expected, NumberRule::ByValue), row.byValue);
    }
}

TEST(PropertyHoldsTest, StructuresHoldWhatIsNamedCollectionsHoldEveryElement) {
    // {"a": 1, "b": {"c": [1, 2], "d": "x"}}
    BindingProperty actual;
    actual.Member("a").SetUnsigned(1);
    // The reference stays valid while "d" is added beside it, because inserting a member does not
    // move existing ones; it is copied from below.
    BindingProperty& c = actual.Member("b").Member("c").MakeCollection();
    c.AppendElement().SetUnsigned(1);
    c.AppendElement().SetUnsigned(2);
    actual.Member("b").Member("d").SetString("x");

    BindingProperty none;
    // Without this call the value would be of kind Empty, and the kind check would fail against a
    // structure.
    none.MakeStructure();
    BindingProperty d;
    d.Member("b").Member("d").SetString("x");
    BindingProperty both;
    both.Member("b").Member("c") = c;
    BindingProperty shorter;
    // [1] is a prefix of [1, 2], so only the size check can reject it.
    shorter.Member("b").Member("c").MakeCollection().AppendElement().SetUnsigned(1);
    BindingProperty swapped;
    BindingProperty& order = swapped.Member("b").Member("c").MakeCollection();
    order.AppendElement().SetUnsigned(2);
    order.AppendElement().SetUnsigned(1);
    BindingProperty missing;
    // Creates "e" with an empty value. Looking up an absent member also yields an empty value, so
    // without the HasMember check this row would hold.
    missing.Member("e");
    BindingProperty wrongKind;
    wrongKind.Member("a").SetString("1");
    BindingProperty list;
    list.MakeCollection();
    struct Row {
        const char* what;
        // A reference, so the rows copy no trees; the values above must outlive the table.
        const BindingProperty& expected;
        bool holds;
    };
    const Row kRows[] = {
        {"{}", none, true},
        {"one member deep", d, true},
        {"the whole list", both, true},
        {"a shorter list", shorter, false},  // a collection's length counts
        {"the list reordered", swapped, false},
        {"a member that is not there", missing, false},
        {"a number as text", wrongKind, false},
        {"a list for a structure", list, false},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        // The numbers compared here are both unsigned, so the rule must not change any result.
        for (NumberRule rule : {NumberRule::Exact, NumberRule::ByValue}) {
            EXPECT_EQ(PropertyHolds(actual, row.expected, rule), row.holds);
        }
    }
    // An enumeration holds the number it stands for only by value.
    BindingProperty level;
    level.SetEnum(2, nullptr);
    // By value the enumeration's number is compared as a double, 2.0 against 2.0; under Exact the
    // differing kinds decide.
    EXPECT_TRUE(PropertyHolds(level, Unsigned(2), NumberRule::ByValue));
    EXPECT_FALSE(PropertyHolds(level, Unsigned(2), NumberRule::Exact));
}

}  // namespace
}  // namespace Brox
