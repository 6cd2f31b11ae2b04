#include "binding/record_conversion.h"
#include "binding/binding_result.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "binding/type_builder.h"
#include "testing/allocation_failure_driver.h"
#include "testing/same_value.h"
#include "testing/small_stack.h"

namespace Brox {
namespace {

// The declared numbers are 0 to 3, which leaves 7, 9 and -1 free to stand for undeclared ones in
// the tests.
enum class ShutdownReason : std::int32_t {
    Invalid = 0,
    PlatformMaintenance = 1,
    VnoAlphaDisabled = 2,
    PlayerBanned = 3,
};

// Three fields of different kinds, so a test can tell after a failure which were read, which
// failed and which were never reached.
struct ShutdownNotification {
    ShutdownReason reason = ShutdownReason::Invalid;
    float countdown = 0;
    std::string additionalInfo;
};

// The nested record sits between two integers, which show how far a read came when something
// inside inner fails.
struct Outer {
    std::int32_t before = 0;
    ShutdownNotification inner;
    std::int32_t after = 0;
};

// One signed byte wide. The byte of -2 is 0xFE and must widen to -2, not to 254.
enum class Small : std::int8_t { Minus = -2, One = 1 };
// Eight bytes wide, so a store must fill the whole field. Four bytes of -1 written over the 5 of
// Big would leave 4294967295 on a little-endian machine.
enum class Wide : std::int64_t { Minus = -1, Big = 5 };

struct Widths {
    Small small = Small::One;
    Wide wide = Wide::Big;
};

// Unsigned enumerations with values beyond the signed range of their width.
enum class Level : std::uint8_t { Low = 1, High = 200 };
// 65535 has all 16 bits set and would turn into -1 if the field were read as a signed number.
enum class Port : std::uint16_t { Any = 0, Top = 65535 };

// The defaults differ from the values under test, High and Top, so a field that a read leaves
// alone is noticed.
struct Unsigned {
    Level level = Level::Low;
    Port port = Port::Any;
};

// A record with a field of every supported kind, for round trips.
struct Everything {
    bool flag = false;
    std::int8_t i8 = 0;
    std::uint8_t u8 = 0;
    std::int16_t i16 = 0;
    std::uint16_t u16 = 0;
    std::int32_t i32 = 0;
    std::uint32_t u32 = 0;
    std::int64_t i64 = 0;
    std::uint64_t u64 = 0;
    float f = 0;
    double d = 0;
    std::string text;
    // A tree kept inside the record as it is. MakeEverything gives it a structure with a
    // collection in it, which needs no registered type.
    BindingProperty object;
    BindingBlob bytes;
    ShutdownReason reason = ShutdownReason::Invalid;
    ShutdownNotification notification;
    std::vector<std::string> texts;
    // std::vector<bool> packs its elements and hands out proxies, so there is no bool in it whose
    // address a converter could fill.
    std::vector<bool> flags;
    std::vector<double> doubles;
    std::vector<BindingProperty> objects;
    std::vector<ShutdownNotification> notifications;
    std::vector<ShutdownReason> reasons;
    std::unordered_map<std::string, std::int32_t> counts;
    std::unordered_map<std::string, ShutdownNotification> byName;
    std::map<std::string, std::string> ordered;
    std::vector<std::vector<std::int32_t>> grid;
    // Three levels in one field: a map whose values are vectors whose elements are records.
    std::unordered_map<std::string, std::vector<ShutdownNotification>> lists;
};

// A record type that contains itself: the input decides how deep its records nest.
struct Node {
    // In the chains that Chain builds this is the level number, 1 at the root.
    std::int32_t value = 0;
    // std::vector may be declared as a member while its element type is still incomplete, which is
    // the case for Node at this point.
    std::vector<Node> children;
};

// The same through a map, the container whose reading needs the most stack per level.
struct MapNode {
    std::int32_t value = 0;
    std::map<std::string, MapNode> children;
};

// Records a field converter's context, to show that it is handed through.
class ContextProbe final : public BindingFieldConverter {
public:
    // Static because the probe itself is handed over to the field descriptor; the test reads the
    // context from here after the conversion.
    static inline std::uint32_t seen = 0;
    void FromProperty(BindingResult&, void* native, const BindingProperty&, const char*,
                      const BindingTypeDescriptor*, const BindingTypeRegistry*,
                      std::uint32_t context) const override {
        // Stores 42 whatever the input holds. The test sends 1, so a 42 in the record shows that
        // this converter ran and not the ordinary int32 reading.
        seen = context;
        *static_cast<std::int32_t*>(native) = 42;
    }
    // Writes a text although the native value is an integer, so the written member shows that the
    // field did not take the plain int32 path.
    void ToProperty(BindingResult& result, const void*, const BindingTypeDescriptor*,
                    const BindingTypeRegistry*) const override {
        result.Reset();
        result.SetString("probe");
    }
};

// Registers the sample types anew for each test, since GoogleTest constructs one fixture object
// per TEST_F. Types that a test adds itself, such as Req or Early, therefore stay in that test's
// registry.
class RecordConversionTest : public ::testing::Test {
protected:
    // The order of the registrations matters. A record field takes its descriptor when it is
    // added, and one whose type is still unknown then fails both ways, as
    // RequiredFieldsAndMissingDescriptors shows. So ShutdownReason comes before
    // ShutdownNotification, and that one before Outer and Everything.
    RecordConversionTest() {
        registry.RegisterEnum<ShutdownReason>("ShutdownReason")
            .AddValue("Invalid", ShutdownReason::Invalid)
            .AddValue("PlatformMaintenance", ShutdownReason::PlatformMaintenance)
            .AddValue("VnoAlphaDisabled", ShutdownReason::VnoAlphaDisabled)
            .AddValue("PlayerBanned", ShutdownReason::PlayerBanned);
        // The AddField order is the order in which fields are read: reason, countdown,
        // additionalInfo. The tests on partly read records depend on it. Written members come out
        // sorted by name instead.
        registry.RegisterStruct<ShutdownNotification>("ShutdownNotification")
            .AddField(&ShutdownNotification::reason, "reason")
            .AddField(&ShutdownNotification::countdown, "countdown")
            .AddField(&ShutdownNotification::additionalInfo, "additionalInfo");
        registry.RegisterStruct<Outer>("Outer")
            .AddField(&Outer::before, "before")
            .AddField(&Outer::inner, "inner")
            .AddField(&Outer::after, "after");
        registry.RegisterEnum<Small>("Small")
            .AddValue("Minus", Small::Minus)
            .AddValue("One", Small::One);
        registry.RegisterEnum<Wide>("Wide")
            .AddValue("Minus", Wide::Minus)
            .AddValue("Big", Wide::Big);
        registry.RegisterStruct<Widths>("Widths")
            .AddField(&Widths::small, "small")
            .AddField(&Widths::wide, "wide");
        registry.RegisterEnum<Level>("Level")
            .AddValue("Low", Level::Low)
            .AddValue("High", Level::High);
        registry.RegisterEnum<Port>("Port").AddValue("Any", Port::Any).AddValue("Top", Port::Top);
        registry.RegisterStruct<Unsigned>("Unsigned")
            .AddField(&Unsigned::level, "level")
            .AddField(&Unsigned::port, "port");
        using E = Everything;
        // A field added here is covered by the member count in EveryFieldKindSurvivesARoundTrip,
        // but its value is compared only if a line is added there, and it needs a non-default
        // value in MakeEverything to prove anything.
        registry.RegisterStruct<E>("Everything")
            .AddField(&E::flag, "flag")
            .AddField(&E::i8, "i8")
            .AddField(&E::u8, "u8")
            .AddField(&E::i16, "i16")
            .AddField(&E::u16, "u16")
            .AddField(&E::i32, "i32")
            .AddField(&E::u32, "u32")
            .AddField(&E::i64, "i64")
            .AddField(&E::u64, "u64")
            .AddField(&E::f, "f")
            .AddField(&E::d, "d")
            .AddField(&E::text, "text")
            .AddField(&E::object, "object")
            .AddField(&E::bytes, "bytes")
            .AddField(&E::reason, "reason")
            .AddField(&E::notification, "notification")
            .AddField(&E::texts, "texts")
            .AddField(&E::flags, "flags")
            .AddField(&E::doubles, "doubles")
            .AddField(&E::objects, "objects")
            .AddField(&E::notifications, "notifications")
            .AddField(&E::reasons, "reasons")
            .AddField(&E::counts, "counts")
            .AddField(&E::byName, "byName")
            .AddField(&E::ordered, "ordered")
            .AddField(&E::grid, "grid")
            .AddField(&E::lists, "lists");
        // The type is known to the registry before its fields are added, so children can refer to
        // the descriptor of Node itself. CheckNestingLimit asserts that link.
        registry.RegisterStruct<Node>("Node")
            .AddField(&Node::value, "value")
            .AddField(&Node::children, "children");
        registry.RegisterStruct<MapNode>("MapNode")
            .AddField(&MapNode::value, "value")
            .AddField(&MapNode::children, "children");
        // Looked up after the registrations above, when both names exist.
        notification = registry.FindType("ShutdownNotification");
        reason = registry.FindType("ShutdownReason");
    }

