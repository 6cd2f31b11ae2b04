#include "binding/property.h"
#include "binding/binding_result.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <new>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/memory/counting_allocator.h"
#include "testing/allocation_failure_driver.h"
#include "testing/small_stack.h"

namespace Brox {
namespace {

using Kind = BindingPropertyKind;

// An empty tag type. Only the identity that StaticType gives it is used, as the type of the enum
// values in these tests.
struct Colour {};

// A tree with every kind in it.
void BuildSample(BindingProperty& root) {
    root.Member("flag").SetBool(true);
    root.Member("count").SetSigned(-3);
    root.Member("size").SetUnsigned(7);
    root.Member("ratio").SetFloat(0.5);
    root.Member("name").SetString("sample");
    root.Member("empty").SetString("");
    root.Member("bytes").SetBlob(BindingBlob{1, 2, 3});
    root.Member("colour").SetEnum(2, StaticType::Identity<Colour>());
    BindingProperty& list = root.Member("list");
    // The same text as "name", so the tree holds one string entry with two references. The copy
    // tests count on that number.
    list.Element(0).SetString("sample");
    list.Element(1).Member("inner").SetSigned(1);
    // Creates indexes 2 and 3 as empty elements, which gives the list four elements in all.
    list.Element(3);
    // Asking for the member creates it and leaves it empty, so it exists without holding a value.
    root.Member("nothing");
}

// Verifies what BuildSample stores, so the two must change together. The ASSERT lines leave this
// function early when the kind or the list length is wrong, where the later lookups would only add
// noise; the calling test still goes on.
void ExpectSample(const BindingProperty& root) {
    ASSERT_EQ(root.Kind(), Kind::Structure);
    EXPECT_EQ(root.Size(), 10u);
    EXPECT_TRUE(root.FindMember("flag").GetBool());
    EXPECT_EQ(root.FindMember("count").GetSigned(), -3);
    EXPECT_EQ(root.FindMember("size").GetUnsigned(), 7u);
    EXPECT_EQ(root.FindMember("ratio").GetFloat(), 0.5);
    EXPECT_STREQ(root.FindMember("name").GetString(), "sample");
    // Checked by kind, because a stored empty string is a value of kind String and not an empty
    // value.
    EXPECT_EQ(root.FindMember("empty").Kind(), Kind::String);
    EXPECT_EQ(root.FindMember("bytes").GetBlob(), (BindingBlob{1, 2, 3}));
    EXPECT_EQ(root.FindMember("colour").GetEnum(),
              (BindingEnumRecord{2, StaticType::Identity<Colour>()}));
    const BindingProperty& list = root.FindMember("list");
    ASSERT_EQ(list.Size(), 4u);
    EXPECT_STREQ(list.ElementAt(0).GetString(), "sample");
    EXPECT_EQ(list.ElementAt(1).FindMember("inner").GetSigned(), 1);
    // Index 2 was never asked for in BuildSample. It exists because Element(3) fills the gap
    // before it.
    EXPECT_TRUE(list.ElementAt(2).IsEmpty());
    EXPECT_TRUE(list.ElementAt(3).IsEmpty());
    EXPECT_TRUE(root.HasMember("nothing"));
    EXPECT_TRUE(root.FindMember("nothing").IsEmpty());
}

// Every value inside `root`'s tree refers to the root's heap and owns none.
void ExpectTreeValues(const BindingProperty& root) {
    // An explicit stack replaces recursion, so deep trees cost no call stack. The root is pushed
    // but not checked itself, as it is the value that owns the heap.
    std::vector<const BindingProperty*> pending{&root};
    while (!pending.empty()) {
        const BindingProperty* value = pending.back();
        pending.pop_back();
        // Elements() is an empty range for a value that is no collection, and Members() for one
        // that is no structure, so both loops can run without a test of the kind.
        for (const BindingProperty& element : value->Elements()) {
            EXPECT_FALSE(element.OwnsHeap());
            EXPECT_EQ(element.Heap(), root.Heap());
            pending.push_back(&element);
        }
        for (const auto& [name, member] : value->Members()) {
            EXPECT_FALSE(member.OwnsHeap()) << name.Text();
            EXPECT_EQ(member.Heap(), root.Heap());
            pending.push_back(&member);
        }
    }
}

// The collections and blobs of a tree: what its heap must count as owners of general memory.
std::size_t CountGeneralOwners(const BindingProperty& root) {
    std::size_t owners = 0;
    std::vector<const BindingProperty*> pending{&root};
    while (!pending.empty()) {
        const BindingProperty* value = pending.back();
        pending.pop_back();
        // Structures add nothing here. The sample tree gives 2: the collection "list" and the blob
        // "bytes".
        owners += value->Kind() == Kind::Collection || value->Kind() == Kind::Blob ? 1 : 0;
        for (const BindingProperty& element : value->Elements()) {
            pending.push_back(&element);
        }
        for (const auto& [name, member] : value->Members()) {
            pending.push_back(&member);
        }
    }
    return owners;
}

// Warms the process-wide page source and the allocator up, then reports the counters.
Memory::CounterSnapshot SettledCounters() {
    {
        // The inner scope destroys the tree before the counters are read, so the snapshot contains
        // only what the process keeps afterwards.
        BindingProperty warm;
        BuildSample(warm);
        for (int i = 0; i < 3000; ++i) {
            // Each round adds an element that is a structure with a name of its own, so the heap
            // needs far more cells and strings than the sample alone.
            warm.Member("x").Element(static_cast<std::size_t>(i)).Member(std::to_string(i));
        }
    }
    return Memory::ReadCounters();
}

// Pins the number and the name of each kind. Numbers past the last kind, here 10 and 255, must
// give an empty text and not a null pointer, which EXPECT_STREQ would tell apart.
TEST(BindingPropertyKind, Names) {
    struct Row {
        std::uint8_t kind;
        const char* name;
    };
    static constexpr Row kRows[] = {
        {0, "empty"}, {1, "bool"}, {2, "signed"},     {3, "unsigned"},  {4, "float"}, {5, "string"},
        {6, "blob"},  {7, "enum"}, {8, "collection"}, {9, "structure"}, {10, ""},     {255, ""},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.kind);
        EXPECT_STREQ(BindingPropertyKindName(static_cast<Kind>(row.kind)), row.name);
    }
}

// A root reports that it owns its heap even while the heap pointer is null, because the heap is
// made only when a value first needs one. OwnsHeap() therefore says nothing about whether Heap()
// may be dereferenced.
TEST(BindingProperty, NewValueIsAnEmptyRootWithoutHeap) {
    const BindingProperty value;
    EXPECT_TRUE(value.IsEmpty());
    EXPECT_EQ(value.Kind(), Kind::Empty);
    EXPECT_STREQ(value.KindName(), "empty");
    EXPECT_TRUE(value.OwnsHeap());
    EXPECT_EQ(value.Heap(), nullptr);
    EXPECT_EQ(value.Size(), 0u);
#if defined(__i386__)
    // The size is pinned for 32-bit x86 only; other targets compile without this check.
    EXPECT_EQ(sizeof(BindingProperty), 16u);
#endif
}

// Runs each setter on a value that already holds a structure, then calls the getters of all seven
// kinds. The getter of the stored kind must return the stored value and the others the fallback
// they were given, with no conversion even between signed and unsigned.
TEST(BindingProperty, SettersStoreExactlyOneKindAndGettersNeverConvert) {
    const TypeIdentity* colour = StaticType::Identity<Colour>();
    const BindingBlob blob{9, 8};
    struct Row {
        // Doubles as the expected KindName(), so a label cannot be reworded freely.
        const char* label;
        std::function<void(BindingProperty&)> set;
        Kind kind;
    };
    const Row rows[] = {
        {"bool", [](BindingProperty& v) { v.SetBool(true); }, Kind::Bool},
        {"signed", [](BindingProperty& v) { v.SetSigned(-5); }, Kind::Signed},
        {"unsigned", [](BindingProperty& v) { v.SetUnsigned(5); }, Kind::Unsigned},
        {"float", [](BindingProperty& v) { v.SetFloat(2.5); }, Kind::Float},
        {"string", [](BindingProperty& v) { v.SetString("text"); }, Kind::String},
        {"blob", [&](BindingProperty& v) { v.SetBlob(blob); }, Kind::Blob},
        {"enum", [&](BindingProperty& v) { v.SetEnum(4, colour); }, Kind::Enum},
    };
    // The fallbacks differ from what the rows store, so a getter that answered for the wrong kind,
    // or gave the fallback for the right one, would show.
    const BindingEnumRecord fallbackEnum{77, nullptr};
    const BindingBlob fallbackBlob{42};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        BindingProperty value;
        value.Member("previous").SetString("gone");  // setters replace whatever was there
        row.set(value);
        EXPECT_EQ(value.Kind(), row.kind);
        EXPECT_STREQ(value.KindName(), row.label);
        // The stored value is true and the fallback false, so true can come back for the bool row
        // alone.
        EXPECT_EQ(value.GetBool(false), row.kind == Kind::Bool);
        EXPECT_EQ(value.GetSigned(99), row.kind == Kind::Signed ? -5 : 99);
        EXPECT_EQ(value.GetUnsigned(99), row.kind == Kind::Unsigned ? 5u : 99u);
        EXPECT_EQ(value.GetFloat(9.5), row.kind == Kind::Float ? 2.5 : 9.5);
        EXPECT_STREQ(value.GetString("fallback"), row.kind == Kind::String ? "text" : "fallback");
        EXPECT_EQ(value.GetStringView("fallback"), row.kind == Kind::String ? "text" : "fallback");
        EXPECT_EQ(value.GetStringEntry() != nullptr, row.kind == Kind::String);
        EXPECT_EQ(value.GetBlob(fallbackBlob), row.kind == Kind::Blob ? blob : fallbackBlob);
        const BindingEnumRecord expectedEnum =
            row.kind == Kind::Enum ? BindingEnumRecord{4, colour} : fallbackEnum;
        EXPECT_EQ(value.GetEnum(fallbackEnum), expectedEnum);
        // The heap exists in each row because the "previous" member needed it. A count of 0 shows
        // that both "previous" and "gone" were released; the string row is left with "text" alone.
        EXPECT_EQ(value.Heap()->StringCount(), row.kind == Kind::String ? 1u : 0u);
    }
}

