/*
 * Exercises the conversion between host value records and dynamic values in both directions,
 * together with the release of what the conversion allocated. Most tests follow one path: build a
 * dynamic value or a host tree by hand, convert it, compare the outcome, then release the host
 * value if ToHostValue filled it. Host trees built by hand point into arrays of the test itself
 * and are not passed to ReleaseHostValue. Memory is checked by comparing counter snapshots taken
 * around a convert and release pair. The later tests run on a small stack with trees thousands of
 * levels deep, so their builders and checkers loop instead of recursing.
 */
#include "remoting/host_value_conversion.h"
#include "binding/binding_result.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "binding/type_builder.h"
#include "binding/type_registry.h"
#include "core/formatting/format.h"
#include "core/memory/counting_allocator.h"
#include "remoting/host_response.h"
#include "remoting/remoting_messages.h"
#include "testing/allocation_failure_driver.h"
#include "testing/read_field.h"
#include "testing/small_stack.h"

namespace Brox {
namespace {

using TestSupport::Read;  // a packed host record's field by value

// The enum tests store numbers under this type. Numbers such as 9 and -3 have no enumerator here,
// which gives the registry a number it cannot name.
enum class Phase : std::int32_t { Idle = 0, Running = 1, Done = 2 };

// Structural equality of two dynamic values (kinds, payloads, element and member order).
bool SameValue(const BindingProperty& a, const BindingProperty& b) {
    // Kinds are compared first, so signed 1 and unsigned 1 count as different. A conversion that
    // changed the kind but kept the number would therefore fail the round trip. The walk recurses
    // once per nesting level, which suits the shallow values of MakeValue; the deep chains have
    // their own looping checkers.
    if (a.Kind() != b.Kind()) {
        return false;
    }
    switch (a.Kind()) {
        case BindingPropertyKind::Empty:
            return true;
        case BindingPropertyKind::Bool:
            return a.GetBool() == b.GetBool();
        case BindingPropertyKind::Signed:
            return a.GetSigned() == b.GetSigned();
        case BindingPropertyKind::Unsigned:
            return a.GetUnsigned() == b.GetUnsigned();
        case BindingPropertyKind::Float:
            // Exact comparison, without a tolerance: the double has to come back unchanged. A NaN
            // would compare unequal to itself, so a row holding one could not pass through this
            // function.
            return a.GetFloat() == b.GetFloat();
        case BindingPropertyKind::String:
            return a.GetStringView() == b.GetStringView();
        case BindingPropertyKind::Blob:
            return a.GetBlob() == b.GetBlob();
        case BindingPropertyKind::Enum:
            return a.GetEnum() == b.GetEnum();
        case BindingPropertyKind::Collection: {
            if (a.Size() != b.Size()) {
                return false;
            }
            for (std::size_t i = 0; i < a.Size(); ++i) {
                if (!SameValue(a.ElementAt(i), b.ElementAt(i))) {
                    return false;
                }
            }
            return true;
        }
        case BindingPropertyKind::Structure: {
            // With equal sizes and unique names, finding each member of `a` in `b` is enough to
            // show that `b` has no extra ones. Without the size test, {x} would equal {x, y}.
            if (a.Size() != b.Size()) {
                return false;
            }
            for (const auto& [name, value] : a.Members()) {
                // Checked before FindMember so that a missing member is a difference in itself and
                // cannot pass as equal to a member that exists but is empty.
                if (!b.HasMember(name.View())) {
                    return false;
                }
                if (!SameValue(value, b.FindMember(name.View()))) {
                    return false;
                }
            }
            return true;
        }
    }
    return false;
}

// Builds the values of the round-trip table.
BindingProperty MakeValue(int which) {
    BindingProperty value;
    // A number outside 0 to 11 matches no case and yields the same empty value as 0, so a new row
    // in the table needs its case here as well.
    switch (which) {
        case 0:
            break;
        case 1:
            value.SetBool(true);
            break;
        case 2:
            value.SetSigned(-9007199254740993LL);
            // This is -(2^53 + 1), which a double cannot hold exactly. If the number went through
            // floating point on the way, it would come back as a neighbouring value and the
            // comparison would fail.
            break;
        case 3:
            // The largest 64-bit unsigned number. It does not fit a signed 64-bit integer, so it
            // shows that the unsigned payload keeps its full range.
            value.SetUnsigned(18446744073709551615ULL);
            break;
        case 4:
            value.SetFloat(-1.5e300);
            break;
        case 5:
            value.SetString("h\xC3\xA9llo world");
            break;
        case 6:
            // Zero bytes at the start, and again at the end, show that a blob is carried by its
            // length: a copy that stopped at the first NUL would be empty.
            value.SetBlob(BindingBlob{0, 1, 2, 255, 0});
            break;
        case 7:
            value.SetString("");
            break;
        case 8:
            value.MakeCollection();
            break;
        case 9:
            value.MakeStructure();
            break;
        case 10:
            value.Element(0).SetSigned(1);
            value.Element(1).SetSigned(2);
            value.Element(2).SetSigned(3);
            break;
        case 11:
            // The names are added out of alphabetical order on purpose. SameValue looks members up
            // by name, so the round trip does not depend on the order; the order of the written
            // records has a test of its own.
            value.Member("b").SetString("second");
            value.Member("a").SetUnsigned(1);
            // Asking for element 1 of a fresh value makes a collection of two whose element 0
            // stays empty. One line thus covers an empty element, a collection inside a structure
            // and a structure inside a collection.
            value.Member("c").Element(1).Member("deep").SetBool(false);
            value.Member("d").SetBlob(BindingBlob{});
            break;
    }
    return value;
}

// Ties a MakeValue case to the tag expected in the host record. Rows for strings and blobs expect
// the owned tags 6 and 8, since ToHostValue writes those and not the borrowed forms 5 and 7.
struct RoundTripRow {
    const char* name;
    int which;
    uint32_t tag;  // the tag ToHostValue writes
};
// Used by two tests, the round trip and the memory balance, so a row added here is covered by
// both.
constexpr RoundTripRow kRoundTrips[] = {
    {"empty", 0, BROX_HOST_VALUE_EMPTY},
    {"bool", 1, BROX_HOST_VALUE_BOOL},
    {"signed", 2, BROX_HOST_VALUE_SIGNED},
    {"unsigned max", 3, BROX_HOST_VALUE_UNSIGNED},
    {"float", 4, BROX_HOST_VALUE_DOUBLE},
    {"utf-8 string", 5, BROX_HOST_VALUE_OWNED_STRING},
    {"blob with NUL bytes", 6, BROX_HOST_VALUE_OWNED_BLOB},
    {"empty string", 7, BROX_HOST_VALUE_OWNED_STRING},
    {"empty collection", 8, BROX_HOST_VALUE_COLLECTION},
    {"empty structure", 9, BROX_HOST_VALUE_STRUCTURE},
    {"collection of three", 10, BROX_HOST_VALUE_COLLECTION},
    {"nested structure", 11, BROX_HOST_VALUE_STRUCTURE},
};

TEST(HostValueConversion, RoundTripsEveryKind) {
    for (const RoundTripRow& row : kRoundTrips) {
        SCOPED_TRACE(row.name);
        const BindingProperty original = MakeValue(row.which);
        // The braces zero the record, and ToHostValue requires that: it fills a value whose tag is
        // 0.
        HostValue host{};
        ToHostValue(&host, original, nullptr);
        // Read makes a copy because the fields of a packed record may be unaligned, and the
        // EXPECT_EQ macro binds its arguments to references. Pointers handed to EXPECT_STREQ are
        // passed by value and need no such copy.
        EXPECT_EQ(Read(host.tag), row.tag);
        {
            BindingProperty back;
            HostResponse response{};
            ASSERT_TRUE(FromHostValue(&response, back, host, "<result>"));
            EXPECT_EQ(Read(response.error), nullptr);
            EXPECT_TRUE(SameValue(original, back));
        }
        ReleaseHostValue(&host);
        // Releasing also sets the tag back to empty, so the record no longer claims memory that
        // has been freed.
        EXPECT_EQ(Read(host.tag), 0u);
    }
}

TEST(HostValueConversion, ReleaseFreesExactlyWhatToHostValueAllocated) {
    for (const RoundTripRow& row : kRoundTrips) {
        SCOPED_TRACE(row.name);
        const BindingProperty original = MakeValue(row.which);
        HostValue host{};
        // Taken after `original` is built, so whatever that value holds is in both snapshots and
        // cancels out. The difference is what the conversion and the release did.
        const Memory::CounterSnapshot before = Memory::ReadCounters();
        ToHostValue(&host, original, nullptr);
        ReleaseHostValue(&host);
        const Memory::CounterSnapshot after = Memory::ReadCounters();
        EXPECT_EQ(after.LiveBlocks(), before.LiveBlocks());
        // Blocks and bytes are compared separately: equal block counts alone would not show that
        // the sizes given back match the sizes taken.
        EXPECT_EQ(after.LiveBytes(), before.LiveBytes());
    }
}

TEST(HostValueConversion, WritesOwnedRecordsInMemberNameOrder) {
    BindingProperty value;
    // "b" goes in before "a", yet the records are expected as "a", "b". Output in insertion order
    // would put "b" at index 0 and fail the first name check below.
    value.Member("b").SetSigned(2);
    value.Member("a").SetString("x");
    HostValue host{};
    ToHostValue(&host, value, nullptr);
    ASSERT_EQ(Read(host.tag), static_cast<uint32_t>(BROX_HOST_VALUE_STRUCTURE));
    ASSERT_EQ(Read(host.payload.structure.count), 2u);
    const HostValueMember* members = host.payload.structure.members;
    EXPECT_STREQ(members[0].name, "a");
    // The flag marks the name as memory of the record, so the release frees it along with the
    // value. Hand-built members in the other tests leave it at 0 because their names are string
    // literals.
    EXPECT_EQ(Read(members[0].nameOwned), 1);
    EXPECT_EQ(Read(members[0].value.tag), static_cast<uint32_t>(BROX_HOST_VALUE_OWNED_STRING));
    EXPECT_STREQ(members[0].value.payload.text.data, "x");
    // The length leaves out the terminating NUL: "x" gives 1, although the text is also readable
    // as a C string.
    EXPECT_EQ(Read(members[0].value.payload.text.length), 1u);
    EXPECT_STREQ(members[1].name, "b");
    EXPECT_EQ(Read(members[1].value.tag), static_cast<uint32_t>(BROX_HOST_VALUE_SIGNED));
    EXPECT_EQ(Read(members[1].value.payload.signedValue), 2);
    ReleaseHostValue(&host);
}

TEST(HostValueConversion, ReadsBorrowedFormsAndStringsUpToTheirNul) {
    // The array holds eight bytes, the final NUL included. The length of 7 given below reaches to
    // the end of "def", so a reader that trusted it would return seven characters instead of
    // "abc".
    const char text[] = "abc\0def";
    const uint8_t bytes[] = {9, 0, 8};
    // The records and their data live in this function and carry the borrowed tags 5 and 7, so
    // nothing here is allocated for the host value and there is nothing to release.
    HostValue items[2]{};
    items[0].tag = BROX_HOST_VALUE_STRING;
    items[0].payload.text.data = text;
    items[0].payload.text.length = 7;  // larger than the text: the NUL ends it
    items[1].tag = BROX_HOST_VALUE_BLOB;
    items[1].payload.blob.data = bytes;
    items[1].payload.blob.length = 3;
    HostValue host{};
    host.tag = BROX_HOST_VALUE_COLLECTION;
    host.payload.collection.items = items;
    host.payload.collection.count = 2;

    BindingProperty value;
    // A null pointer selects the overload taking a response record, since the other one takes a
    // reference. All tags in this tree are known, so there is no error to report.
    ASSERT_TRUE(FromHostValue(nullptr, value, host, "<value>"));
    EXPECT_EQ(value.ElementAt(0).GetStringView(), "abc");
    // The blob keeps the zero in its middle and the byte after it: unlike the string, it is read
    // over its stated length of 3.
    EXPECT_EQ(value.ElementAt(1).GetBlob(), (BindingBlob{9, 0, 8}));
}

TEST(HostValueConversion, RepeatedMemberNameKeepsItsLastValue) {
    HostValueMember members[2]{};
    members[0].name = "k";
    members[0].value.tag = BROX_HOST_VALUE_SIGNED;
    members[0].value.payload.signedValue = 1;
    members[1].name = "k";
    members[1].value.tag = BROX_HOST_VALUE_SIGNED;
    members[1].value.payload.signedValue = 2;
    HostValue host{};
    host.tag = BROX_HOST_VALUE_STRUCTURE;
    host.payload.structure.members = members;
    host.payload.structure.count = 2;
    BindingProperty value;
    ASSERT_TRUE(FromHostValue(nullptr, value, host, "<value>"));
    // Two input members make one output member, because the second "k" replaces the first and does
    // not stand beside it.
    EXPECT_EQ(value.Size(), 1u);
    EXPECT_EQ(value.FindMember("k").GetSigned(), 2);
}

TEST(HostValueConversion, RepeatedContainerMemberIsNotMergedWithTheEarlierOne) {
    // "k" first holds [1, 2, 3] (or {x, y}), then [9] (or {z}): the last occurrence alone.
    HostValue firstItems[3]{};
    for (int i = 0; i < 3; ++i) {
        firstItems[i].tag = BROX_HOST_VALUE_SIGNED;
        firstItems[i].payload.signedValue = i + 1;
    }
    HostValue lastItems[1]{};
    lastItems[0].tag = BROX_HOST_VALUE_SIGNED;
    lastItems[0].payload.signedValue = 9;
    // The values of "x" and "y" stay empty; the names alone are enough to tell whether the earlier
    // structure left something behind.
    HostValueMember firstMembers[2]{};
    firstMembers[0].name = "x";
    firstMembers[1].name = "y";
    HostValueMember lastMembers[1]{};
    lastMembers[0].name = "z";
    lastMembers[0].value.tag = BROX_HOST_VALUE_BOOL;
    lastMembers[0].value.payload.boolean = 1;

    struct Row {
        const char* name;
        HostValue first;
        HostValue last;
        const char* expected;  // the value of "k" written as the test's own short form
    };
    Row rows[2]{};
    rows[0].name = "collections";
    rows[0].first.tag = BROX_HOST_VALUE_COLLECTION;
    rows[0].first.payload.collection = {firstItems, 3};
    rows[0].last.tag = BROX_HOST_VALUE_COLLECTION;
    rows[0].last.payload.collection = {lastItems, 1};
    rows[1].name = "structures";
    rows[1].first.tag = BROX_HOST_VALUE_STRUCTURE;
    rows[1].first.payload.structure = {firstMembers, 2};
    rows[1].last.tag = BROX_HOST_VALUE_STRUCTURE;
    rows[1].last.payload.structure = {lastMembers, 1};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HostValueMember members[2]{};
        members[0].name = "k";
        // Copies the record but not what it points to. `first` and `last` go on referring to the
        // arrays above, which have to outlive the loop.
        members[0].value = row.first;
        members[1].name = "k";
        members[1].value = row.last;
        HostValue host{};
        host.tag = BROX_HOST_VALUE_STRUCTURE;
        host.payload.structure = {members, 2};
        BindingProperty value;
        ASSERT_TRUE(FromHostValue(nullptr, value, host, "<value>"));
        const BindingProperty& k = value.FindMember("k");
        // Merging would give 3 in both rows: [9, 2, 3] for the collections, and x, y, z for the
        // structures. A size of 1 means the earlier container was dropped before the last one was
        // filled in.
        ASSERT_EQ(k.Size(), 1u);
        if (row.last.tag == BROX_HOST_VALUE_COLLECTION) {
            EXPECT_EQ(k.ElementAt(0).GetSigned(), 9);
        } else {
            EXPECT_FALSE(k.HasMember("x"));
            EXPECT_TRUE(k.FindMember("z").GetBool());
        }
    }
}

TEST(HostValueConversion, UnknownTagSetsTheResponseErrorAndStopsThere) {
    struct Row {
        const char* name;
        uint32_t tag;
        const char* tagName;
    };
    constexpr Row kRows[] = {
        {"tag 11", 11, ""}, {"tag 12", 12, ""}, {"tag 0xFFFFFFFF", 0xFFFFFFFFu, ""}};
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        HostValue items[3]{};
        items[0].tag = BROX_HOST_VALUE_UNSIGNED;
        items[0].payload.unsignedValue = 7;
        // The bad tag sits between two good ones, so the test can tell apart what was converted
        // before it and what would have come after it.
        items[1].tag = row.tag;
        items[2].tag = BROX_HOST_VALUE_BOOL;
        HostValue host{};
        host.tag = BROX_HOST_VALUE_COLLECTION;
        host.payload.collection.items = items;
        host.payload.collection.count = 3;

        HostResponse response{};
        // The test ends by calling through `response.release`, so the record is prepared with
        // ResetResponse first. Tests that never make that call use a zeroed record as it is.
        ResetResponse(&response);
        BindingProperty value;
        EXPECT_FALSE(FromHostValue(&response, value, host, "<result>"));
        ASSERT_NE(Read(response.error), nullptr);
        EXPECT_EQ(Read(response.errorOwned), 1);
        EXPECT_EQ(std::string(response.error),
                  Format(RemotingMessages::kIncompatibleHostValue, "<result>", row.tagName));
        // The same message again, this time spelled out. The check above follows the shared
        // constant wherever it goes; this one fails when the wording itself changes.
        EXPECT_EQ(std::string(response.error),
                  "Couldn't assign value to '<result>' of type object because the input is of an "
                  "incompatible type ''.");
        // The element before the bad one is already in the collection; nothing after it.
        EXPECT_EQ(value.Kind(), BindingPropertyKind::Collection);
        EXPECT_EQ(value.ElementAt(0).GetUnsigned(), 7u);
        // Index 2 lies past the end, since the walk stopped at index 1, and is expected to read as
        // an empty value. Had the walk gone on, a bool would be here.
        EXPECT_TRUE(value.ElementAt(2).IsEmpty());
        // The message belongs to the response, so it is freed through the response's own function,
        // which must also clear the pointer.
        response.release(&response);
        EXPECT_EQ(Read(response.error), nullptr);
    }
}