    BindingTypeRegistry registry;
    const BindingTypeDescriptor* notification = nullptr;
    const BindingTypeDescriptor* reason = nullptr;
};

// Gives each field a value that differs from its default, so a field lost on the way out or back
// shows up in the comparison. The numbers lie near or beyond the limits where a wrong width or
// sign would change them, such as 200 for uint8 and 60000 for uint16.
Everything MakeEverything() {
    Everything e;
    e.flag = true;
    e.i8 = -8;
    e.u8 = 200;
    e.i16 = -1600;
    e.u16 = 60000;
    // The smallest int32, -2147483648. Written directly, the literal 2147483648 would not fit in a
    // 32-bit int and would take a wider type before the minus is applied.
    e.i32 = -2147483647 - 1;
    e.u32 = 4294967295u;
    // Outside the 32-bit range, so a cut to 32 bits on the way would change it.
    e.i64 = -9000000000;
    // The largest uint64, 2^64 - 1. Taken through a signed 64-bit number it would become -1, and a
    // double can't hold it exactly.
    e.u64 = 18446744073709551615ull;
    e.f = 1.5f;
    e.d = -2.25;
    e.text = "a text longer than the inline buffer of a string";
    // Element 0 is never set, so the tree holds a collection with an empty element in front of the
    // text.
    e.object.Member("nested").Element(1).SetString("deep");
    e.bytes = {0, 1, 2, 255};
    e.reason = ShutdownReason::VnoAlphaDisabled;
    e.notification = {ShutdownReason::PlayerBanned, 30, "banned"};
    // The empty text in the middle must come back as an element of its own; if it were dropped,
    // "zzz" would move up to index 1.
    e.texts = {"x", "", "zzz"};
    e.flags = {true, false, true};
    e.doubles = {0.5, -1e300};
    e.objects.resize(2);
    e.objects[0].SetSigned(-1);
    e.objects[1].SetBool(true);
    e.notifications = {{ShutdownReason::PlatformMaintenance, 600, ""},
                       {ShutdownReason::Invalid, 0, "second"}};
    e.reasons = {ShutdownReason::PlayerBanned, ShutdownReason::Invalid};
    e.counts = {{"b", 1}, {"a", 2}};
    e.byName = {{"first", {ShutdownReason::VnoAlphaDisabled, 1, "one"}}};
    e.ordered = {{"k", "v"}};
    // The empty row must keep its place between the two others and come back as an empty vector.
    e.grid = {{1, 2}, {}, {3}};
    e.lists = {{"l", {{ShutdownReason::PlayerBanned, 2, "two"}}}};
    return e;
}

// ShutdownNotification has no operator==, so the fields are compared here. Exact comparison of
// countdown works because the values used, such as 30, are whole numbers that float and double
// both hold exactly.
bool SameNotification(const ShutdownNotification& a, const ShutdownNotification& b) {
    return a.reason == b.reason && a.countdown == b.countdown &&
           a.additionalInfo == b.additionalInfo;
}

// Each row gives one form of input with either the number it stands for or the full message. A
// text may be a declared name or a decimal or hexadecimal number; in all forms the number must be
// one the enumeration declares. Unsuitable kinds are refused with the kind's name, and the empty
// value has a message of its own.
TEST_F(RecordConversionTest, ReadsEnumerationsFromNumbersNamesAndTexts) {
    struct Row {
        const char* what;
        // A plain function pointer, to which the lambdas without captures convert, so the static
        // table holds no trees itself.
        BindingProperty (*input)();
        std::int32_t expected;  // when message is null
        const char* message;    // null: succeeds
    };
    static const Row kRows[] = {
        {"name",
         [] {
             BindingProperty v;
             v.SetString("PlayerBanned");
             return v;
         },
         3, nullptr},
        {"numeric text",
         [] {
             BindingProperty v;
             v.SetString("2");
             return v;
         },
         2, nullptr},
        {"hexadecimal text",
         [] {
             BindingProperty v;
             v.SetString("0x3");
             return v;
         },
         3, nullptr},
        {"signed",
         [] {
             BindingProperty v;
             v.SetSigned(1);
             return v;
         },
         1, nullptr},
        {"unsigned",
         [] {
             BindingProperty v;
             v.SetUnsigned(0);
             return v;
         },
         0, nullptr},
        // An enum value of another enumeration: only the number counts.
        {"enum record",
         [] {
             BindingProperty v;
             v.SetEnum(2, StaticType::Identity<Small>());
             return v;
         },
         2, nullptr},
        {"undeclared numeric text",
         [] {
             BindingProperty v;
             v.SetString("7");
             return v;
         },
         0, "7 is not a valid ShutdownReason enumeration value for 'reason'."},
        {"number beyond 32 bits",
         [] {
             // 4294967297 is 2^32 + 1. Cut to 32 bits it would be 1 and pass for
             // PlatformMaintenance.
             BindingProperty v;
             v.SetUnsigned(4294967297ull);
             return v;
         },
         0, "4294967297 is not a valid ShutdownReason enumeration value for 'reason'."},
        // Not cut to its low 32 bits (which would be 3).
        {"signed beyond 32 bits",
         [] {
             BindingProperty v;
             v.SetSigned(4294967299ll);
             return v;
         },
         0, "4294967299 is not a valid ShutdownReason enumeration value for 'reason'."},
        {"negative",
         [] {
             BindingProperty v;
             v.SetSigned(-1);
             return v;
         },
         0, "-1 is not a valid ShutdownReason enumeration value for 'reason'."},
        {"names are case-sensitive",
         [] {
             BindingProperty v;
             v.SetString("playerbanned");
             return v;
         },
         0, "playerbanned is not a valid ShutdownReason enumeration value for 'reason'."},
        // The enumeration's message replaces the number reading's out-of-range one.
        {"text out of range",
         [] {
             BindingProperty v;
             v.SetString("99999999999");
             return v;
         },
         0, "99999999999 is not a valid ShutdownReason enumeration value for 'reason'."},
        {"undeclared enum record",
         [] {
             BindingProperty v;
             // The identity is that of the right enumeration, yet 9 is still looked up and
             // refused: a matching type does not spare the number its check.
             v.SetEnum(9, StaticType::Identity<ShutdownReason>());
             return v;
         },
         0, "9 is not a valid ShutdownReason enumeration value for 'reason'."},
        {"empty", [] { return BindingProperty(); }, 0, "A value for 'reason' is required."},
        {"bool",
         [] {
             BindingProperty v;
             // True is not taken as 1, although 1 is a declared number.
             v.SetBool(true);
             return v;
         },
         0,
         "Couldn't assign value to 'reason' of enum type because the input is of an invalid "
         "type bool."},
        {"float",
         [] {
             BindingProperty v;
             // 1.0 is a whole number that would match PlatformMaintenance, but the kind alone
             // decides here.
             v.SetFloat(1.0);
             return v;
         },
         0,
         "Couldn't assign value to 'reason' of enum type because the input is of an invalid "
         "type float."},
        {"structure",
         [] {
             BindingProperty v;
             v.MakeStructure();
             return v;
         },
         0,
         "Couldn't assign value to 'reason' of enum type because the input is of an invalid "
         "type structure."},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        BindingResult result;
        const std::int32_t number = ToEnum(result, row.input(), "reason", reason);
        if (row.message == nullptr) {
            EXPECT_TRUE(result.Succeeded()) << result.ErrorMessage();
            EXPECT_EQ(number, row.expected);
        } else {
            EXPECT_FALSE(result.Succeeded());
            EXPECT_STREQ(result.ErrorMessage(), row.message);
            // A failure gives 0, which is also the number of Invalid. A caller can't tell the two
            // apart by the number and has to ask the result.
            EXPECT_EQ(number, 0);
        }
    }
    // A result that has already failed keeps its first message.
    BindingResult failed;
    // The input below is a valid name that would give 3 with a fresh result, so the 0 comes from
    // the earlier error alone.
    failed.SetError("first");
    BindingProperty banned;
    banned.SetString("PlayerBanned");
    EXPECT_EQ(ToEnum(failed, banned, "reason", reason), 0);
    EXPECT_STREQ(failed.ErrorMessage(), "first");
}

// Reading and writing must use the byte width of each enumeration: one byte for Small and eight
// for Wide, with the sign kept in both directions.
TEST_F(RecordConversionTest, EnumerationsKeepTheirNativeWidth) {
    const BindingTypeDescriptor* widths = registry.FindType("Widths");
    Widths value{Small::Minus, Wide::Minus};
    BindingResult out;
    RecordToProperty(&registry, out, &value, widths);
    ASSERT_TRUE(out.Succeeded());
    EXPECT_EQ(out.FindMember("small").GetEnum().number, -2);  // one byte, sign-extended
    EXPECT_EQ(out.FindMember("small").GetEnum().type, StaticType::Identity<Small>());
    EXPECT_EQ(out.FindMember("wide").GetEnum().number, -1);

    BindingProperty input;
    input.Member("small").SetString("One");
    input.Member("wide").SetString("Minus");
    // Both fields start with the value that the input does not name, so an untouched field can't
    // pass the checks.
    Widths back{Small::Minus, Wide::Big};
    BindingResult result;
    // The last argument is the context handed on to custom converters; its value matters in
    // ContextReachesCustomConverters.
    RecordFromProperty(&registry, result, &back, input, "<value>", widths, 0);
    ASSERT_TRUE(result.Succeeded()) << result.ErrorMessage();
    EXPECT_EQ(back.small, Small::One);
    EXPECT_EQ(back.wide, Wide::Minus);  // eight bytes receive the number sign-extended

    // Writes the same one-byte value without a record around it, to show that the sign is kept
    // there as well.
    BindingResult direct;
    const Small small = Small::Minus;
    EnumToProperty(direct, &small, registry.FindType("Small"));
    EXPECT_EQ(direct.GetEnum().number, -2);
}

// A value of an unsigned enumeration beyond its width's signed range is written as a number
// the enumeration declares, so it can be named and read back.
TEST_F(RecordConversionTest, UnsignedEnumerationsRoundTripAtTheirWidth) {
    const BindingTypeDescriptor* type = registry.FindType("Unsigned");
    const Unsigned value{Level::High, Port::Top};
    BindingResult out;
    RecordToProperty(&registry, out, &value, type);
    ASSERT_TRUE(out.Succeeded()) << out.ErrorMessage();
    struct Row {
        const char* member;
        const char* name;
    };
    static constexpr Row kRows[] = {{"level", "High"}, {"port", "Top"}};
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.member);
        // The name is looked up with the type and number stored in the tree, so an error in either
        // is caught. If the byte 200 had been read as signed, the number would be -56, which Level
        // does not declare, and there would be no name.
        const BindingEnumRecord written = out.FindMember(row.member).GetEnum();
        const char* name = registry.EnumValueName(written.type, written.number);
        ASSERT_NE(name, nullptr) << written.number;
        EXPECT_STREQ(name, row.name);
    }