// Checks the widening to 64 bits. An int32 of -1 stays -1, while the uint32 0xFFFFFFFF becomes
// 4294967295. A float keeps its own rounding, so 0.1f equals the double made from 0.1f and not the
// double 0.1.
TEST(BindingProperty, NarrowInputsWidenAsTheirSignednessSays) {
    BindingProperty value;
    value.SetSigned(std::int32_t{-1});
    EXPECT_EQ(value.GetSigned(), -1);
    value.SetUnsigned(std::uint32_t{0xFFFFFFFFu});
    EXPECT_EQ(value.GetUnsigned(), 0xFFFFFFFFull);
    value.SetFloat(0.1f);
    EXPECT_EQ(value.GetFloat(), static_cast<double>(0.1f));
    value.SetSigned(std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(value.GetSigned(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(value.Heap(), nullptr);  // scalars need no heap
}

// Follows string entries by address and reference count. Empty texts use the entry from
// BindingStringEntry::Empty() and need no heap, equal texts in one tree use one counted entry, and
// a new text may point into the entry it replaces.
TEST(BindingProperty, StringsAreInternedNulTerminatedAndTheEmptyOneNeedsNoHeap) {
    BindingProperty empty;
    empty.SetString("");
    EXPECT_EQ(empty.Kind(), Kind::String);
    EXPECT_EQ(empty.Heap(), nullptr);
    EXPECT_EQ(empty.GetStringEntry(), BindingStringEntry::Empty());
    // A null char pointer is accepted like an empty text: there is still no heap and the size is
    // 0.
    empty.SetString(static_cast<const char*>(nullptr));
    EXPECT_EQ(empty.Heap(), nullptr);
    EXPECT_EQ(empty.Size(), 0u);

    BindingProperty root;
    // The view is 7 bytes long with a NUL at index 3. Storage stops there, so the size is 3 and
    // "def" is dropped.
    root.SetString(std::string_view("abc\0def", 7));
    EXPECT_STREQ(root.GetString(), "abc");
    EXPECT_EQ(root.Size(), 3u);
    ASSERT_NE(root.Heap(), nullptr);

    // Equal texts in one tree share one entry.
    root.Element(0).SetString("same");
    root.Element(1).SetString(std::string("same"));
    // A member name uses the same entry as a value with that text, so the count reaches 3: two
    // values and one name.
    root.Element(2).Member("same");
    EXPECT_EQ(root.ElementAt(0).GetStringEntry(), root.ElementAt(1).GetStringEntry());
    EXPECT_EQ(root.ElementAt(0).GetStringEntry()->references, 3u);
    EXPECT_EQ(root.Heap()->StringCount(), 1u);  // "abc" went with the collection
    root.Element(0).Clear();
    // The remaining users are element 1 and the member name in element 2.
    EXPECT_EQ(root.ElementAt(1).GetStringEntry()->references, 2u);

    // A value may be set from its own text.
    BindingProperty& own = root.Element(1);
    own.SetString(own.GetString());
    EXPECT_STREQ(own.GetString(), "same");
    // This value is the only user of the new entry, so the text would go as soon as the value let
    // go of it. The setter has to secure the new text before it releases the old entry. With
    // "same" above, the member name in element 2 would have kept the text alive and hidden a wrong
    // order.
    root.Element(1).SetString("unique text");
    BindingProperty& alone = root.Element(1);
    alone.SetString(alone.GetStringView().substr(0, 6));
    EXPECT_STREQ(alone.GetString(), "unique");
}

// Size() counts what a kind holds: 0 for empty, 1 for a scalar or enum whatever its value,
// characters for a string, bytes for a blob, and direct children for a container. Element(6)
// creates indexes 0 to 6, hence 7.
TEST(BindingProperty, SizeOfEveryKind) {
    struct Row {
        const char* label;
        std::function<void(BindingProperty&)> set;
        std::size_t size;
    };
    const Row rows[] = {
        {"empty", [](BindingProperty&) {}, 0},
        {"bool", [](BindingProperty& v) { v.SetBool(false); }, 1},
        {"signed", [](BindingProperty& v) { v.SetSigned(0); }, 1},
        {"unsigned", [](BindingProperty& v) { v.SetUnsigned(0); }, 1},
        {"float", [](BindingProperty& v) { v.SetFloat(0); }, 1},
        {"enum", [](BindingProperty& v) { v.SetEnum({}); }, 1},
        {"three-letter string", [](BindingProperty& v) { v.SetString("abc"); }, 3},
        {"blob", [](BindingProperty& v) { v.SetBlob(BindingBlob(5)); }, 5},
        {"collection", [](BindingProperty& v) { v.Element(6); }, 7},
        {"structure",
         [](BindingProperty& v) {
             v.Member("a");
             v.Member("b");
         },
         2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        BindingProperty value;
        row.set(value);
        EXPECT_EQ(value.Size(), row.size);
    }
}

// The two questions are not opposites for strings: "yes", "0" and "TRUE" are neither true nor
// default. In the rows of the other kinds exactly one of the two holds. Blobs and containers go by
// their size and not their contents, so a single zero byte or a single empty element already
// counts as true.
TEST(BindingProperty, IsTrueAndIsDefault) {
    struct Row {
        const char* label;
        std::function<void(BindingProperty&)> set;
        bool isTrue;
        bool isDefault;
    };
    // NaN compares unequal to 0, so it is true and not default, whereas -0.0 compares equal to 0
    // and is default.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Row rows[] = {
        {"empty", [](BindingProperty&) {}, false, true},
        {"false", [](BindingProperty& v) { v.SetBool(false); }, false, true},
        {"true", [](BindingProperty& v) { v.SetBool(true); }, true, false},
        {"signed 0", [](BindingProperty& v) { v.SetSigned(0); }, false, true},
        {"signed -1", [](BindingProperty& v) { v.SetSigned(-1); }, true, false},
        {"unsigned 0", [](BindingProperty& v) { v.SetUnsigned(0); }, false, true},
        {"unsigned 2", [](BindingProperty& v) { v.SetUnsigned(2); }, true, false},
        {"0.0", [](BindingProperty& v) { v.SetFloat(0.0); }, false, true},
        {"-0.0", [](BindingProperty& v) { v.SetFloat(-0.0); }, false, true},
        {"NaN", [&](BindingProperty& v) { v.SetFloat(nan); }, true, false},
        {"0.25", [](BindingProperty& v) { v.SetFloat(0.25); }, true, false},
        {"string true", [](BindingProperty& v) { v.SetString("true"); }, true, false},
        {"string 1", [](BindingProperty& v) { v.SetString("1"); }, true, false},
        {"string TRUE", [](BindingProperty& v) { v.SetString("TRUE"); }, false, false},
        {"string yes", [](BindingProperty& v) { v.SetString("yes"); }, false, false},
        {"string 0", [](BindingProperty& v) { v.SetString("0"); }, false, false},
        {"string true with blank", [](BindingProperty& v) { v.SetString("true "); }, false, false},
        {"empty string", [](BindingProperty& v) { v.SetString(""); }, false, true},
        {"empty blob", [](BindingProperty& v) { v.SetBlob(BindingBlob{}); }, false, true},
        {"blob", [](BindingProperty& v) { v.SetBlob(BindingBlob{0}); }, true, false},
        {"enum 0", [](BindingProperty& v) { v.SetEnum(0, nullptr); }, false, true},
        {"enum 3", [](BindingProperty& v) { v.SetEnum(3, nullptr); }, true, false},
        {"empty collection", [](BindingProperty& v) { v.MakeCollection(); }, false, true},
        {"collection of one empty", [](BindingProperty& v) { v.Element(0); }, true, false},
        {"empty structure", [](BindingProperty& v) { v.MakeStructure(); }, false, true},
        {"structure with a member", [](BindingProperty& v) { v.Member("a"); }, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        BindingProperty value;
        row.set(value);
        EXPECT_EQ(value.IsTrue(), row.isTrue);
        EXPECT_EQ(value.IsDefault(), row.isDefault);
    }
}

// Element(5) on a string drops the text, turns the root into a collection and creates indexes 0 to
// 5, so the size is 6. The next AppendElement() then lands at index 6.
TEST(BindingProperty, ElementCreatesTheCollectionAndEveryElementUpToTheIndex) {
    BindingProperty root;
    root.SetString("replaced");
    BindingProperty& sixth = root.Element(5);
    EXPECT_EQ(root.Kind(), Kind::Collection);
    EXPECT_EQ(root.Size(), 6u);
    EXPECT_EQ(&sixth, &root.Elements()[5]);
    for (const BindingProperty& element : root.Elements()) {
        EXPECT_TRUE(element.IsEmpty());
        EXPECT_FALSE(element.OwnsHeap());
        EXPECT_EQ(element.Heap(), root.Heap());
    }
    EXPECT_EQ(&root.Element(2), &root.Elements()[2]);  // existing index: nothing appended
    EXPECT_EQ(root.Size(), 6u);
    BindingProperty& appended = root.AppendElement();
    EXPECT_EQ(root.Size(), 7u);
    EXPECT_EQ(&appended, &root.Elements()[6]);
    EXPECT_EQ(root.Heap()->StringCount(), 0u);  // the replaced string is gone

    // MakeCollection keeps a collection; ElementAt past the end is the shared empty value.
    root.Element(0).SetSigned(1);
    root.MakeCollection();
    EXPECT_EQ(root.ElementAt(0).GetSigned(), 1);
    // The size is 7, so 7 is the first index past the end. Reading there leaves the collection as
    // it is, whereas Element(7) would extend it.
    EXPECT_EQ(&root.ElementAt(7), &BindingProperty::SharedEmpty());
}

TEST(BindingProperty, ReserveKeepsElementsInPlaceAndRefusesTooManyElements) {
    BindingProperty root;
    root.Reserve(10);  // not a collection: nothing happens
    EXPECT_TRUE(root.IsEmpty());
    root.MakeCollection();
    root.Reserve(100);
    // With room for 100 elements reserved, the appends below must leave the array where it is. The
    // pointer to element 0 therefore stays good, which the address comparison after the loop
    // confirms.
    BindingProperty* first = &root.Element(0);
    first->SetSigned(0);
    for (std::size_t i = 1; i < 100; ++i) {
        root.AppendElement().SetSigned(static_cast<std::int64_t>(i));
    }
    EXPECT_EQ(&root.Elements()[0], first);
    for (std::size_t i = 0; i < 100; ++i) {
        EXPECT_EQ(root.ElementAt(i).GetSigned(), static_cast<std::int64_t>(i));
    }
    // kMaxElements is the largest permitted count, so as an index it is already one too far. Both
    // calls throw and leave the 100 elements in place.
    EXPECT_THROW(root.Reserve(BindingProperty::kMaxElements + 1), std::length_error);
    EXPECT_THROW(root.Element(BindingProperty::kMaxElements), std::length_error);
    EXPECT_EQ(root.Size(), 100u);
}

// Member() creates what it does not find and replaces any other kind, while FindMember() and
// ElementAt() leave the value alone and answer a miss with one shared object. Comparing addresses
// tells that shared object from a real member that happens to be empty.
TEST(BindingProperty, MemberReplacesOtherKindsAndLookupsMissReturnTheSharedEmptyValue) {
    BindingProperty root;
    root.SetSigned(7);
    BindingProperty& a = root.Member("a");
    EXPECT_EQ(root.Kind(), Kind::Structure);
    EXPECT_EQ(root.Size(), 1u);
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_FALSE(a.OwnsHeap());
    EXPECT_EQ(&root.Member("a"), &a);
    EXPECT_EQ(&root.FindMember("a"), &a);
    EXPECT_EQ(&root.FindMember(std::string("a")), &a);

    const BindingProperty& shared = BindingProperty::SharedEmpty();
    EXPECT_EQ(&root.FindMember("b"), &shared);
    // The wrong kind is treated as a miss: an index into a structure and a name in a collection
    // both give the shared empty value.
    EXPECT_EQ(&root.ElementAt(0), &shared);
    BindingProperty collection;
    collection.Element(0);
    EXPECT_EQ(&collection.FindMember("a"), &shared);
    EXPECT_FALSE(collection.HasMember("a"));
    // None of the misses above may have written to the shared value, since each later miss would
    // see the change.
    EXPECT_TRUE(shared.IsEmpty());
    EXPECT_EQ(shared.Heap(), nullptr);

    // A value becomes a structure keyed by its own text.
    BindingProperty key;
    key.SetString("k");
    // The name points into the string that this very value holds, and becoming a structure
    // releases that string. The name has to take its reference first. The count of 1 below shows
    // that the text lives on as a member name only.
    key.Member(key.GetString()).SetBool(true);
    EXPECT_TRUE(key.FindMember("k").GetBool());
    EXPECT_EQ(key.Heap()->StringCount(), 1u);
    // Names stop at their first NUL; the empty name is a name like any other.
    key.Member(std::string_view("k\0z", 3)).SetBool(false);
    // The three bytes are cut to "k", which is already there, so no second member appears.
    EXPECT_EQ(key.Size(), 1u);
    key.Member("").SetSigned(5);
    EXPECT_EQ(key.FindMember("").GetSigned(), 5);
    EXPECT_EQ(key.Size(), 2u);
}

// Each row pairs an insertion order with the order in which Members() must walk. Plain char may be
// signed, which would put 0xC3 before 'z'; the third row catches such a comparison.
TEST(BindingProperty, MembersAreOrderedByUnsignedBytes) {
    struct Row {
        std::vector<std::string> inserted;
        std::vector<std::string> ordered;
    };
    const Row rows[] = {
        {{"b", "a", "B"}, {"B", "a", "b"}},                      // upper case sorts first
        {{"ab", "a", "abc", ""}, {"", "a", "ab", "abc"}},        // a name before its extensions
        {{"\xC3\xA9", "\x7F", "z"}, {"z", "\x7F", "\xC3\xA9"}},  // bytes above 0x7F last
        {{"b", "a", "b"}, {"a", "b"}},                           // names are unique
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.ordered.front() + "...");
        BindingProperty root;
        for (const std::string& name : row.inserted) {
            root.Member(name);
        }
        std::vector<std::string> seen;
        for (const auto& [name, value] : root.Members()) {
            seen.emplace_back(name.View());
            EXPECT_TRUE(value.IsEmpty());
        }
        EXPECT_EQ(seen, row.ordered);
        // The size that the range reports must agree with the number of members walked, also where
        // a name was inserted twice.
        EXPECT_EQ(root.Members().size(), row.ordered.size());
    }
}

// The name comparison works eight bytes at a time; it must agree with unsigned byte order (what
// std::string_view::compare gives) for texts of every length, with differences before, inside
// and after the first words, bytes above 0x7F, and one text beginning the other.
TEST(BindingMemberOrder, AgreesWithUnsignedByteOrder) {
    // Few characters make equal positions frequent, so long shared prefixes come up often. 0x7F
    // and 0x80 lie on the two sides of the sign bit, where signed and unsigned order part.
    const char alphabet[] = {'a', 'b', '\x7F', '\x80', '\xFF', '0'};
    std::mt19937 random(5);
    // Only the sign of a compare result has a meaning, so results are reduced to -1, 0 or 1 before
    // they are compared. For example, 37 gives 1 - 0 = 1.
    const auto sign = [](int value) { return (value > 0) - (value < 0); };
    for (int i = 0; i < 20000; ++i) {
        // Lengths run from 0 to 19, which covers texts shorter than one eight-byte word as well as
        // two full words with up to three bytes left over.
        std::string a(random() % 20, 'a');
        for (char& c : a) {
            c = alphabet[random() % sizeof alphabet];
        }
        // b: a copy of a, cut, extended, or changed from one position on (so that the bytes
        // after the first difference differ too).
        std::string b = a;
        switch (random() % 3) {
            case 0:
                // The new length is between 0 and a.size(), so b may also come out empty or equal
                // to a. The + 1 also keeps the modulo from dividing by zero when a is empty.
                b.resize(random() % (a.size() + 1));
                break;
            case 1:
                b += alphabet[random() % sizeof alphabet];
                break;
            default:
                // An empty b would make the modulo divide by zero, so the start is 0 then and the
                // loop body does not run. A redrawn character may equal the old one, so the first
                // difference can lie after `at`.
                for (std::size_t at = b.empty() ? 0 : random() % b.size(); at < b.size(); ++at) {
                    b[at] = alphabet[random() % sizeof alphabet];
                }
                break;
        }
        ASSERT_EQ(sign(internal::CompareNames(a, b)), sign(std::string_view(a).compare(b)))
            << "'" << a << "' '" << b << "'";
        // Swapping the arguments must turn the sign round, so both directions are held against the
        // reference.
        ASSERT_EQ(sign(internal::CompareNames(b, a)), sign(std::string_view(b).compare(a)));
    }
}

// Member() finds or inserts in one step, trying the end of the structure first: names in
// ascending order, descending order, a shuffled order and with repeats must all give one member
// per name, the same value every time a name comes back, and unsigned byte order (first bytes
// above 0x7F included, and names that differ only after a shared prefix).
TEST(BindingProperty, MemberInsertionInAnyOrderKeepsOneMemberPerNameInByteOrder) {
    std::vector<std::string> names = {"",     "a",    "ab",       "abc",   "b",     "B",     "\x7F",
                                      "\x80", "\xFF", "\xFF\x01", "a\xFF", "item9", "item10"};
    for (int i = 0; i < 60; ++i) {
        // 7 and 60 have no common factor, so i * 7 % 60 takes each number from 0 to 59 once but
        // out of order: 0, 7, 14, up to 56, then 3.
        names.push_back("name" + std::to_string(i * 7 % 60));
    }
    std::vector<std::string> ascending = names;
    std::sort(ascending.begin(), ascending.end());
    // std::unique drops only repeats that are next to each other, so it has to come after the
    // sort.
    ascending.erase(std::unique(ascending.begin(), ascending.end()), ascending.end());
    std::vector<std::string> descending(ascending.rbegin(), ascending.rend());
    std::vector<std::string> shuffled = ascending;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(11));
    // For the names x and y this gives x x x y y x, so a repeated name is met both at the end of
    // the structure and at its beginning.
    std::vector<std::string> repeated;
    for (const std::string& name : ascending) {
        repeated.push_back(name);
        repeated.push_back(name);               // the last member again
        repeated.push_back(ascending.front());  // an earlier one again
    }
    const std::pair<const char*, const std::vector<std::string>*> orders[] = {
        {"ascending", &ascending},
        {"descending", &descending},
        {"shuffled", &shuffled},
        {"repeated", &repeated},
    };
    for (const auto& [label, order] : orders) {
        SCOPED_TRACE(label);
        BindingProperty root;
        // Remembers where each value was when its name first came up. Repeated names and the final
        // lookups must give the same address, so rebalancing may relink members but must not move
        // them.
        std::map<std::string, BindingProperty*> seen;
        for (const std::string& name : *order) {
            BindingProperty& member = root.Member(name);
            const auto [found, inserted] = seen.emplace(name, &member);
            if (inserted) {
                ASSERT_TRUE(member.IsEmpty()) << name;
                member.SetSigned(static_cast<std::int64_t>(seen.size()));
            } else {
                ASSERT_EQ(&member, found->second) << name;
            }
        }
        std::vector<std::string> walked;
        for (const auto& [name, value] : root.Members()) {
            walked.emplace_back(name.View());
            EXPECT_EQ(&value, seen.at(walked.back()));
        }
        EXPECT_EQ(walked, ascending);  // std::string orders by unsigned bytes too
        EXPECT_EQ(root.Size(), ascending.size());
        for (const std::string& name : ascending) {
            EXPECT_EQ(&root.FindMember(name), seen.at(name)) << name;
        }
    }
}

// Checks the red-black tree behind a structure's members against the names it should hold:
// order, parent links, the head's first and last links, no red node with a red child, the same
// number of black nodes on every path, a black root, and walking back from the end.
void ExpectBalancedMembers(const BindingProperty& structure, const std::set<std::string>& names) {
    const BindingConstMemberRange members = structure.Members();
    ASSERT_EQ(members.size(), names.size());
    std::vector<std::string> forward;
    for (const auto& [name, value] : members) {
        forward.emplace_back(name.View());
    }
    ASSERT_EQ(forward, std::vector<std::string>(names.begin(), names.end()));
    std::vector<std::string> backward;
    // The position is stepped back before it is read, because the end holds no member.
    for (auto at = members.end(); at != members.begin();) {
        --at;
        backward.emplace_back(at->first.View());
    }
    ASSERT_EQ(backward, std::vector<std::string>(names.rbegin(), names.rend()));
    // Without members there is no root to inspect; it is enough that the first position and the
    // end coincide.
    if (names.empty()) {
        EXPECT_EQ(members.begin(), members.end());
        return;
    }
    // The node of the end position is the head. It is marked by endMarker, its parent link leads
    // to the root, and its left and right links lead to the first and the last member.
    const internal::MemberLinks* head = members.end().Node();
    ASSERT_EQ(head->endMarker, 1);
    const internal::MemberLinks* root = head->parent;
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->parent, head);
    EXPECT_EQ(root->black, 1);
    EXPECT_EQ(head->left, members.begin().Node());
    EXPECT_EQ(head->right, std::prev(members.end()).Node());
    // Depth-first over (node, blacks above it); every path ends with the same black count.
    int pathBlacks = -1;
    std::vector<std::pair<const internal::MemberLinks*, int>> pending{{root, 0}};
    while (!pending.empty()) {
        const auto [node, above] = pending.back();
        pending.pop_back();
        ASSERT_EQ(node->endMarker, 0);
        // `black` is 1 or 0, so adding it counts the black nodes. A black root with two red leaves
        // gives 1 on each of its four paths.
        const int blacks = above + node->black;
        for (const internal::MemberLinks* child : {node->left, node->right}) {
            // A missing child ends a path, also at a node that has a child on its other side.
            if (child == nullptr) {
                if (pathBlacks < 0) {
                    pathBlacks = blacks;
                }
                ASSERT_EQ(blacks, pathBlacks);
                continue;
            }
            ASSERT_EQ(child->parent, node);
            // Together with the equal black counts this bounds the depth: the longest path can be
            // at most twice as long as the shortest, which keeps lookups logarithmic.
            ASSERT_FALSE(node->black == 0 && child->black == 0) << "red node with a red child";
            pending.emplace_back(child, blacks);
        }
    }
}

// Insertions (in every order) rebalance as they go; removals rebuild the tree of the other
// members. After every change the tree must be a valid red-black tree holding exactly the
// model's names, with each remaining member's value where it was.
TEST(BindingProperty, MemberTreeStaysBalancedUnderInsertionAndRemoval) {
    std::mt19937 random(3);
    // Insertions only, in three orders (removals rebuild the tree, which would hide a fault).
    std::vector<std::string> pool;
    for (int i = 0; i < 200; ++i) {
        // Starting at 1000 keeps the numbers at four digits, so byte order and numeric order agree
        // from "p1000" to "p1199".
        pool.push_back("p" + std::to_string(1000 + i));
    }
    std::vector<std::string> descending(pool.rbegin(), pool.rend());
    std::vector<std::string> shuffled = pool;
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    for (const std::vector<std::string>* order : {&pool, &descending, &shuffled}) {
        BindingProperty structure;
        std::set<std::string> names;
        for (const std::string& name : *order) {
            structure.Member(name);
            names.insert(name);
            // ExpectBalancedMembers stops itself with ASSERT, which does not stop the test. This
            // wrapper does, so the first bad insertion is the one reported.
            ASSERT_NO_FATAL_FAILURE(ExpectBalancedMembers(structure, names)) << name;
        }
    }
    // Insertions and removals mixed.
    BindingProperty root;
    // The first step may be a removal, so the root is made a structure before it has any member.
    root.MakeStructure();
    std::set<std::string> model;
    for (int step = 0; step < 3000; ++step) {
        // Only 300 names are drawn over 3000 steps, so additions often meet a name that is there
        // and removals one that is not. About one step in three is a removal.
        const std::string name = "n" + std::to_string(random() % 300);
        if (random() % 3 == 0) {
            // The model's erase returns how many names it removed, so RemoveMember must return
            // true exactly when the name was present.
            EXPECT_EQ(root.RemoveMember(name), model.erase(name) == 1) << name;
        } else {
            BindingProperty& value = root.Member(name);
            if (model.insert(name).second) {
                // The text is set only when the name is new. A repeated Member() must hand back
                // the old value with its text intact, which the loop after the steps checks.
                value.SetString(name);
            }
        }
        ASSERT_NO_FATAL_FAILURE(ExpectBalancedMembers(root, model)) << "step " << step;
    }
    for (const std::string& name : model) {
        ASSERT_STREQ(root.FindMember(name).GetString(), name.c_str());
    }
    // Removing from trees of every size up to 70 (full trees included) and at every position.
    for (std::size_t size = 1; size <= 70; ++size) {
        // The step is size / 7 + 1, so trees of up to six members are tried at each position and
        // larger ones at no more than seven. Size 70 steps by 11 and removes 0, 11, 22 and so on
        // up to 66.
        for (std::size_t victim = 0; victim < size; victim += size / 7 + 1) {
            SCOPED_TRACE(std::to_string(size) + " members, removing " + std::to_string(victim));
            BindingProperty structure;
            std::set<std::string> names;
            for (std::size_t i = 0; i < size; ++i) {
                names.insert("m" + std::to_string(1000 + i));
                structure.Member("m" + std::to_string(1000 + i)).SetSigned(static_cast<int>(i));
            }
            ASSERT_TRUE(structure.RemoveMember("m" + std::to_string(1000 + victim)));
            names.erase("m" + std::to_string(1000 + victim));
            ASSERT_NO_FATAL_FAILURE(ExpectBalancedMembers(structure, names));
            for (std::size_t i = 0; i < size; ++i) {
                // -1 is the fallback and never a stored number, so it marks the removed name,
                // while each remaining member must still have the number it got before the
                // removal.
                EXPECT_EQ(structure.FindMember("m" + std::to_string(1000 + i)).GetSigned(-1),
                          i == victim ? -1 : static_cast<std::int64_t>(i));
            }
        }
    }
}

// The four entries are "keep", "value", "drop" and "deep", as "value" is shared by two values.
// Removing "drop" releases its whole subtree, which brings the count on "value" down to 1. A
// second removal finds nothing and returns false.
TEST(BindingProperty, RemoveMemberReleasesItsNameAndValue) {
    BindingProperty root;
    root.Member("keep").SetString("value");
    root.Member("drop").Member("deep").SetString("value");
    EXPECT_EQ(root.Heap()->StringCount(), 4u);
    EXPECT_TRUE(root.RemoveMember("drop"));
    EXPECT_FALSE(root.RemoveMember("drop"));
    EXPECT_EQ(root.Size(), 1u);
    EXPECT_EQ(root.Heap()->StringCount(), 2u);  // "keep" and "value"
    EXPECT_EQ(root.FindMember("keep").GetStringEntry()->references, 1u);
}

// Clear() gives up the contents but not the heap object, so heap pointers taken earlier stay good.
// Cells, strings and pages must all be back at 0 by then, not only when the root is destroyed.
TEST(BindingProperty, ClearKeepsTheHeapAndReleasesEveryCell) {
    BindingProperty root;
    BuildSample(root);
    BindingPropertyHeap* heap = root.Heap();
    EXPECT_GT(heap->CellsInUse(), 0u);
    root.Clear();
    EXPECT_TRUE(root.IsEmpty());
    EXPECT_EQ(root.Heap(), heap);
    EXPECT_TRUE(root.OwnsHeap());
    EXPECT_EQ(heap->CellsInUse(), 0u);
    EXPECT_EQ(heap->StringCount(), 0u);
    EXPECT_EQ(heap->PagesHeld(), 0u);
}

// A heap can supply its first cells without taking a page. This mixed tree has cells in use while
// PagesHeld() stays 0, so a change to the size or number of cells per value may show here first.
TEST(BindingProperty, SmallTreeNeedsNoPage) {
    BindingProperty root;
    root.Element(0).SetEnum(1, nullptr);
    root.Element(1).SetEnum(2, nullptr);
    root.Element(2).SetString("text");
    root.Element(3).SetBlob(BindingBlob{1, 2});
    root.Element(4).Element(0).SetEnum(3, nullptr);
    root.Element(5).Member("a").SetSigned(4);
    EXPECT_GT(root.Heap()->CellsInUse(), 0u);
    EXPECT_EQ(root.Heap()->PagesHeld(), 0u);
}

// Telling a copy from a takeover needs the data pointers, since the bytes are equal in both cases.
// An lvalue is copied, and a moved vector hands over its buffer.
TEST(BindingProperty, BlobCopiesOrTakesOverBytes) {
    BindingProperty root;
    BindingBlob bytes{1, 2, 3, 4};
    root.SetBlob(bytes);
    EXPECT_EQ(root.GetBlob(), bytes);
    EXPECT_NE(root.GetBlob().data(), bytes.data());
    // Noted before the move. Finding the same address in the value afterwards shows that no byte
    // was copied.
    const std::uint8_t* storage = bytes.data();
    root.SetBlob(std::move(bytes));
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(root.GetBlob().data(), storage);
    const std::uint8_t raw[] = {7, 8};
    root.SetBlob(raw, sizeof raw);
    EXPECT_EQ(root.GetBlob(), (BindingBlob{7, 8}));
    // A null pointer with length 0 gives an empty blob and not an empty value, so the kind stays
    // Blob.
    root.SetBlob(nullptr, 0);
    EXPECT_TRUE(root.GetBlob().empty());
    EXPECT_EQ(root.Kind(), Kind::Blob);
}

// Covers the three places a copy can go: a new root, a value inside another tree, and a value
// inside the same tree. String entries belong to a heap, so they are shared only in the last case.
TEST(BindingProperty, CopyIsDeepIntoTheDestinationTree) {
    BindingProperty source;
    BuildSample(source);
    BindingProperty copy(source);
    ExpectSample(copy);
    ExpectTreeValues(copy);
    EXPECT_NE(copy.Heap(), source.Heap());
    EXPECT_NE(copy.FindMember("name").GetStringEntry(), source.FindMember("name").GetStringEntry());
    EXPECT_NE(&copy.FindMember("bytes").GetBlob(), &source.FindMember("bytes").GetBlob());

    // The copy is independent of its source.
    source.Member("name").SetString("changed");
    source.Member("list").Element(0).SetSigned(0);
    ExpectSample(copy);

    // Assignment into a value inside another tree uses that tree's heap.
    BindingProperty other;
    other.Member("slot").Element(1) = copy;
    const BindingProperty& placed = other.FindMember("slot").ElementAt(1);
    ExpectSample(placed);
    ExpectTreeValues(other);
    EXPECT_EQ(placed.FindMember("name").GetStringEntry()->references, 2u);  // + list[0]

    // Copying within one tree shares the string entries.
    const BindingStringEntry* entry = copy.FindMember("name").GetStringEntry();
    // Adding "again" may rebalance the members, but it does not move them, so the reference to
    // "name" on the right stays good.
    copy.Member("again") = copy.FindMember("name");
    EXPECT_EQ(copy.FindMember("again").GetStringEntry(), entry);
    // The three users are "name", the first list element and "again".
    EXPECT_EQ(entry->references, 3u);

    // The previous contents of the destination are released.
    BindingProperty target;
    target.Member("old").SetString("old text");
    // The source here is a member of another tree, and the destination becomes a collection in
    // place of its old structure.
    target = copy.FindMember("list");
    EXPECT_EQ(target.Kind(), Kind::Collection);
    EXPECT_FALSE(target.HasMember("old"));
    EXPECT_EQ(target.Heap()->StringCount(), 2u);  // "sample" and "inner"
}

// The member names of a structure in order, separated by spaces.
std::string NamesOf(const BindingProperty& value) {
    std::string names;
    for (const auto& [name, member] : value.Members()) {
        // The first name is recognised by its address and not by `names` being empty, because an
        // empty first name leaves the text empty too. With the names "", "a" and "b" the result is
        // " a b".
        if (&name != &value.Members().begin()->first) {
            names += ' ';
        }
        names += name.View();
    }
    return names;
}

// A long text used many times in one tree is one entry. Copying that tree into another interns
// it once and takes a reference per use; it used to be hashed, compared and copied again per
// use (10,000 uses of 1 MiB took 15 s). The time bound is far above the fixed cost (a few
// milliseconds) and far below the old one.
TEST(BindingProperty, CopyBetweenTreesInternsEachLongTextOnce) {
    constexpr std::size_t kUses = 10000;
    const std::string text(std::size_t{1} << 20, 't');
    BindingProperty source;
    source.Reserve(0);
    // The array reaches its full length here. The loop below reads element 0 by reference while it
    // calls Element(i), and growth at that moment could invalidate the reference.
    source.Element(kUses - 1);
    source.Element(0).SetString(text);
    for (std::size_t i = 1; i < kUses; ++i) {
        // Within one tree: a reference on the entry, as a value and as a member name.
        if (i % 2 == 0) {
            // Even indexes hold the text as a value and odd ones as a member name. Each takes one
            // reference, so with element 0 they add up to the 10,000 checked below.
            source.Element(i) = source.ElementAt(0);
        } else {
            source.Element(i).Member(source.ElementAt(0)).SetSigned(1);
        }
    }
    const BindingStringEntry* original = source.ElementAt(0).GetStringEntry();
    ASSERT_EQ(source.Heap()->StringCount(), 1u);
    EXPECT_EQ(original->references, kUses);

    const auto start = std::chrono::steady_clock::now();
    BindingProperty copy(source);  // a new tree
    BindingProperty other;
    other.Member("inside").Element(3) = source;  // into a value inside another tree
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LT(elapsed, std::chrono::seconds(5));

    const BindingProperty* trees[] = {&copy, &other.FindMember("inside").ElementAt(3)};
    for (const BindingProperty* tree : trees) {
        const BindingStringEntry* entry = tree->ElementAt(0).GetStringEntry();
        ASSERT_NE(entry, nullptr);
        EXPECT_NE(entry, original);
        EXPECT_EQ(entry->View(), text);
        EXPECT_EQ(tree->ElementAt(2).GetStringEntry(), entry);
        EXPECT_EQ(tree->ElementAt(1).FindMember(text).GetSigned(), 1);
        // The last index, 9999, is odd, so this element is a structure. Its one name must be the
        // shared entry itself and not another entry with an equal text.
        EXPECT_EQ(tree->ElementAt(kUses - 1).Members().begin()->first.entry, entry);
        EXPECT_EQ(entry->references, kUses);
    }
    EXPECT_EQ(copy.Heap()->StringCount(), 1u);
    EXPECT_EQ(other.Heap()->StringCount(), 2u);  // and "inside"
}

// Member(value) and MemberNamed take a name of the tree by its entry (one more reference, no
// new entry); a name of another tree is interned with its text. Lookups by entry agree with
// lookups by text.
TEST(BindingProperty, MembersNamedByEntriesOfTheTreeOrOfAnother) {
    BindingProperty root;
    root.Member("b").SetString("a");
    root.Member("d").SetSigned(4);
    const BindingProperty& name = root.FindMember("b");  // the string "a"
    const BindingStringEntry* entry = name.GetStringEntry();
    // The name comes from a value of the same tree, so its entry only gains a reference: the value
    // of "b" and the new name make 2. The string count stays at 3 for "a", "b" and "d".
    root.Member(name).SetSigned(1);
    EXPECT_EQ(NamesOf(root), "a b d");
    EXPECT_EQ(root.FindMember("a").GetSigned(), 1);
    EXPECT_EQ(entry->references, 2u);
    EXPECT_EQ(root.Heap()->StringCount(), 3u);
    root.MemberNamed(root.Members().begin()->first).SetSigned(2);  // "a" again
    EXPECT_EQ(root.FindMember("a").GetSigned(), 2);
    EXPECT_EQ(&root.FindMemberNamed(BindingMemberName{entry}), &root.FindMember("a"));
    EXPECT_EQ(&root.FindMember(name), &root.FindMember("a"));

    BindingProperty foreign;
    foreign.SetString("d");
    // The entry of "d" in `foreign` is a different object from the one in `root`, so the match has
    // to come from the text and not from the address of the entry.
    EXPECT_EQ(root.FindMember(foreign).GetSigned(), 4);
    root.Member(foreign).SetSigned(5);
    foreign.SetString("c");
    // "c" is not yet in the tree, so its text gets an entry in the root's own heap. The tree does
    // not depend on `foreign` afterwards.
    root.Member(foreign).SetSigned(3);
    EXPECT_EQ(NamesOf(root), "a b c d");
    EXPECT_EQ(root.FindMember("c").GetSigned(), 3);
    EXPECT_EQ(root.FindMember("d").GetSigned(), 5);

    // A value that holds its own name, and names that are not strings (the empty name).
    BindingProperty self;
    self.SetString("me");
    BindingProperty& inner = self.Member("x");
    inner.SetString("x");
    // `inner` is both the value being changed and the source of the name. Turning it into a
    // structure releases its string, so the name has to be read from it before that happens.
    inner.Member(inner).SetBool(true);
    EXPECT_EQ(NamesOf(self), "x");
    EXPECT_TRUE(self.FindMember("x").FindMember("x").GetBool());
    BindingProperty number;
    number.SetSigned(1);
    root.Member(number).SetSigned(0);
    // The leading blank is the separator that follows the empty name, which sorts before the
    // others.
    EXPECT_EQ(NamesOf(root), " a b c d");
    EXPECT_EQ(root.FindMember("").GetSigned(), 0);
    EXPECT_EQ(&root.FindMember(number), &root.FindMember(""));
    BindingProperty text;
    text.SetString(BindingMemberName{BindingStringEntry::Empty()});
    EXPECT_EQ(text.Kind(), Kind::String);
    EXPECT_EQ(text.Heap(), nullptr);
}

TEST(BindingProperty, CopyAssignmentBetweenAValueAndItsOwnParts) {
    BindingProperty root;
    BuildSample(root);
    const BindingProperty& whole = root;  // (a reference: compilers warn on `root = root`)
    root = whole;                         // self-assignment changes nothing
    ExpectSample(root);

    // From a value inside the destination: the copy is made before the old contents go.
    BindingProperty unwrap;
    BuildSample(unwrap);
    unwrap = unwrap.FindMember("list");
    EXPECT_EQ(unwrap.Kind(), Kind::Collection);
    EXPECT_EQ(unwrap.Size(), 4u);
    EXPECT_EQ(unwrap.ElementAt(1).FindMember("inner").GetSigned(), 1);
    unwrap = unwrap.ElementAt(0);
    EXPECT_STREQ(unwrap.GetString(), "sample");

    // Into a value inside the source: the member receives the source as it was.
    BindingProperty nest;
    BuildSample(nest);
    nest.Member("self") = nest;  // "self" exists, empty, when the copy is made
    const BindingProperty& self = nest.FindMember("self");
    EXPECT_EQ(self.Size(), 11u);
    EXPECT_TRUE(self.FindMember("self").IsEmpty());
    EXPECT_EQ(self.FindMember("list").ElementAt(1).FindMember("inner").GetSigned(), 1);
    ExpectTreeValues(nest);
}

// Roots can trade heaps, so a move between them copies no values and the sample stays in the heap
// it was built in.
TEST(BindingProperty, MoveBetweenRootsExchangesHeaps) {
    BindingProperty source;
    BuildSample(source);
    BindingPropertyHeap* sourceHeap = source.Heap();
    BindingProperty target;
    target.Member("old").SetString("x");
    BindingPropertyHeap* targetHeap = target.Heap();

    // The target's old contents are cleared, and its heap goes to the source, which therefore
    // stays usable with a heap in hand.
    target = std::move(source);
    EXPECT_EQ(target.Heap(), sourceHeap);
    ExpectSample(target);
    EXPECT_TRUE(source.IsEmpty());
    EXPECT_EQ(source.Heap(), targetHeap);  // the source got the former contents, cleared
    EXPECT_EQ(targetHeap->CellsInUse(), 0u);

    // The new root has no heap of its own to give in return, so the source is left with a null
    // heap, as after default construction.
    BindingProperty constructed(std::move(target));
    EXPECT_EQ(constructed.Heap(), sourceHeap);
    EXPECT_TRUE(target.IsEmpty());
    EXPECT_EQ(target.Heap(), nullptr);
    ExpectSample(constructed);
}

TEST(BindingProperty, MoveWithAValueInsideATreeCopiesAndEmptiesTheSource) {
    BindingProperty tree;
    BuildSample(tree);
    BindingProperty& list = tree.Member("list");

    BindingProperty root;
    root.SetSigned(1);
    // `list` uses the heap of its tree and cannot give it away. The move therefore copies into the
    // root's own heap and then empties the source.
    root = std::move(list);
    EXPECT_EQ(root.Size(), 4u);
    EXPECT_STREQ(root.ElementAt(0).GetString(), "sample");
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_NE(root.Heap(), tree.Heap());
    EXPECT_TRUE(tree.HasMember("list"));  // the member stays, empty

    // Into a member of another tree.
    BindingProperty other;
    BindingProperty& slot = other.Member("slot");
    // The source is a root this time, but the destination is bound to the heap of `other`, so the
    // contents are copied again.
    slot = std::move(root);
    EXPECT_TRUE(root.IsEmpty());
    EXPECT_EQ(slot.Size(), 4u);
    ExpectTreeValues(other);

    // Move construction from a member copies into a new root.
    BindingProperty constructed(std::move(other.Member("slot")));
    EXPECT_EQ(constructed.Size(), 4u);
    EXPECT_TRUE(other.FindMember("slot").IsEmpty());
    EXPECT_TRUE(constructed.OwnsHeap());
    ExpectTreeValues(constructed);

    // Unwrapping: moving a member into its own root.
    BindingProperty unwrap;
    BuildSample(unwrap);
    // The source lies inside the destination, so its contents have to be secured before the old
    // contents of the root are released.
    unwrap = std::move(unwrap.Member("list"));
    EXPECT_EQ(unwrap.Kind(), Kind::Collection);
    EXPECT_EQ(unwrap.ElementAt(1).FindMember("inner").GetSigned(), 1);
    // Only "sample" and "inner" are left; the other names and texts of the sample went with the
    // old structure.
    EXPECT_EQ(unwrap.Heap()->StringCount(), 2u);

    // Moving a value into a value inside itself releases both with the source.
    BindingProperty nest;
    BuildSample(nest);
    BindingProperty& inner = nest.Member("list").Element(1);
    // The destination lies inside the source. Emptying "list" destroys the element that `inner`
    // refers to, so `inner` must not be used after this line.
    inner = std::move(nest.Member("list"));
    EXPECT_TRUE(nest.FindMember("list").IsEmpty());
    // "list" stays as an empty member, so the count is still ten.
    EXPECT_EQ(nest.Size(), 10u);
}

TEST(BindingProperty, MembersAndElementsCanBeWalkedAndChangedInPlace) {
    BindingProperty root;
    for (int i = 0; i < 5; ++i) {
        root.Member("m" + std::to_string(i)).SetSigned(i);
    }
    for (auto& [name, value] : root.Members()) {
        // Changing a value leaves its name and its place in the tree alone, so the walk can go on.
        value.SetSigned(value.GetSigned() * 10);
    }
    int expected = 0;
    // std::as_const selects the const version of Members(), so both versions are walked in this
    // test.
    for (const auto& [name, value] : std::as_const(root).Members()) {
        EXPECT_EQ(name.View(), "m" + std::to_string(expected));
        EXPECT_EQ(value.GetSigned(), expected * 10);
        ++expected;
    }
    EXPECT_EQ(expected, 5);
    // Asking for the wrong sort of children gives an empty range. It does not turn the value into
    // a collection or structure, as Element() and Member() would.
    EXPECT_TRUE(root.Elements().empty());
    BindingProperty list;
    EXPECT_TRUE(list.Members().empty());
    list.Element(2);
    for (BindingProperty& element : list.Elements()) {
        element.SetBool(true);
    }
    EXPECT_TRUE(list.ElementAt(0).GetBool());
    EXPECT_TRUE(list.ElementAt(2).GetBool());
}

// Compares the number of allocations and not the live bytes, so a temporary string built for a
// lookup and freed again would show too.
TEST(BindingProperty, LookupsDoNotAllocate) {
    BindingProperty root;
    BuildSample(root);
    const Memory::CounterSnapshot before = Memory::ReadCounters();
    EXPECT_FALSE(root.FindMember("list").IsEmpty());
    EXPECT_TRUE(root.FindMember("a name long enough to defeat any short-string buffer").IsEmpty());
    EXPECT_TRUE(root.HasMember("name"));
    EXPECT_EQ(root.FindMember("list").ElementAt(0).Kind(), Kind::String);
    // Member() with a name that exists is held to the same rule, although it could insert.
    BindingProperty& existing = root.Member("name");
    EXPECT_EQ(existing.Kind(), Kind::String);
    EXPECT_EQ(Memory::ReadCounters().allocations, before.allocations);
}

TEST(BindingProperty, DestroyedRootReturnsEveryByteAndPage) {
    BindingPageSource& source = BindingPageSource::Instance();
    // Both trees end with the lambda, so all they held must be back when it returns. The two
    // checks at its end make sure that the tree is large enough to take pages; otherwise the
    // comparison of pages afterwards would prove nothing.
    const auto build = [&source](std::size_t pagesBefore) {
        BindingProperty root;
        BuildSample(root);
        BindingProperty& big = root.Member("big");
        for (int i = 0; i < 2000; ++i) {
            BindingProperty& item = big.Element(static_cast<std::size_t>(i));
            item.Member("id").SetSigned(i);
            item.Member("label").SetString("label number " + std::to_string(i));
            item.Member("tags").Element(2).SetEnum(i, nullptr);
        }
        BindingProperty copy(root);
        EXPECT_GT(root.Heap()->PagesHeld(), 0u);
        EXPECT_GT(source.ReadStatistics().pagesTaken, pagesBefore);
    };
    // Once to let the page source's index reach its size, then measured.
    build(source.ReadStatistics().pagesTaken);
    const Memory::CounterSnapshot before = Memory::ReadCounters();
    const std::size_t pagesBefore = source.ReadStatistics().pagesTaken;
    build(pagesBefore);
    const Memory::CounterSnapshot after = Memory::ReadCounters();
    EXPECT_EQ(after.LiveBytes(), before.LiveBytes());
    EXPECT_EQ(after.LiveBlocks(), before.LiveBlocks());
    // pagesTaken is a current number and not a running total, so it returns to its old value once
    // both trees are gone.
    EXPECT_EQ(source.ReadStatistics().pagesTaken, pagesBefore);
}

// A destroyed root frees only what its tree holds in general memory (element arrays, blob bytes,
// long texts) and lets its heap give back every page at once. The heap keeps the cells that own
// general memory (collection headers and blobs) on lists and frees from those, without walking
// the tree: a cell missing from its list shows here as a leak, one left on it after its release
// as a count that does not return to 0 (or a double free under the sanitizers).
TEST(BindingProperty, DestroyedRootsFreeGeneralMemoryWhereverItIsInTheTree) {
    // Long texts appear in several rows but add nothing to `owners`, as the first row with its
    // count of 0 shows.
    const std::string longText(300, 'L');
    struct Row {
        const char* name;
        std::size_t owners;  // collection headers and blobs in the tree
        std::function<void(BindingProperty&)> build;
    };
    const Row rows[] = {
        {"scalars and strings only", 0,
         [&](BindingProperty& root) {
             root.Member("a").SetString(longText);
             root.Member("b").Member("c").SetSigned(1);
             root.Member("d").SetEnum(1, nullptr);
         }},
        {"a blob at the bottom of deep structures, after many members", 1,
         [&](BindingProperty& root) {
             for (int i = 0; i < 100; ++i) {
                 root.Member("m" + std::to_string(i)).SetString(longText + std::to_string(i));
             }
             BindingProperty* value = &root.Member("zz");
             // A thousand nested structures lead down to the blob. None of them counts as an
             // owner, so the blob must be found without their help.
             for (int depth = 0; depth < 1000; ++depth) {
                 value = &value->Member("level");
             }
             value->SetBlob(BindingBlob(5000, 7));
         }},
        {"collections inside structures inside collections", 1 + 50 * 2 + 50,
         [&](BindingProperty& root) {
             // The expected 151 is one root collection, two collections in each of the 50 items
             // and one blob in each. "empty list" counts although it has no elements.
             for (int i = 0; i < 50; ++i) {
                 BindingProperty& item = root.Element(static_cast<std::size_t>(i));
                 item.Member("list").Element(3).SetString(longText);
                 item.Member("bytes").SetBlob(BindingBlob{1, 2});
                 item.Member("empty list").MakeCollection();
             }
         }},
        {"replaced and removed owners are not counted", 1,
         [&](BindingProperty& root) {
             root.Member("gone").SetBlob(BindingBlob{1});
             root.Member("gone").SetSigned(1);
             root.Member("removed").Element(2).SetBlob(BindingBlob{2});
             // Takes two owners away at once: the collection and the blob in its last element.
             root.RemoveMember("removed");
             root.Member("kept").SetBlob(BindingBlob{3});
         }},
        {"a copy and a moved root", 2,
         [&](BindingProperty& root) {
             BindingProperty other;
             other.Member("list").Element(0).SetBlob(BindingBlob{9});
             BindingProperty copy(other);
             // The root now has the heap that `copy` built, with one collection and one blob.
             // `other` and `copy` are destroyed when the builder returns, which must leave that
             // heap untouched.
             root = std::move(copy);  // between roots: heaps change hands
         }},
    };
    BindingPageSource& source = BindingPageSource::Instance();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto exercise = [&row] {
            BindingProperty root;
            row.build(root);
            ASSERT_NE(root.Heap(), nullptr);
            EXPECT_EQ(root.Heap()->GeneralOwners(), row.owners);
            BindingProperty copy(root);
            EXPECT_EQ(copy.Heap()->GeneralOwners(), row.owners);
            // The copy is emptied by Clear(), while `root` is destroyed with its contents still in
            // place, so both ways of releasing owners are covered.
            copy.Clear();
            EXPECT_EQ(copy.Heap()->GeneralOwners(), 0u);
            EXPECT_EQ(copy.Heap()->CellsInUse(), 0u);
        };
        exercise();  // once to let the page source's index reach its size, then measured
        const Memory::CounterSnapshot before = Memory::ReadCounters();
        const std::size_t pagesBefore = source.ReadStatistics().pagesTaken;
        exercise();
        const Memory::CounterSnapshot after = Memory::ReadCounters();
        EXPECT_EQ(after.LiveBytes(), before.LiveBytes());
        EXPECT_EQ(after.LiveBlocks(), before.LiveBlocks());
        EXPECT_EQ(source.ReadStatistics().pagesTaken, pagesBefore);
    }
}