// Covers the overload used for argument binding. The bad tag is on the outermost value, so the
// failure comes at the first step of the walk, and the path "count" appears in the message just as
// it was passed in.
TEST(HostValueConversion, ResultFormReportsIntoTheResult) {
    HostValue host{};
    host.tag = 42;
    BindingResult result;
    BindingProperty value;
    EXPECT_FALSE(FromHostValue(result, value, host, "count"));
    EXPECT_FALSE(result.Succeeded());
    EXPECT_STREQ(result.ErrorMessage(),
                 "Couldn't assign value to 'count' of type object because the input is of an "
                 "incompatible type ''.");
}

TEST(HostValueConversion, TagNames) {
    struct Row {
        uint32_t tag;
        const char* name;
    };
    // Covers the whole range 0 to 10 and one tag beyond it. Tag 0 is valid but gets the empty text
    // like an unknown tag, so an empty name does not by itself mean that a tag is unknown.
    constexpr Row kRows[] = {{0, ""},      {1, "bool"},       {2, "signed"},     {3, "unsigned"},
                             {4, "float"}, {5, "string"},     {6, "string"},     {7, "blob"},
                             {8, "blob"},  {9, "collection"}, {10, "structure"}, {11, ""}};
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.tag);
        EXPECT_STREQ(HostValueTagName(row.tag), row.name);
    }
}