    // Back from the written enum values, and from the names.
    BindingProperty byName;
    byName.Member("level").SetString("High");
    byName.Member("port").SetString("Top");
    // The first input holds enum values with the numbers 200 and 65535, the second plain texts.
    // Both must lead to the same record.
    for (const BindingProperty* input : {&out.Value(), &byName}) {
        Unsigned back;
        BindingResult in;
        RecordFromProperty(&registry, in, &back, *input, "<value>", type, 0);
        ASSERT_TRUE(in.Succeeded()) << in.ErrorMessage();
        EXPECT_EQ(back.level, Level::High);
        EXPECT_EQ(back.port, Port::Top);
    }
}

// Each row starts from the record {Invalid, 9, "kept"}. The expected values thus tell three
// outcomes apart: 9 or "kept" for a field left alone, 0 or an empty text for one that failed, and
// the input's value for one that was read.
TEST_F(RecordConversionTest, ReadingARecordIsTolerantOfExtraInputAndStrictAboutItsFields) {
    struct Row {
        const char* what;
        BindingProperty (*input)();
        const char* message;         // null: succeeds
        float countdown;             // expected afterwards (starts at 9)
        const char* additionalInfo;  // expected afterwards (starts as "kept")
    };
    static const Row kRows[] = {
        {"unknown members are ignored",
         [] {
             BindingProperty v;
             v.Member("countdown").SetSigned(5);
             v.Member("unknown").SetBool(true);
             return v;
         },
         nullptr, 5, "kept"},
        {"empty members leave the field",
         [] {
             BindingProperty v;
             // Asking for a member creates it with the empty value. For a field that is not
             // required this counts as not given.
             v.Member("additionalInfo");
             return v;
         },
         nullptr, 9, "kept"},
        {"a collection is not a record",
         [] {
             BindingProperty v;
             // Asking for an element turns the value into a collection, even though the element
             // itself stays empty.
             v.Element(0);
             return v;
         },
         "Couldn't assign value to '<value>' of type ShutdownNotification because the input not "
         "a structure.",
         9, "kept"},
        {"neither is the empty value", [] { return BindingProperty(); },
         "Couldn't assign value to '<value>' of type ShutdownNotification because the input not "
         "a structure.",
         9, "kept"},
        // The field name is the path; fields before the failure keep what they received, the
        // failing one gets its zero value and later ones are not read.
        {"failing field",
         [] {
             BindingProperty v;
             v.Member("reason").SetString("PlayerBanned");
             v.Member("countdown").SetString("soon");
             v.Member("additionalInfo").SetString("not read");
             return v;
         },
         "Value soon for 'countdown' of type float is in an incorrect format", 0, "kept"},
        {"string field from a number",
         [] {
             BindingProperty v;
             // The number is not turned into the text "5". The field loses "kept" and ends up
             // empty, and the message names the field and not the record's path.
             v.Member("additionalInfo").SetUnsigned(5);
             return v;
         },
         "Couldn't assign value to 'additionalInfo' because the input is not a string.", 9, ""},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        ShutdownNotification record{ShutdownReason::Invalid, 9, "kept"};
        BindingResult result;
        RecordFromProperty(&registry, result, &record, row.input(), "<value>", notification, 0);
        if (row.message == nullptr) {
            EXPECT_TRUE(result.Succeeded()) << result.ErrorMessage();
        } else {
            EXPECT_STREQ(result.ErrorMessage(), row.message);
        }
        // Checked after failures as well, because a failed read leaves the record partly filled
        // and does not restore what was there.
        EXPECT_EQ(record.countdown, row.countdown);
        EXPECT_EQ(record.additionalInfo, row.additionalInfo);
    }
}