// A tree built, copied into another tree and moved into it, every allocation refused in turn:
// the refusal escapes as std::bad_alloc, the receiving tree stays consistent (its count of
// general-memory owners matches its values, its own member is untouched) and whole when
// nothing was thrown, and nothing is left behind.
TEST(BindingProperty, AllocationFailuresLeaveConsistentTreesAndLeakNothing) {
    BindingProperty source;
    BuildSample(source);
    SettledCounters();
    struct Built {
        bool threw = false;
        std::size_t owners = 0;   // the receiving tree's count of general-memory owners
        std::size_t counted = 0;  // its owners counted value by value
        std::int64_t kept = 0;    // its own member
    };
    const auto sweep = TestSupport::SweepAllocationFailures(
        [&source](TestSupport::FailureScope& scope) {
            Built outcome;
            BindingProperty target;
            target.Member("kept").SetSigned(1);
            scope([&] {
                try {
                    BindingProperty built;
                    BuildSample(built);
                    target.Member("copy") = source;
                    target.Member("moved") = std::move(built);
                } catch (const std::bad_alloc&) {
                    outcome.threw = true;
                }
            });
            outcome.owners = target.Heap()->GeneralOwners();
            outcome.counted = CountGeneralOwners(target);
            outcome.kept = target.FindMember("kept").GetSigned();
            if (!outcome.threw) {
                ExpectSample(target.FindMember("copy"));
                ExpectSample(target.FindMember("moved"));
            }
            return outcome;
        },
        [](const Built& got, const Built& reference, const TestSupport::Refusal& refusal) {
            ASSERT_FALSE(reference.threw);
            if (!refusal.refused) {
                EXPECT_FALSE(got.threw);
            }
            if (!got.threw) {
                EXPECT_EQ(got.owners, reference.owners);
            }
            EXPECT_EQ(got.owners, got.counted);
            EXPECT_EQ(got.kept, 1);
        });
    EXPECT_GT(sweep.refusals, 3u);
}