TEST(HostValueConversion, EnumValuesGoOutByNameWhenTheRegistryNamesThem) {
    BindingTypeRegistry registry;
    registry.RegisterEnum<Phase>("Phase")
        .AddValue("Idle", Phase::Idle)
        .AddValue("Running", Phase::Running)
        .AddValue("Done", Phase::Done);
    // The dynamic value stores this identity beside the number, and the registry needs it to know
    // which enum's names apply.
    const TypeIdentity* type = StaticType::Identity<Phase>();

    // A null `text` marks the rows that go out as numbers, and the checks below branch on it.
    // Number 1 becomes "Running" with the registry and signed 1 without it; number 9 stays signed
    // 9 even with the registry, because no value was registered for it.
    struct Row {
        const char* name;
        int32_t number;
        bool withRegistry;
        uint32_t tag;
        const char* text;
    };
    constexpr Row kRows[] = {
        {"named", 1, true, BROX_HOST_VALUE_OWNED_STRING, "Running"},
        {"no registry", 1, false, BROX_HOST_VALUE_SIGNED, nullptr},
        {"number without a name", 9, true, BROX_HOST_VALUE_SIGNED, nullptr},
        {"negative number", -3, false, BROX_HOST_VALUE_SIGNED, nullptr},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        BindingProperty value;
        value.SetEnum(row.number, type);
        HostValue host{};
        ToHostValue(&host, value, row.withRegistry ? &registry : nullptr);
        EXPECT_EQ(Read(host.tag), row.tag);
        if (row.text) {
            EXPECT_STREQ(host.payload.text.data, row.text);
            EXPECT_EQ(Read(host.payload.text.length), std::strlen(row.text));
        } else {
            // Widening to 64 bits keeps the sign, so -3 must arrive as -3 and not as a large
            // positive number.
            EXPECT_EQ(Read(host.payload.signedValue), static_cast<int64_t>(row.number));
        }
        ReleaseHostValue(&host);
    }
}