// The path in a message is the innermost field's name alone, 'countdown' and not
// 'inner.countdown'.
TEST_F(RecordConversionTest, NestedFailuresNameTheInnermostFieldAndTheFirstOneWins) {
    const BindingTypeDescriptor* outer = registry.FindType("Outer");
    {
        BindingProperty input;
        input.Member("before").SetSigned(1);
        input.Member("inner").Member("countdown").SetString("x");
        input.Member("after").SetSigned(2);
        Outer record;
        BindingResult result;
        RecordFromProperty(&registry, result, &record, input, "<value>", outer, 0);
        EXPECT_STREQ(result.ErrorMessage(),
                     "Value x for 'countdown' of type float is in an incorrect format");
        // Field before was stored ahead of the failure and is not taken back.
        EXPECT_EQ(record.before, 1);
        EXPECT_EQ(record.after, 0);  // after the failure nothing is read
    }
    {
        // Two failures: the first in field order is reported.
        BindingProperty input;
        // In the input, after precedes inner both by the order of these calls and by name, yet the
        // error of inner is the one reported: the walk follows the descriptor's fields, not the
        // input's members.
        input.Member("after").SetString("late");
        input.Member("inner").SetBool(true);
        Outer record;
        BindingResult result;
        RecordFromProperty(&registry, result, &record, input, "<value>", outer, 0);
        EXPECT_STREQ(result.ErrorMessage(),
                     "Couldn't assign value to 'inner' of type ShutdownNotification because the "
                     "input not a structure.");
    }
}

