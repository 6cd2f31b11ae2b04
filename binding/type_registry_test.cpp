/*
 * Takes the type registry through its whole life: types go in through builders, come back through
 * lookups by name or identity, and leave by name or with the registry. Each test makes its own
 * registry, so registrations do not carry over from one test to another. Order matters in several
 * of them, because a field takes its descriptor from the types known when it is added, and a later
 * type takes over a shared identity. The last two tests cover registration from several threads
 * and the return of all memory on destruction.
 */
#include "binding/type_registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <map>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "binding/type_builder.h"
#include "core/memory/counting_allocator.h"

// offsetof on records with library members is the independent measure of member offsets here.
#pragma GCC diagnostic ignored "-Winvalid-offsetof"

namespace Brox {
namespace {

// The fixed 32-bit underlying type gives the registered size of 4 and makes a cast from any int32
// number valid, even one without an enumerator.
enum class Reason : std::int32_t { Invalid = 0, Maintenance = 1, Disabled = 2, Banned = 3 };

struct Notice {
    Reason reason = Reason::Invalid;
    float countdown = 0;
    std::string additionalInfo;
};

struct Inner {
    std::int32_t value = 0;
};

// One member of every kind the builder maps, to check identifiers, offsets and the choice
// between built-in conversion and converter.
struct EveryKind {
    bool flag = false;
    std::int8_t i8 = 0;
    std::uint16_t u16 = 0;
    std::int32_t i32 = 0;
    std::uint32_t u32 = 0;
    // Where int64 is aligned to 8, this member sits at offset 16 and not at 12, where u32 ends, so
    // an offset that ignored padding would be caught.
    std::int64_t i64 = 0;
    std::uint64_t u64 = 0;
    float f = 0;
    double d = 0;
    std::string text;
    BindingProperty object;
    BindingBlob bytes;
    Reason reason = Reason::Invalid;
    Inner inner;
    std::vector<std::string> texts;
    std::vector<BindingProperty> objects;
    std::vector<Inner> inners;
    std::vector<Reason> reasons;
    // vector<bool> packs its elements and gives out proxies, so there is no bool* to an element as
    // there is in other vectors.
    std::vector<bool> flags;
    std::unordered_map<std::string, std::int32_t> counts;
    std::unordered_map<std::string, Inner> innerMap;
    std::map<std::string, std::int32_t> orderedCounts;
    // An identifier holds one element kind, so this field reads as Vector of Vector and the
    // innermost int32 does not appear in it.
    std::vector<std::vector<std::int32_t>> grid;
};

struct Base {
    std::int32_t first = 0;
};
struct Derived : Base {
    std::int32_t second = 0;
};

TEST(TypeRegistryTest, FirstRegistrationOfANameStands) {
    BindingTypeRegistry registry;
    BindingEnumBuilder<Reason> first = registry.RegisterEnum<Reason>("ShutdownReason");
    first.AddValue("Invalid", Reason::Invalid).AddValue("Banned", Reason::Banned, "Banned");
    EXPECT_FALSE(first.existed);

    BindingTypeBuilder second = registry.RegisterType(8, "ShutdownReason", nullptr, false);
    EXPECT_TRUE(second.existed);
    EXPECT_EQ(second.descriptor, first.descriptor);
    // This builder was handed out for an existing type, so the whole chain must leave no trace; if
    // it took effect, Banned would turn from 3 into 9.
    second.AddValue("Other", 7, "x").AddValue("Banned", 9).SetDescription("changed").AddTag("t");

    const BindingTypeDescriptor* found = registry.FindType("ShutdownReason");
    ASSERT_EQ(found, first.descriptor);
    EXPECT_TRUE(found->isEnum);
    EXPECT_EQ(found->nativeSize, 4u);
    EXPECT_EQ(found->values.size(), 2u);
    EXPECT_EQ(found->values.at("Banned").number, 3);
    EXPECT_EQ(found->values.at("Banned").description, "Banned");
    EXPECT_EQ(found->description, "");
    EXPECT_TRUE(found->tags.empty());
    // The null identity of the second call reached no index, because RegisterType returns as soon
    // as it finds the name.
    EXPECT_EQ(registry.FindType(StaticType::Identity<Reason>()), found);
    EXPECT_EQ(registry.SnapshotTypes().size(), 1u);
}

TEST(TypeRegistryTest, EnumValuesAreNamedInNameOrder) {
    BindingTypeRegistry registry;
    // B goes in before A with the same number, so a search in order of addition would answer B and
    // not A.
    registry.RegisterEnum<Reason>("Reason")
        .AddValue("B", static_cast<Reason>(1))
        .AddValue("A", static_cast<Reason>(1))
        .AddValue("Cancelling", static_cast<Reason>(2), "old")
        .AddValue("Cancelling", static_cast<Reason>(2), "A request to cancel");
    const TypeIdentity* identity = StaticType::Identity<Reason>();

    struct Row {
        std::int32_t number;
        const char* name;  // null: no value has the number
    };
    static constexpr Row kRows[] = {
        {1, "A"},  // two names with one number: the one that sorts first
        {2, "Cancelling"},
        {9, nullptr},
        {-1, nullptr},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.number);
        const char* name = registry.EnumValueName(identity, row.number);
        if (row.name == nullptr) {
            EXPECT_EQ(name, nullptr);
        } else {
            ASSERT_NE(name, nullptr);
            EXPECT_STREQ(name, row.name);
        }
        EXPECT_EQ(BindingTypeRegistry::IsEnumValue(registry.FindType("Reason"), row.number),
                  row.name != nullptr);
    }
    // Updating a value keeps one entry with the new description.
    const BindingTypeDescriptor* type = registry.FindType("Reason");
    EXPECT_EQ(type->values.size(), 3u);
    EXPECT_EQ(type->values.at("Cancelling").description, "A request to cancel");
    EXPECT_EQ(type->values.at("Cancelling").owner, type);
    EXPECT_EQ(type->values.at("Cancelling").name, "Cancelling");
    // Unknown identities, and numbers beyond 32 bits, name nothing.
    EXPECT_EQ(registry.EnumValueName(StaticType::Identity<Notice>(), 1), nullptr);
    // The shift binds tighter than the or, so the number is 4294967297. Its low 32 bits are 1, the
    // number of A and B, so cutting it to 32 bits would report a false match.
    EXPECT_FALSE(BindingTypeRegistry::IsEnumValue(type, std::int64_t{1} << 32 | 1));
    EXPECT_FALSE(BindingTypeRegistry::IsEnumValue(nullptr, 1));
}

TEST(TypeRegistryTest, VoidIdentityIsIndexedByNameOnly) {
    BindingTypeRegistry registry;
    // Both types end up with the void identity, the second because RegisterType puts it in place
    // of null. If void were indexed, the two would compete for one key and the later would hide
    // the earlier.
    registry.RegisterType(4, "Anonymous", StaticType::Identity<void>(), false);
    registry.RegisterType(4, "NoIdentity", nullptr, false);
    EXPECT_EQ(registry.FindType(StaticType::Identity<void>()), nullptr);
    // nullptr converts directly to a TypeIdentity pointer, so this calls the identity overload and
    // does not build a string_view from null.
    EXPECT_EQ(registry.FindType(nullptr), nullptr);
    ASSERT_NE(registry.FindType("Anonymous"), nullptr);
    EXPECT_EQ(registry.FindType("Anonymous")->identity, StaticType::Identity<void>());
    EXPECT_EQ(registry.FindType("NoIdentity")->hash, StaticType::Identity<void>()->hash);
    EXPECT_EQ(registry.FindType("Missing"), nullptr);
    EXPECT_EQ(registry.FindType(StaticType::Identity<Notice>()), nullptr);
}

TEST(TypeRegistryTest, FieldsFollowTheMemberTypes) {
    BindingTypeRegistry registry;
    // These two have to come first: a field's descriptor is taken from the registry as it stands
    // when the field is added, and the table below expects non-null ones.
    registry.RegisterEnum<Reason>("Reason").AddValue("Invalid", Reason::Invalid);
    registry.RegisterStruct<Inner>("Inner").AddField(&Inner::value, "value");
    using T = EveryKind;
    auto builder = registry.RegisterStruct<T>("EveryKind");
    builder.AddField(&T::flag, "flag")
        .AddField(&T::i8, "i8")
        .AddField(&T::u16, "u16")
        .AddField(&T::i32, "i32", "a number", OmitIfDefault | Required,
                  {BindingTypeKind::String, BindingTypeKind::None, nullptr})
        .AddField(&T::u32, "u32")
        .AddField(&T::i64, "i64")
        .AddField(&T::u64, "u64")
        .AddField(&T::f, "f")
        .AddField(&T::d, "d")
        .AddField(&T::text, "text")
        .AddField(&T::object, "object")
        .AddField(&T::bytes, "bytes")
        .AddField(&T::reason, "reason")
        .AddField(&T::inner, "inner")
        .AddField(&T::texts, "texts")
        .AddField(&T::objects, "objects")
        .AddField(&T::inners, "inners")
        .AddField(&T::reasons, "reasons")
        .AddField(&T::flags, "flags")
        .AddField(&T::counts, "counts")
        .AddField(&T::innerMap, "innerMap")
        .AddField(&T::orderedCounts, "orderedCounts")
        .AddField(&T::grid, "grid");

    const BindingTypeDescriptor* reason = registry.FindType("Reason");
    const BindingTypeDescriptor* inner = registry.FindType("Inner");
    using K = BindingTypeKind;
    struct Row {
        const char* name;
        std::size_t offset;
        K kind;
        K elementKind;
        // Belongs to the enum or struct itself or, for a vector or map, to its element: inners
        // expects the descriptor of Inner.
        const BindingTypeDescriptor* descriptor;
        const TypeIdentity* identity;
        // Tells apart fields whose kinds are equal: counts and orderedCounts both read as Map of
        // Int32, but only the std::map has to go through its own converter.
        bool custom;
    };
    const Row rows[] = {
        {"flag", offsetof(T, flag), K::Bool, K::None, nullptr, StaticType::Identity<bool>(), false},
        {"i8", offsetof(T, i8), K::Int8, K::None, nullptr, StaticType::Identity<std::int8_t>(),
         false},
        {"u16", offsetof(T, u16), K::UInt16, K::None, nullptr,
         StaticType::Identity<std::uint16_t>(), false},
        {"i32", offsetof(T, i32), K::Int32, K::None, nullptr, StaticType::Identity<std::int32_t>(),
         false},
        {"u32", offsetof(T, u32), K::UInt32, K::None, nullptr,
         StaticType::Identity<std::uint32_t>(), false},
        {"i64", offsetof(T, i64), K::Int64, K::None, nullptr, StaticType::Identity<std::int64_t>(),
         false},
        {"u64", offsetof(T, u64), K::UInt64, K::None, nullptr,
         StaticType::Identity<std::uint64_t>(), false},
        {"f", offsetof(T, f), K::Float, K::None, nullptr, StaticType::Identity<float>(), false},
        {"d", offsetof(T, d), K::Double, K::None, nullptr, StaticType::Identity<double>(), false},
        {"text", offsetof(T, text), K::String, K::None, nullptr,
         StaticType::Identity<std::string>(), false},
        {"object", offsetof(T, object), K::Object, K::None, nullptr,
         StaticType::Identity<BindingProperty>(), false},
        {"bytes", offsetof(T, bytes), K::Blob, K::None, nullptr,
         StaticType::Identity<BindingBlob>(), false},
        {"reason", offsetof(T, reason), K::Enum, K::None, reason, StaticType::Identity<Reason>(),
         false},
        {"inner", offsetof(T, inner), K::Struct, K::None, inner, StaticType::Identity<Inner>(),
         false},
        {"texts", offsetof(T, texts), K::Vector, K::String, nullptr,
         StaticType::Identity<std::vector<std::string>>(), false},
        {"objects", offsetof(T, objects), K::Vector, K::Object, nullptr,
         StaticType::Identity<std::vector<BindingProperty>>(), false},
        {"inners", offsetof(T, inners), K::Vector, K::Struct, inner,
         StaticType::Identity<std::vector<Inner>>(), false},
        {"reasons", offsetof(T, reasons), K::Vector, K::Enum, reason,
         StaticType::Identity<std::vector<Reason>>(), false},
        {"flags", offsetof(T, flags), K::Vector, K::Bool, nullptr,
         StaticType::Identity<std::vector<bool>>(), false},
        {"counts", offsetof(T, counts), K::Map, K::Int32, nullptr,
         StaticType::Identity<std::unordered_map<std::string, std::int32_t>>(), false},
        {"innerMap", offsetof(T, innerMap), K::Map, K::Struct, inner,
         StaticType::Identity<std::unordered_map<std::string, Inner>>(), false},
        // Not the built-in native form of a map: always its own converter.
        {"orderedCounts", offsetof(T, orderedCounts), K::Map, K::Int32, nullptr,
         StaticType::Identity<std::map<std::string, std::int32_t>>(), true},
        {"grid", offsetof(T, grid), K::Vector, K::Vector, nullptr,
         StaticType::Identity<std::vector<std::vector<std::int32_t>>>(), false},
    };
    const BindingTypeDescriptor* type = registry.FindType("EveryKind");
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->nativeSize, sizeof(T));
    EXPECT_FALSE(type->isEnum);
    // Stops the test on a count mismatch, since the loop uses one index for both lists and would
    // run past the end of a shorter fields vector.
    ASSERT_EQ(type->fields.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        const BindingFieldDescriptor& field = type->fields[i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(field.name, row.name);  // registration order is kept
        EXPECT_EQ(field.nameHash, Fnv1a(row.name));
        EXPECT_EQ(field.offset, row.offset);
        EXPECT_EQ(field.type.kind, row.kind);
        EXPECT_EQ(field.type.elementKind, row.elementKind);
        EXPECT_EQ(field.type.descriptor, row.descriptor);
        EXPECT_EQ(field.identity, row.identity);
        EXPECT_EQ(field.customConversion, row.custom);
        EXPECT_EQ(field.owner, type);
        // A converter is present even for fields with built-in conversion, so customConversion,
        // and not a null test, tells the two apart.
        EXPECT_NE(field.converter, nullptr);
    }
    // Description, flags and the second type are kept as given.
    const BindingFieldDescriptor& i32 = type->fields[3];
    EXPECT_EQ(i32.description, "a number");
    EXPECT_EQ(i32.flags, OmitIfDefault | Required);
    EXPECT_EQ(i32.secondType.kind, BindingTypeKind::String);
    EXPECT_EQ(type->fields[0].secondType, BindingTypeIdentifier{});
    EXPECT_EQ(type->fields[0].flags, 0u);
}

TEST(TypeRegistryTest, MembersOfABaseGetTheirOffsetInTheRecord) {
    BindingTypeRegistry registry;
    // &Derived::first has the type std::int32_t Base::*, so its offset has to be worked out for
    // the Derived object and not just for Base. Adding second before first keeps the field order
    // distinct from the member order.
    registry.RegisterStruct<Derived>("Derived")
        .AddField(&Derived::second, "second")
        .AddField(&Derived::first, "first");
    const BindingTypeDescriptor* type = registry.FindType("Derived");
    ASSERT_EQ(type->fields.size(), 2u);
    // Both classes have data members, so Derived is not standard-layout; address differences
    // within a live object give the expected offsets without offsetof.
    Derived probe;
    const auto* base = reinterpret_cast<const unsigned char*>(&probe);
    EXPECT_EQ(type->fields[0].offset, reinterpret_cast<const unsigned char*>(&probe.second) - base);
    EXPECT_EQ(type->fields[1].offset, reinterpret_cast<const unsigned char*>(&probe.first) - base);
}

TEST(TypeRegistryTest, AFieldTypeRegisteredLaterKeepsANullDescriptor) {
    BindingTypeRegistry registry;
    // The field is added while Reason is still unknown, so its descriptor is null, and the later
    // registration does not go back to fill it in. The kind is Enum all the same, since it follows
    // from the C++ type.
    registry.RegisterStruct<Notice>("Early").AddField(&Notice::reason, "reason");
    registry.RegisterEnum<Reason>("Reason");
    EXPECT_EQ(registry.FindType("Early")->fields[0].type.descriptor, nullptr);
    EXPECT_EQ(registry.FindType("Early")->fields[0].type.kind, BindingTypeKind::Enum);
}

TEST(TypeRegistryTest, TagsAndDescription) {
    BindingTypeRegistry registry;
    std::vector<std::string> moduleTags = {"Plugins", "Plugin ovq-be-example"};
    // The second description replaces the first, the empty tag is dropped, and the others are
    // appended in call order, whether they come singly, from a braced list or from a vector.
    registry.RegisterStruct<Inner>("Inner")
        .SetDescription("first")
        .SetDescription("Describes a value.")
        .AddTag("")
        .AddTag("$builtin")
        .AddTags({"help"})
        .AddTags(moduleTags);
    const BindingTypeDescriptor* type = registry.FindType("Inner");
    EXPECT_EQ(type->description, "Describes a value.");
    EXPECT_EQ(type->tags,
              (std::vector<std::string>{"$builtin", "help", "Plugins", "Plugin ovq-be-example"}));
    EXPECT_EQ(type->nameSpace, "");
    EXPECT_EQ(type->registry, &registry);
}

TEST(TypeRegistryTest, UnregisterRemovesBothIndexEntries) {
    BindingTypeRegistry registry;
    registry.RegisterStruct<Inner>("A").AddField(&Inner::value, "value");
    registry.RegisterType(sizeof(Inner), "B", StaticType::Identity<Inner>(), false);
    // The identity was re-pointed to the later type.
    EXPECT_EQ(registry.FindType(StaticType::Identity<Inner>()), registry.FindType("B"));

    // UnregisterType erases an identity entry only when it points at the type being removed. The
    // hash of A leads to B here, so the entry is kept.
    registry.UnregisterType("A");
    EXPECT_EQ(registry.FindType("A"), nullptr);
    // The identity entry belongs to B and stays.
    EXPECT_EQ(registry.FindType(StaticType::Identity<Inner>()), registry.FindType("B"));
    // Had B been removed before A, the shared identity entry would have gone with it and A would
    // be found by name only.
    registry.UnregisterType("B");
    EXPECT_EQ(registry.FindType(StaticType::Identity<Inner>()), nullptr);
    registry.UnregisterType("B");  // unknown names are ignored
    EXPECT_TRUE(registry.SnapshotTypes().empty());

    // A name can be registered afresh after removal.
    EXPECT_FALSE(registry.RegisterStruct<Inner>("A").existed);
}

TEST(TypeRegistryTest, SnapshotKeepsRegistrationOrderAndIsACopy) {
    BindingTypeRegistry registry;
    // Zeta goes in before Alpha so that a snapshot sorted by name would fail.
    registry.RegisterStruct<Inner>("Zeta");
    registry.RegisterEnum<Reason>("Alpha");
    // The entries are copied, but their names and descriptors still point into the registry, so
    // they may be read only while those types stay registered.
    BindingTypeSnapshot before = registry.SnapshotTypes();
    registry.RegisterStruct<Notice>("Mid");
    ASSERT_EQ(before.size(), 2u);
    EXPECT_EQ(before[0].name, "Zeta");
    EXPECT_EQ(before[1].name, "Alpha");
    EXPECT_EQ(before[1].descriptor, registry.FindType("Alpha"));
    EXPECT_EQ(registry.SnapshotTypes().size(), 3u);
}

TEST(TypeRegistryTest, ConcurrentRegistrationsOfOneNameMakeOneType) {
    BindingTypeRegistry registry;
    constexpr int kThreads = 8;
    std::atomic<int> created{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            // Nothing lines the threads up, so their overlap varies from run to run. Whichever
            // takes the mutex first adds the type, and the other seven find it there.
            if (!registry.RegisterStruct<Inner>("Shared").existed) {
                ++created;
            }
            EXPECT_NE(registry.FindType("Shared"), nullptr);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(created.load(), 1);
    EXPECT_EQ(registry.SnapshotTypes().size(), 1u);
}

TEST(TypeRegistryTest, DestructionFreesEveryDescriptorFieldAndConverter) {
    // Read before the registry exists and again after it is gone; the two are compared with each
    // other and not with zero, since the process may hold other live blocks.
    const Memory::CounterSnapshot before = Memory::ReadCounters();
    {
        BindingTypeRegistry registry;
        // The long value name, and the long field name and tag below, are meant to outgrow a
        // string's inline buffer, so that a string left behind would show up as a live block.
        registry.RegisterEnum<Reason>("Reason").AddValue("A rather long value name", Reason{1});
        registry.RegisterStruct<Inner>("Inner").AddField(&Inner::value, "value");
        auto builder = registry.RegisterStruct<EveryKind>("EveryKind");
        builder.AddField(&EveryKind::inners, "inners")
            .AddField(&EveryKind::text, "a field name longer than the inline buffer")
            .AddTags({"$builtin", "a tag longer than the inline buffer of a string"});
        // Inner is the second of three types, so this removes one from the middle by hand and
        // leaves the other two to the destructor, which takes the latest first.
        registry.UnregisterType("Inner");
    }
    const Memory::CounterSnapshot after = Memory::ReadCounters();
    EXPECT_EQ(after.LiveBlocks(), before.LiveBlocks());
    EXPECT_EQ(after.LiveBytes(), before.LiveBytes());
}

}  // namespace
}  // namespace Brox