// Every allocation of ToHostValue refused in turn: the refusal escapes as std::bad_alloc, what
// was filled by then is released by ReleaseHostValue, and a run that was not refused converts
// back to the value it was made from.
TEST(HostValueConversion, AllocationFailureAtAnyPointLeavesAReleasableValue) {
    // Case 11 is used because it needs many separate allocations: member arrays, names, a string
    // and a nested collection. Each one is another point where the conversion can be interrupted.
    const BindingProperty value = MakeValue(11);
    struct Converted {
        bool threw = false;
        BindingProperty back;  // the host value read back, when nothing was thrown
    };
    const auto sweep = TestSupport::SweepAllocationFailures(
        [&value](TestSupport::FailureScope& scope) {
            Converted outcome;
            HostValue host{};
            // The scope holds nothing but ToHostValue. Reading back and releasing happen outside
            // it, so a refusal cannot hit them and be mistaken for a failure of the conversion.
            scope([&] {
                try {
                    ToHostValue(&host, value, nullptr);
                } catch (const std::bad_alloc&) {
                    outcome.threw = true;
                }
            });
            if (!outcome.threw) {
                HostResponse response{};
                // EXPECT and not ASSERT, because this lambda returns a value and a fatal assertion
                // can only be used where the function returns void.
                EXPECT_TRUE(FromHostValue(&response, outcome.back, host, "<value>"));
            }
            // Runs whether or not the conversion threw. After a throw the record holds a partly
            // built tree, and this call has to cope with the entries that were never filled.
            ReleaseHostValue(&host);
            EXPECT_EQ(Read(host.tag), 0u);
            return outcome;
        },
        [&value](const Converted& got, const Converted&, const TestSupport::Refusal& refusal) {
            // Checks both directions: a refused allocation must surface as an exception and not be
            // swallowed, and a run without a refusal must not throw.
            EXPECT_EQ(got.threw, refusal.refused);
            if (got.threw) {
                return;
            }
            EXPECT_TRUE(SameValue(got.back, value));
        });
    // The three structures' member arrays and names, the collection's array, the string.
    EXPECT_GE(sweep.refusals, 8u);
}