// A chain of self-nesting records kMaxRecordNesting deep converts both ways on a 1 MiB stack,
// in every build (the sanitizer build's frames are the largest); one level more fails with the
// nesting message instead of running out of stack, and later conversions are unharmed. The
// chain goes through a vector (Node) and through a map (MapNode).
template <typename Record>
struct Chain {
    // Builds a chain from the root down, with a loop so that depth costs no stack. current points
    // at the newest record, which stays in place because each container receives just one child.
    // For depth 3 the loop runs twice, numbering the records 1 and 2, and the line after it sets
    // 3.
    static Record Native(std::uint32_t depth) {
        Record root;
        Record* current = &root;
        for (std::uint32_t i = 1; i < depth; ++i) {
            current->value = static_cast<std::int32_t>(i);
            current = &Child(*current);
        }
        current->value = static_cast<std::int32_t>(depth);
        return root;
    }
    // Builds the input tree with the same numbering as Native. The last level gets no "children"
    // member, which is accepted because that field is not required.
    static BindingProperty Input(std::uint32_t depth) {
        BindingProperty root;
        BindingProperty* current = &root;
        for (std::uint32_t i = 1; i < depth; ++i) {
            current->Member("value").SetSigned(i);
            // Element(0) or Member("k") on this reference turns the still empty value into a
            // collection or a structure, the forms from which a vector and a map are read.
            BindingProperty& children = current->Member("children");
            current = std::is_same_v<Record, Node> ? &children.Element(0) : &children.Member("k");
        }
        current->Member("value").SetSigned(depth);
        return root;
    }
    // The number of records in the chain and whether their values are 1, 2, ... depth.
    static std::uint32_t Depth(const Record& root, bool& numbered) {
        std::uint32_t depth = 1;
        // Reset here, so what the caller's variable held before plays no part. Once a value is
        // wrong it stays false for the rest of the walk.
        numbered = true;
        const Record* current = &root;
        while (true) {
            numbered = numbered && current->value == static_cast<std::int32_t>(depth);
            // An empty container marks the last record. In a chain of three, depth is 1, 2 and 3
            // at the successive checks, and 3 is returned.
            if (current->children.empty()) {
                return depth;
            }
            // A compile-time choice is needed here, since front() does not exist on a map and an
            // element of the vector has no second. The functions on BindingProperty can use an
            // ordinary conditional because both branches compile there.
            if constexpr (std::is_same_v<Record, Node>) {
                current = &current->children.front();
            } else {
                current = &current->children.begin()->second;
            }
            ++depth;
        }
    }
    // The same for a written chain.
    static std::uint32_t Depth(const BindingProperty& root, bool& numbered) {
        std::uint32_t depth = 1;
        numbered = true;
        const BindingProperty* current = &root;
        while (true) {
            const BindingProperty& value = current->FindMember("value");
            // The kind is tested before the number is taken, so a value of another kind makes
            // numbered false without GetSigned being called on it.
            numbered = numbered && value.Kind() == BindingPropertyKind::Signed &&
                       value.GetSigned() == depth;
            const BindingProperty& children = current->FindMember("children");
            // The chain ends where the collection has no elements, or where the structure has no
            // member "k".
            if (std::is_same_v<Record, Node> ? children.Size() == 0 : !children.HasMember("k")) {
                return depth;
            }
            current =
                std::is_same_v<Record, Node> ? &children.ElementAt(0) : &children.FindMember("k");
            ++depth;
        }
    }
    // Adds a default record to the parent's container and returns a reference to it inside that
    // container. Native calls it once per parent; a second emplace_back could move the first
    // child.
    static Record& Child(Record& parent) {
        if constexpr (std::is_same_v<Record, Node>) {
            return parent.children.emplace_back();
        } else {
            return parent.children["k"];
        }
    }
};

template <typename Record>
void CheckNestingLimit(const BindingTypeRegistry& registry, const char* typeName) {
    SCOPED_TRACE(typeName);
    const BindingTypeDescriptor* descriptor = registry.FindType(typeName);
    ASSERT_NE(descriptor, nullptr);
    ASSERT_EQ(descriptor->fields[1].type.descriptor, descriptor);
    struct Row {
        std::uint32_t depth;
        const char* writeMessage;  // null: succeeds
        const char* readMessage;   // null: succeeds
    };
    static constexpr Row kRows[] = {
        {kMaxRecordNesting + 1,
         "Couldn't convert native value because it nests structures deeper than 256 levels.",
         "Couldn't assign value to 'children' because the input nests structures deeper than "
         "256 levels."},
        {kMaxRecordNesting, nullptr, nullptr},
        {2, nullptr, nullptr},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.depth);
        const Record native = Chain<Record>::Native(row.depth);
        const BindingProperty input = Chain<Record>::Input(row.depth);
        ASSERT_TRUE(TestSupport::RunOnSmallStack([&] {
            BindingResult out;
            RecordToProperty(&registry, out, &native, descriptor);
            bool numbered = false;
            if (row.writeMessage == nullptr) {
                ASSERT_TRUE(out.Succeeded()) << out.ErrorMessage();
                EXPECT_EQ(Chain<Record>::Depth(out.Value(), numbered), row.depth);
                EXPECT_TRUE(numbered);
            } else {
                EXPECT_STREQ(out.ErrorMessage(), row.writeMessage);
            }

            Record back;
            BindingResult in;
            RecordFromProperty(&registry, in, &back, input, "<value>", descriptor, 0);
            if (row.readMessage == nullptr) {
                ASSERT_TRUE(in.Succeeded()) << in.ErrorMessage();
                EXPECT_EQ(Chain<Record>::Depth(back, numbered), row.depth);
                EXPECT_TRUE(numbered);
            } else {
                EXPECT_STREQ(in.ErrorMessage(), row.readMessage);
                // The records within the limit were read before the walk stopped; the
                // container holding the one beyond it made its slot first, so that one is a
                // default record.
                EXPECT_EQ(Chain<Record>::Depth(back, numbered), kMaxRecordNesting + 1);
            }
        }));
    }
}

TEST_F(RecordConversionTest, SelfNestingRecordsConvertToTheNestingLimitOnAOneMebibyteStack) {
    CheckNestingLimit<Node>(registry, "Node");
    CheckNestingLimit<MapNode>(registry, "MapNode");
}