TEST(BindingProperty, MillionLevelTreesAreClearedCopiedAndDestroyedWithoutRecursion) {
    constexpr std::size_t kDepth = 1000000;
    bool finished = false;
    ASSERT_TRUE(TestSupport::RunOnSmallStack([&] {
        BindingProperty root;
        BindingProperty* value = &root;
        for (std::size_t i = 0; i < kDepth; ++i) {
            value = (i % 2 == 0) ? &value->Element(0) : &value->Member("m");
        }
        value->SetString("leaf");
        {
            BindingProperty copy(root);
            const BindingProperty* walk = &copy;
            std::size_t depth = 0;
            while (walk->Size() == 1 && walk->Kind() != Kind::String) {
                walk =
                    walk->Kind() == Kind::Collection ? &walk->ElementAt(0) : &walk->FindMember("m");
                ++depth;
            }
            EXPECT_EQ(depth, kDepth);
            EXPECT_STREQ(walk->GetString(), "leaf");
        }  // the copy is destroyed here
        BindingProperty second;
        second = root;  // assignment copies too
        root.Clear();
        EXPECT_EQ(root.Heap()->CellsInUse(), 0u);
        EXPECT_EQ(second.Size(), 1u);
        finished = true;
    }));  // `second` is destroyed on the small stack
    EXPECT_TRUE(finished);
}