// ---- values nested deeply -----------------------------------------------------------------

// How a chain of nested values is built: every level a collection of one, a structure of one
// member, or the two in turn.
enum class Nesting { Collections, Structures, Alternating };

// The builder and both checkers ask this function, so they agree on the shape. In the alternating
// form even levels are collections and odd levels structures: level 0 a collection, level 1 a
// structure.
bool StructureAt(Nesting nesting, std::size_t level) {
    return nesting == Nesting::Structures || (nesting == Nesting::Alternating && level % 2 == 1);
}

// A chain `depth` levels deep whose innermost value is the string "leaf"; each structure level
// also holds a scalar member "n" = level, each collection level a second element level.
BindingProperty MakeChain(Nesting nesting, std::size_t depth) {
    BindingProperty root;
    BindingProperty* current = &root;
    for (std::size_t level = 0; level < depth; ++level) {
        if (StructureAt(nesting, level)) {
            // The scalar goes in before the pointer to the next level is taken, and the container
            // gets no further entries afterwards. The loop therefore does not rely on entries
            // staying in place when others are added.
            current->Member("n").SetUnsigned(level);
            current = &current->Member("v");
        } else {
            current->Element(1).SetUnsigned(level);
            current = &current->Element(0);
        }
    }
    // With a depth of 0 the loop does not run and the root itself becomes the string.
    current->SetString("leaf");
    return root;
}