TEST_F(RecordConversionTest, RequiredFieldsAndMissingDescriptors) {
    struct Req {
        std::int32_t id = 0;
        std::string name;
    };
    // id is added ahead of the required name, so the test can see what has been stored by the time
    // the missing field is reported.
    registry.RegisterStruct<Req>("Req")
        .AddField(&Req::id, "id")
        .AddField(&Req::name, "name", "", Required);
    const BindingTypeDescriptor* req = registry.FindType("Req");
    // A member that is present but empty counts as missing, exactly like no member at all.
    for (bool emptyMember : {false, true}) {
        SCOPED_TRACE(emptyMember);
        BindingProperty input;
        input.Member("id").SetSigned(4);
        if (emptyMember) {
            input.Member("name");
        }
        Req record;
        BindingResult result;
        // The message gives the record's own path, 'body', and names the field separately, whereas
        // a failure while reading a field's value uses the field's name as the path.
        RecordFromProperty(&registry, result, &record, input, "body", req, 0);
        EXPECT_STREQ(result.ErrorMessage(),
                     "Couldn't assign value to 'body' of type Req because the input structure "
                     "doesn't have required field 'name'.");
        // No check for required fields is made ahead of the reading: id already holds 4 when the
        // missing name is reported.
        EXPECT_EQ(record.id, 4);
    }

    ShutdownNotification record;
    BindingResult in;
    // The input is empty too, but the missing descriptor is what gets reported. Without a
    // descriptor there is no record name to give, so the message has just the path.
    RecordFromProperty(&registry, in, &record, BindingProperty(), "<result>", nullptr, 0);
    EXPECT_STREQ(in.ErrorMessage(),
                 "Couldn't assign value to '<result>' because the input is an unregistered "
                 "structure or not a structure at all.");
    BindingResult out;
    RecordToProperty(&registry, out, &record, nullptr);
    EXPECT_STREQ(out.ErrorMessage(),
                 "Couldn't convert native value because it's an unregistered structure.");

    // A record field added before its type was registered fails both ways.
    struct Holder {
        // Holder is left unregistered for the typed form at the end of the test. That its field's
        // type is registered does not help it.
        Outer outer;
    };
    struct Unregistered {
        std::int32_t x = 0;
    };
    struct Early {
        Unregistered part;
    };
    // The order of these two registrations is what the check depends on. The field part is added
    // while Unregistered is still unknown, and registering that type afterwards does not give the
    // field its descriptor.
    registry.RegisterStruct<Early>("Early").AddField(&Early::part, "part");
    registry.RegisterStruct<Unregistered>("Unregistered").AddField(&Unregistered::x, "x");
    Early early;
    BindingResult earlyOut;
    RecordToProperty(&registry, earlyOut, &early, registry.FindType("Early"));
    EXPECT_STREQ(earlyOut.ErrorMessage(),
                 "Couldn't convert native value because it's an unregistered structure.");
    BindingProperty earlyInput;
    earlyInput.Member("part").Member("x").SetSigned(1);
    BindingResult earlyIn;
    RecordFromProperty(&registry, earlyIn, &early, earlyInput, "<value>",
                       registry.FindType("Early"), 0);
    EXPECT_STREQ(earlyIn.ErrorMessage(),
                 "Couldn't assign value to 'part' because the input is an unregistered structure "
                 "or not a structure at all.");

    // The typed form finds nothing for an unregistered record and leaves the destination.
    BindingProperty destination;
    destination.SetSigned(7);
    // There is no descriptor for Holder, so the call returns false and the 7 stays. No message is
    // involved, as this form reports through its return value.
    EXPECT_FALSE(RecordToProperty(registry, destination, Holder{}));
    EXPECT_EQ(destination.GetSigned(), 7);
    EXPECT_TRUE(RecordToProperty(registry, destination, ShutdownNotification{}));
    // On success the old value is replaced: the 7 gives way to a structure with the three members
    // of ShutdownNotification.
    EXPECT_EQ(destination.Size(), 3u);
}

// The fields were added as reason, countdown, additionalInfo, so the expected list shows that the
// members are sorted by name and do not follow the descriptor.
TEST_F(RecordConversionTest, WritingARecordGivesOneMemberPerFieldInNameOrder) {
    ShutdownNotification record{ShutdownReason::PlayerBanned, 12.5f, "because"};
    BindingResult out;
    RecordToProperty(&registry, out, &record, notification);
    ASSERT_TRUE(out.Succeeded());
    std::vector<std::string> names;
    for (const auto& [name, value] : out.Members()) {
        names.emplace_back(name.View());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"additionalInfo", "countdown", "reason"}));
    EXPECT_EQ(out.FindMember("reason").GetEnum(),
              (BindingEnumRecord{3, StaticType::Identity<ShutdownReason>()}));
    // The float is widened to a double when written; 12.5 is exact in both, so equality holds.
    EXPECT_EQ(out.FindMember("countdown").GetFloat(), 12.5);
    EXPECT_STREQ(out.FindMember("additionalInfo").GetString(), "because");
}

// With the flag, a zero or an empty text is left out of the written structure. Reading such a
// structure leaves the field alone, so the record comes back the same as long as the field starts
// with that default.
TEST_F(RecordConversionTest, OmitIfDefaultLeavesDefaultMembersOut) {
    struct Sparse {
        std::int32_t count = 0;
        std::string text;
        std::int32_t plain = 0;
        ShutdownNotification nested;
    };
    registry.RegisterStruct<Sparse>("Sparse")
        .AddField(&Sparse::count, "count", "", OmitIfDefault)
        .AddField(&Sparse::text, "text", "", OmitIfDefault)
        .AddField(&Sparse::plain, "plain")
        .AddField(&Sparse::nested, "nested", "", OmitIfDefault);
    const BindingTypeDescriptor* sparse = registry.FindType("Sparse");

    Sparse empty;
    BindingResult out;
    RecordToProperty(&registry, out, &empty, sparse);
    ASSERT_TRUE(out.Succeeded());
    EXPECT_FALSE(out.HasMember("count"));
    EXPECT_FALSE(out.HasMember("text"));
    EXPECT_TRUE(out.HasMember("plain"));  // without the flag the member is there with 0
    EXPECT_EQ(out.FindMember("plain").Kind(), BindingPropertyKind::Signed);
    EXPECT_TRUE(out.HasMember("nested"));  // a record with members is not a default value

    Sparse full;
    full.count = 3;
    full.text = "t";
    // Written into the result that already holds the empty record. The members count and text,
    // absent before, now appear.
    RecordToProperty(&registry, out, &full, sparse);
    EXPECT_EQ(out.FindMember("count").GetSigned(), 3);
    EXPECT_STREQ(out.FindMember("text").GetString(), "t");
}