// Each thread writes its own number into its items and counts copied items that carry another. A
// page handed to two heaps at once could show up as such a mismatch.
TEST(BindingProperty, TreesOnDifferentThreadsShareOnlyThePageSource) {
    constexpr int kThreads = 8;
    std::vector<std::thread> threads;
    // One slot for each thread, so no two threads write the same element and no lock is needed.
    // The slots are read only after all threads have been joined.
    std::vector<int> mismatches(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        // `t` is captured by value because the loop goes on to change it; the vector can be
        // captured by reference because it outlives the joined threads.
        threads.emplace_back([t, &mismatches] {
            for (int round = 0; round < 20; ++round) {
                BindingProperty root;
                for (int i = 0; i < 300; ++i) {
                    BindingProperty& item = root.Element(static_cast<std::size_t>(i));
                    item.Member("thread").SetSigned(t);
                    item.Member("text").SetString("item " + std::to_string(i));
                }
                BindingProperty copy(root);
                for (const BindingProperty& item : copy.Elements()) {
                    // The comparison binds more tightly than +=, so this adds 1 for an item with a
                    // wrong number and 0 otherwise.
                    mismatches[t] += item.FindMember("thread").GetSigned() != t;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
    }
}

// Without an error the message is an empty text and not a null pointer, so callers can print it
// without a test.
TEST(BindingResult, DefaultIsEmptyAndSucceeded) {
    const BindingResult result;
    EXPECT_TRUE(result.Succeeded());
    EXPECT_TRUE(result.IsEmpty());
    EXPECT_STREQ(result.ErrorMessage(), "");
}

// SetError() drops partial contents and leaves a structure whose one member is "error". The
// failure flag is kept apart from that member, so changing the member later alters the message but
// not the outcome.
TEST(BindingResult, SetErrorMakesAFailureStructure) {
    BindingResult result;
    result.Member("partial").SetSigned(3);
    result.SetError("A value for '<value>' is required.");
    EXPECT_FALSE(result.Succeeded());
    EXPECT_STREQ(result.ErrorMessage(), "A value for '<value>' is required.");
    ASSERT_EQ(result.Kind(), Kind::Structure);
    EXPECT_EQ(result.Size(), 1u);
    EXPECT_STREQ(result.FindMember("error").GetString(), "A value for '<value>' is required.");

    // A message taken from the result itself survives the clearing.
    result.SetError(std::string_view(result.ErrorMessage()).substr(0, 11));
    EXPECT_STREQ(result.ErrorMessage(), "A value for");
    EXPECT_EQ(result.Heap()->StringCount(), 2u);  // "error" and the message

    // A failed result whose error member is not a string has no message.
    result.Member("error").SetSigned(1);
    EXPECT_FALSE(result.Succeeded());
    EXPECT_STREQ(result.ErrorMessage(), "");

    // Resetting takes the failure back as well as the contents, so the result can be used again
    // from the start.
    result.Reset();
    EXPECT_TRUE(result.Succeeded());
    EXPECT_TRUE(result.IsEmpty());
    EXPECT_STREQ(result.ErrorMessage(), "");
}

// The flag travels between results, by copy and by move, but it is no part of the value. Exchanges
// with plain values therefore carry the contents only.
TEST(BindingResult, ConstructionCopyAndMoveCarryValueAndFlag) {
    BindingProperty value;
    BuildSample(value);
    BindingResult copied(value);
    EXPECT_TRUE(copied.Succeeded());
    ExpectSample(copied.Value());
    ExpectSample(value);

    BindingResult failed;
    failed.SetError("broken");
    BindingResult moved(std::move(failed));
    EXPECT_FALSE(moved.Succeeded());
    EXPECT_STREQ(moved.ErrorMessage(), "broken");
    // Moving takes the flag along too: the source ends as an empty result that counts as
    // succeeded.
    EXPECT_TRUE(failed.Succeeded());
    EXPECT_TRUE(failed.IsEmpty());

    BindingResult assigned;
    assigned = std::move(moved);
    EXPECT_FALSE(assigned.Succeeded());
    EXPECT_STREQ(assigned.ErrorMessage(), "broken");
    BindingResult duplicate;
    duplicate = assigned;
    EXPECT_FALSE(duplicate.Succeeded());
    EXPECT_STREQ(duplicate.ErrorMessage(), "broken");
    // A copied result gets its own heap, so its message does not depend on the result it was
    // copied from.
    EXPECT_NE(duplicate.Heap(), assigned.Heap());

    // A result moves into a value of a tree like any value; the flag stays behind.
    BindingProperty tree;
    BindingResult element(value);
    tree.Element(0) = std::move(element);
    ExpectSample(tree.ElementAt(0));
    EXPECT_TRUE(element.IsEmpty());
    // Assigning a plain value keeps the flag.
    assigned = value;
    // `assigned` has been a failure since the move from `moved` and remains one, although it now
    // holds the sample and no error message.
    EXPECT_FALSE(assigned.Succeeded());
    ExpectSample(assigned);
}

}  // namespace
}  // namespace Brox