// Walks the host chain level by level: the tags, the scalars beside the chain, the leaf.
void ExpectHostChain(const HostValue& root, Nesting nesting, std::size_t depth) {
    // A failed ASSERT in here ends this helper but not the test that called it, which goes on to
    // its release step. The index 0 for "n" and 1 for "v" rests on members being written in name
    // order.
    const HostValue* current = &root;
    for (std::size_t level = 0; level < depth; ++level) {
        if (StructureAt(nesting, level)) {
            ASSERT_EQ(Read(current->tag), static_cast<uint32_t>(BROX_HOST_VALUE_STRUCTURE))
                << level;
            ASSERT_EQ(Read(current->payload.structure.count), 2u) << level;
            const HostValueMember* members = current->payload.structure.members;
            ASSERT_STREQ(members[0].name, "n");
            ASSERT_EQ(Read(members[0].value.payload.unsignedValue), level);
            ASSERT_STREQ(members[1].name, "v");
            current = &members[1].value;
        } else {
            ASSERT_EQ(Read(current->tag), static_cast<uint32_t>(BROX_HOST_VALUE_COLLECTION))
                << level;
            ASSERT_EQ(Read(current->payload.collection.count), 2u) << level;
            const HostValue* items = current->payload.collection.items;
            // The scalar at each level equals the level number, so a level that was lost, repeated
            // or swapped shows up at once. At level 3 of a chain of collections, items[1] must
            // hold 3.
            ASSERT_EQ(Read(items[1].payload.unsignedValue), level);
            current = &items[0];
        }
    }
    ASSERT_EQ(Read(current->tag), static_cast<uint32_t>(BROX_HOST_VALUE_OWNED_STRING));
    EXPECT_STREQ(current->payload.text.data, "leaf");
}