TEST_F(RecordConversionTest, VectorsReadElementByElement) {
    {
        BindingProperty input;
        input.Element(0).SetSigned(1);
        input.Element(1).SetString("x");
        input.Element(2).SetSigned(3);
        // Four old elements against an input of three, to show that the old size and the old
        // values are both gone afterwards.
        std::vector<std::int32_t> values{9, 9, 9, 9};
        BindingResult result;
        VectorFromProperty(result, values, input, "<value>", &registry);
        EXPECT_STREQ(result.ErrorMessage(),
                     "Value x for '<value>' of type int32 is in an incorrect format");
        // Element 0 was read, element 1 failed and holds zero, and element 2 was not read any
        // more: it has its initial 0 and neither the input's 3 nor the old 9. The vector has the
        // input's size despite the failure.
        EXPECT_EQ(values, (std::vector<std::int32_t>{1, 0, 0}));
    }
    {
        BindingProperty input;
        input.Element(0).SetString("a");
        // Element 1 is skipped, so the collection has three elements with an empty one between. It
        // reads as an empty string without an error and keeps "c" at index 2.
        input.Element(2).SetString("c");
        std::vector<std::string> values;
        BindingResult result;
        VectorFromProperty(result, values, input, "<value>", &registry);
        ASSERT_TRUE(result.Succeeded());
        EXPECT_EQ(values, (std::vector<std::string>{"a", "", "c"}));
    }
    {
        BindingProperty input;
        input.Element(0).Member("countdown").SetSigned(1);
        // The second element is no structure. The message gives the vector's path 'list' without
        // an index, and the record read before it is kept.
        input.Element(1).SetSigned(5);
        std::vector<ShutdownNotification> values;
        BindingResult result;
        VectorFromProperty(result, values, input, "list", &registry);
        EXPECT_STREQ(result.ErrorMessage(),
                     "Couldn't assign value to 'list' of type ShutdownNotification because the "
                     "input not a structure.");
        ASSERT_EQ(values.size(), 2u);
        EXPECT_EQ(values[0].countdown, 1);
    }

    struct Row {
        const char* what;
        // Boolean vectors answer the empty value differently from the others: they report that a
        // value is required, while an int32 vector reports that the input is not a collection. For
        // a string the two give the same text.
        bool booleans;  // read into std::vector<bool> instead of std::vector<int32_t>
        BindingProperty (*input)();
        const char* message;
    };
    static const Row kRows[] = {
        {"structure", false,
         [] {
             BindingProperty v;
             v.MakeStructure();
             return v;
         },
         "Couldn't assign value to 'v' of type vector because the input not a collection."},
        {"empty", false, [] { return BindingProperty(); },
         "Couldn't assign value to 'v' of type vector because the input not a collection."},
        {"booleans from empty", true, [] { return BindingProperty(); },
         "A value for 'v' is required."},
        {"booleans from a string", true,
         [] {
             BindingProperty v;
             v.SetString("1");
             return v;
         },
         "Couldn't assign value to 'v' of type vector because the input not a collection."},
        {"booleans from numbers", true,
         [] {
             BindingProperty v;
             // The number 1 is not taken as true; an element must be a boolean.
             v.Element(0).SetSigned(1);
             return v;
         },
         "Couldn't assign value to 'v' of type bool because the input is of an invalid type "
         "signed."},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.what);
        BindingResult result;
        if (row.booleans) {
            std::vector<bool> values{true};
            VectorFromProperty(result, values, row.input(), "v", &registry);
        } else {
            std::vector<std::int32_t> values{1};
            VectorFromProperty(result, values, row.input(), "v", &registry);
            EXPECT_TRUE(values.empty());  // the destination is emptied first
        }
        EXPECT_STREQ(result.ErrorMessage(), row.message);
    }
}

TEST_F(RecordConversionTest, MapsAreStructuresKeyedByName) {
    // An unordered_map has no fixed order of its own. The written members are sorted by name,
    // which is what makes the comparison of the names below repeatable.
    std::unordered_map<std::string, std::int32_t> map{{"b", 1}, {"a", 2}};
    BindingResult out;
    MapToProperty(out, map, &registry);
    std::vector<std::string> names;
    for (const auto& [name, value] : out.Members()) {
        names.emplace_back(name.View());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(out.FindMember("a").GetSigned(), 2);

    {
        // The old entry shows that the map is emptied even when the input is refused.
        std::unordered_map<std::string, std::int32_t> read{{"old", 1}};
        BindingResult result;
        MapFromProperty(result, read, BindingProperty(), "m", &registry);
        EXPECT_STREQ(result.ErrorMessage(),
                     "Couldn't assign value to 'm' of type map because the input not a structure.");
        EXPECT_TRUE(read.empty());
    }
    {
        BindingProperty input;
        // An empty member gives no entry at all, unlike an empty element of a vector, which keeps
        // its place with a default value.
        input.Member("k");
        std::unordered_map<std::string, std::int32_t> read{{"old", 1}};
        BindingResult result;
        MapFromProperty(result, read, input, "m", &registry);
        EXPECT_TRUE(result.Succeeded());
        EXPECT_TRUE(read.empty());  // empty members are skipped
    }
    {
        BindingProperty input;
        input.Member("a").SetSigned(1);
        input.Member("b").SetString("x");
        input.Member("c").SetSigned(3);
        std::map<std::string, std::int32_t> read;
        BindingResult result;
        MapFromProperty(result, read, input, "m", &registry);
        EXPECT_STREQ(result.ErrorMessage(),
                     "Value x for 'm' of type int32 is in an incorrect format");
        // "a" was read, "b" failed but already had its entry and so holds 0, and "c" was not
        // reached. The message names the map's path 'm' and not the key.
        EXPECT_EQ(read, (std::map<std::string, std::int32_t>{{"a", 1}, {"b", 0}}));
    }
}

TEST_F(RecordConversionTest, EveryFieldKindSurvivesARoundTrip) {
    const BindingTypeDescriptor* everything = registry.FindType("Everything");
    const Everything original = MakeEverything();
    BindingResult out;
    RecordToProperty(&registry, out, &original, everything);
    ASSERT_TRUE(out.Succeeded()) << out.ErrorMessage();
    // No field of Everything is added with OmitIfDefault, so there must be one member per field. A
    // missing or doubled name would change the count.
    EXPECT_EQ(out.Size(), everything->fields.size());
    // The bytes are written as one blob and not as a collection of numbers.
    EXPECT_EQ(out.FindMember("bytes").Kind(), BindingPropertyKind::Blob);
    EXPECT_EQ(out.FindMember("grid").ElementAt(0).ElementAt(1).GetSigned(), 2);
    EXPECT_EQ(
        out.FindMember("lists").FindMember("l").ElementAt(0).FindMember("reason").GetEnum().number,
        3);
    EXPECT_EQ(out.FindMember("flags").ElementAt(1).Kind(), BindingPropertyKind::Bool);

    Everything back;
    BindingResult in;
    // The written result is passed straight in as the input, so enumerations are read back here
    // from enum values and not from their names.
    RecordFromProperty(&registry, in, &back, out, "<value>", everything, 0);
    ASSERT_TRUE(in.Succeeded()) << in.ErrorMessage();
    EXPECT_EQ(back.flag, original.flag);
    EXPECT_EQ(back.i8, original.i8);
    EXPECT_EQ(back.u8, original.u8);
    EXPECT_EQ(back.i16, original.i16);
    EXPECT_EQ(back.u16, original.u16);
    EXPECT_EQ(back.i32, original.i32);
    EXPECT_EQ(back.u32, original.u32);
    EXPECT_EQ(back.i64, original.i64);
    EXPECT_EQ(back.u64, original.u64);
    EXPECT_EQ(back.f, original.f);
    EXPECT_EQ(back.d, original.d);
    EXPECT_EQ(back.text, original.text);
    EXPECT_STREQ(back.object.FindMember("nested").ElementAt(1).GetString(), "deep");
    EXPECT_EQ(back.bytes, original.bytes);
    EXPECT_EQ(back.reason, original.reason);
    EXPECT_TRUE(SameNotification(back.notification, original.notification));
    EXPECT_EQ(back.texts, original.texts);
    EXPECT_EQ(back.flags, original.flags);
    EXPECT_EQ(back.doubles, original.doubles);
    // An ASSERT, because the next lines index the vector and would read past its end if it were
    // shorter.
    ASSERT_EQ(back.objects.size(), 2u);
    EXPECT_EQ(back.objects[0].GetSigned(), -1);
    EXPECT_TRUE(back.objects[1].GetBool());
    ASSERT_EQ(back.notifications.size(), 2u);
    EXPECT_TRUE(SameNotification(back.notifications[1], original.notifications[1]));
    EXPECT_EQ(back.reasons, original.reasons);
    EXPECT_EQ(back.counts, original.counts);
    // The key is checked first because operator[] on the next line would quietly add a default
    // entry for a missing one. The original is const and therefore needs at().
    ASSERT_EQ(back.byName.count("first"), 1u);
    EXPECT_TRUE(SameNotification(back.byName["first"], original.byName.at("first")));
    EXPECT_EQ(back.ordered, original.ordered);
    EXPECT_EQ(back.grid, original.grid);
    // A missing key would make operator[] add an empty vector, so the expected size of 1 covers
    // that case too.
    ASSERT_EQ(back.lists["l"].size(), 1u);
    EXPECT_TRUE(SameNotification(back.lists["l"][0], original.lists.at("l")[0]));
}

TEST_F(RecordConversionTest, ConvertersOfRecordsRejectTheEmptyValue) {
    // Field 1 is inner. Its converter is called directly because the record walk leaves a field
    // alone when its member is empty, so the walk would not show how the converter treats the
    // empty value.
    const BindingFieldDescriptor& field = registry.FindType("Outer")->fields[1];
    ShutdownNotification record;
    BindingResult result;
    field.converter->FromProperty(result, &record, BindingProperty(), "inner",
                                  field.type.descriptor, &registry, 0);
    EXPECT_STREQ(result.ErrorMessage(), "A value for 'inner' is required.");

    BindingResult out;
    record.countdown = 4;
    field.converter->ToProperty(out, &record, field.type.descriptor, &registry);
    ASSERT_TRUE(out.Succeeded());
    EXPECT_EQ(out.FindMember("countdown").GetFloat(), 4.0);
}

TEST_F(RecordConversionTest, ContextReachesCustomConverters) {
    struct Custom {
        std::int32_t value = 0;
    };
    // The builder is kept so that a field descriptor filled in by hand can be added. That is how
    // the test puts its own converter in place.
    auto builder = registry.RegisterStruct<Custom>("Custom");
    BindingFieldDescriptor field;
    field.name = "value";
    field.identity = StaticType::Identity<std::int32_t>();
    // value is the first member of a standard-layout struct, so its offset is 0.
    field.offset = 0;
    field.type = {BindingTypeKind::Int32, BindingTypeKind::None, nullptr};
    field.converter = std::make_unique<ContextProbe>();
    field.customConversion = true;  // a scalar, yet converted by its converter
    builder.AddField(std::move(field));

    BindingProperty input;
    input.Member("value").SetSigned(1);
    Custom record;
    BindingResult result;
    // The context passed here has its top bit set and two different halves, so a cut to 16 bits
    // would show in the comparison below.
    RecordFromProperty(&registry, result, &record, input, "<value>", registry.FindType("Custom"),
                       0xABCD1234u);
    EXPECT_TRUE(result.Succeeded());
    EXPECT_EQ(ContextProbe::seen, 0xABCD1234u);
    EXPECT_EQ(record.value, 42);

    BindingResult out;
    RecordToProperty(&registry, out, &record, registry.FindType("Custom"));
    EXPECT_STREQ(out.FindMember("value").GetString(), "probe");  // through the default WriteInto
}

// A round trip of a record with every field kind, every allocation refused in turn: the refusal
// escapes as std::bad_alloc and nothing is left behind, or the round trip gives what it gives
// with memory.
TEST_F(RecordConversionTest, ConversionsReleaseEverythingEvenWhenMemoryRunsOut) {
    const BindingTypeDescriptor* everything = registry.FindType("Everything");
    const Everything original = MakeEverything();
    struct RoundTrip {
        bool threw = false;
        bool read = false;         // the record was read back without an error
        BindingProperty written;   // the record as a dynamic value
        BindingProperty readBack;  // the record read back, written again (with memory)
    };
    const auto sweep = TestSupport::SweepAllocationFailures(
        [&](TestSupport::FailureScope& scope) {
            RoundTrip trip;
            Everything back;
            scope([&] {
                try {
                    BindingResult out;
                    RecordToProperty(&registry, out, &original, everything);
                    BindingResult in;
                    RecordFromProperty(&registry, in, &back, out, "<value>", everything, 0);
                    EXPECT_TRUE(in.Succeeded()) << in.ErrorMessage();
                    trip.read = in.Succeeded();
                    trip.written = std::move(out.Value());
                } catch (const std::bad_alloc&) {
                    trip.threw = true;
                }
            });
            if (!trip.threw) {
                BindingResult again;
                RecordToProperty(&registry, again, &back, everything);
                EXPECT_TRUE(again.Succeeded()) << again.ErrorMessage();
                trip.readBack = std::move(again.Value());
            }
            return trip;
        },
        [](const RoundTrip& got, const RoundTrip& reference, const TestSupport::Refusal& refusal) {
            ASSERT_FALSE(reference.threw);
            if (refusal.refused && got.threw) {
                return;
            }
            EXPECT_FALSE(got.threw);
            EXPECT_TRUE(got.read);
            EXPECT_TRUE(TestSupport::Same(got.written, reference.written));
            EXPECT_TRUE(TestSupport::Same(got.readBack, reference.readBack));
        });
    // Every text, vector and map of the record, read and written: far more than a few.
    EXPECT_GE(sweep.refusals, 30u);
}

}  // namespace
}  // namespace Brox