void ExpectPropertyChain(const BindingProperty& root, Nesting nesting, std::size_t depth) {
    // Mirrors the host-side walk on the value read back. A size of 2 at each level shows that
    // neither the scalar nor the link to the next level was lost or doubled.
    const BindingProperty* current = &root;
    for (std::size_t level = 0; level < depth; ++level) {
        ASSERT_EQ(current->Size(), 2u) << level;
        if (StructureAt(nesting, level)) {
            ASSERT_EQ(current->FindMember("n").GetUnsigned(), level);
            current = &current->FindMember("v");
        } else {
            ASSERT_EQ(current->ElementAt(1).GetUnsigned(), level);
            current = &current->ElementAt(0);
        }
    }
    EXPECT_EQ(current->GetStringView(), "leaf");
}

struct DeepRow {
    const char* name;
    Nesting nesting;
};
constexpr DeepRow kDeepRows[] = {
    {"collections", Nesting::Collections},
    {"structures", Nesting::Structures},
    {"collections and structures in turn", Nesting::Alternating},
};

// 100,000 levels: a walk that recursed per level would need tens of megabytes of stack.
constexpr std::size_t kDeepLevels = 100000;

TEST(HostValueConversion, ValuesNestedDeeplyConvertBothWaysAndReleaseOnASmallStack) {
    // The whole life of the values runs on the small stack: building, both conversions, the
    // checks, the release and the destruction of the dynamic values. A step that recursed once per
    // level would exhaust it.
    ASSERT_TRUE(TestSupport::RunOnSmallStack([] {
        for (const DeepRow& row : kDeepRows) {
            SCOPED_TRACE(row.name);
            const BindingProperty original = MakeChain(row.nesting, kDeepLevels);
            HostValue host{};
            ToHostValue(&host, original, nullptr);
            ExpectHostChain(host, row.nesting, kDeepLevels);
            {
                BindingProperty back;
                HostResponse response{};
                ASSERT_TRUE(FromHostValue(&response, back, host, "<result>"));
                EXPECT_EQ(Read(response.error), nullptr);
                ExpectPropertyChain(back, row.nesting, kDeepLevels);
            }
            ReleaseHostValue(&host);
            EXPECT_EQ(Read(host.tag), 0u);

            // The release frees exactly what the conversion allocated (counted apart from the
            // dynamic value read back above, whose heap keeps its own bookkeeping).
            const Memory::CounterSnapshot before = Memory::ReadCounters();
            // A second conversion of the same value, this time with nothing else between the
            // snapshots.
            ToHostValue(&host, original, nullptr);
            ReleaseHostValue(&host);
            const Memory::CounterSnapshot after = Memory::ReadCounters();
            EXPECT_EQ(after.LiveBlocks(), before.LiveBlocks());
            EXPECT_EQ(after.LiveBytes(), before.LiveBytes());
        }
    }));
}

TEST(HostValueConversion, UnknownTagDeepDownStopsTheWalkThere) {
    // 50,000 collections of one, the innermost holding a tag-11 value and then a signed one,
    // which the walk never reaches.
    constexpr std::size_t kLevels = 50000;
    // Sized once and never grown, so the addresses of later elements stored in earlier ones stay
    // valid. The records live in this vector, which is why no release follows.
    std::vector<HostValue> levels(kLevels);
    HostValue innermost[2]{};
    innermost[0].tag = 11;
    innermost[1].tag = BROX_HOST_VALUE_SIGNED;
    innermost[1].payload.signedValue = 5;
    for (std::size_t level = 0; level < kLevels; ++level) {
        levels[level].tag = BROX_HOST_VALUE_COLLECTION;
        if (level + 1 < kLevels) {
            levels[level].payload.collection = {&levels[level + 1], 1};
        } else {
            levels[level].payload.collection = {innermost, 2};
        }
    }
    ASSERT_TRUE(TestSupport::RunOnSmallStack([&] {
        BindingProperty value;
        BindingResult result;
        EXPECT_FALSE(FromHostValue(result, value, levels[0], "deep"));
        EXPECT_EQ(result.ErrorMessage(),
                  Format(RemotingMessages::kIncompatibleHostValue, "deep", ""));
        const BindingProperty* current = &value;
        // Takes 49,999 steps, from the outermost collection to the innermost one. Each collection
        // passed on the way must hold exactly one element: what was converted before the failure
        // stays in place down to the bad tag.
        for (std::size_t level = 0; level + 1 < kLevels; ++level) {
            ASSERT_EQ(current->Size(), 1u) << level;
            current = &current->ElementAt(0);
        }
        // The innermost collection holds the entry that failed (left empty) and nothing after.
        EXPECT_EQ(current->Kind(), BindingPropertyKind::Collection);
        ASSERT_EQ(current->Size(), 1u);
        EXPECT_TRUE(current->ElementAt(0).IsEmpty());
    }));
}

// A tree both wide and deep: `width` chains of `depth` collections each, under one collection.
BindingProperty MakeForest(std::size_t width, std::size_t depth) {
    // The top value is a collection with one element per chain. Each level below it is a structure
    // with a string "s" and the link "v", and a blob ends the chain, so the release meets names,
    // strings, arrays and blobs at every return from a deep path.
    BindingProperty root;
    for (std::size_t i = 0; i < width; ++i) {
        BindingProperty* current = &root.Element(i);
        for (std::size_t level = 0; level < depth; ++level) {
            current->Member("s").SetString("text");
            current = &current->Member("v");
        }
        current->SetBlob(BindingBlob{1, 2, 3});
    }
    return root;
}

TEST(HostValueConversion, ReleaseWithoutMemoryForItsOwnPathStillFreesEverything) {
    // Releasing keeps the path down to the entry it is at: 64 frames inline, more from the
    // allocator. With every such request refused it must still free everything, on a small
    // stack.
    struct Row {
        const char* name;
        std::size_t width;
        std::size_t depth;  // structures below each element of the top collection
    };
    // Counting the top collection, the paths are 20,001, 151 and 5 entries long. The first two
    // outgrow the 64 inline frames, the second one again for each of its 200 chains; the third
    // fits inside them.
    constexpr Row kRows[] = {
        {"one deep chain", 1, 20000},
        {"many chains deeper than the inline frames", 200, 150},
        {"shallow", 3, 4},
    };
    ASSERT_TRUE(TestSupport::RunOnSmallStack([&] {
        for (const Row& row : kRows) {
            for (const bool refuse : {false, true}) {
                SCOPED_TRACE(std::string(row.name) + (refuse ? ", memory refused" : ""));
                const BindingProperty tree = MakeForest(row.width, row.depth);
                // Taken once the tree exists and before the host value does, so the final
                // comparison covers the conversion and the release together.
                const Memory::CounterSnapshot before = Memory::ReadCounters();
                HostValue host{};
                ToHostValue(&host, tree, nullptr);
                ASSERT_EQ(Read(host.payload.collection.count), row.width);
                if (refuse) {
                    // Created after the conversion, which needs its memory, and limited to this
                    // block, so allocations work again for the checks that follow.
                    Memory::FailingAllocations failing(1, true);
                    ReleaseHostValue(&host);
                    // The path is the top collection and the structures below it.
                    EXPECT_EQ(failing.Failed(), 1 + row.depth > 64);
                } else {
                    ReleaseHostValue(&host);
                }
                EXPECT_EQ(Read(host.tag), 0u);
                const Memory::CounterSnapshot after = Memory::ReadCounters();
                // The balance must hold for the refused run as well: running short of memory may
                // change how the release finds its way, but not what it frees.
                EXPECT_EQ(after.LiveBlocks(), before.LiveBlocks());
                EXPECT_EQ(after.LiveBytes(), before.LiveBytes());
            }
        }
    }));
}

}  // namespace
}  // namespace Brox
