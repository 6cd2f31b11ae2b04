#include "binding/type_identity.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "binding/fnv1a.h"
#include "testing/thread_latch.h"

namespace {

struct NamedRecord {};
struct PlainRecord {};
// Used by the thread test alone; if another test asked for its identity first, the threads would
// only read a finished record.
struct RacedRecord {};

template <typename T>
struct OtherAllocator : std::allocator<T> {
    // The rebind inherited from std::allocator before C++20 names std::allocator<U>, which would
    // turn a rebound copy back into the standard allocator.
    template <typename U>
    struct rebind {
        using other = OtherAllocator<U>;
    };
};

}  // namespace

BROX_DECLARE_TYPE_NAME(NamedRecord);

namespace Brox {
namespace {

TEST(Fnv1a, KnownTexts) {
    struct Row {
        std::string_view text;
        std::uint32_t hash;
    };
    // The "ab\0cd" row passes its length 5 explicitly, since a view made from the bare literal
    // would already end at "ab". For "\xff" only the low byte changes, 0xC5 ^ 0xFF = 0x3A, giving
    // 0x811C9D3A before the multiplication; a sign-extended char would flip all 32 bits.
    static constexpr Row kRows[] = {
        {"", 0x811C9DC5u},                              // the offset basis
        {"a", 0xE40C292Cu},                             // one byte
        {"foobar", 0xBF9CF968u},                        // the published test vector
        {{"ab\0cd", 5}, Fnv1a("ab")},                   // stops at the first NUL
        {"\xff", (0x811C9DC5u ^ 0xFFu) * 0x01000193u},  // bytes are unsigned
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(std::string(row.text));
        EXPECT_EQ(Fnv1a(row.text), row.hash);
        EXPECT_EQ(Fnv1a(std::string(row.text).c_str()), row.hash);
    }
    // A null pointer hashes like the empty text instead of being read.
    EXPECT_EQ(Fnv1a(static_cast<const char*>(nullptr)), kFnv1aOffsetBasis);
}

TEST(TypeIdentity, HashIsComputedAtCompileTimeAndMatchesTheRecord) {
    // The constexpr variable makes the build fail if the hash stops being a constant expression.
    constexpr std::uint32_t hash = StaticType::HashCode<PlainRecord>();
    const TypeIdentity* first = StaticType::Identity<PlainRecord>();
    const TypeIdentity* second = StaticType::Identity<PlainRecord>();
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->hash, hash);
    EXPECT_EQ(StaticType::HashCode<PlainRecord>(), hash);
}

TEST(TypeIdentity, DistinctTypesHaveDistinctHashesAndRecords) {
    // Many rows differ only by a reference, a const, the sign or the allocator. The registry's
    // identity index is keyed by the hash alone, so two types with one hash would overwrite each
    // other's entry there.
    const std::vector<std::pair<const char*, const TypeIdentity*>> identities = {
        {"int", StaticType::Identity<int>()},
        {"int&", StaticType::Identity<int&>()},
        {"const int", StaticType::Identity<const int>()},
        {"const int&", StaticType::Identity<const int&>()},
        {"unsigned", StaticType::Identity<unsigned>()},
        {"bool", StaticType::Identity<bool>()},
        {"vector<int>", StaticType::Identity<std::vector<int>>()},
        {"vector<int, other>", StaticType::Identity<std::vector<int, OtherAllocator<int>>>()},
        {"PlainRecord", StaticType::Identity<PlainRecord>()},
        {"NamedRecord", StaticType::Identity<NamedRecord>()},
        {"void", StaticType::Identity<void>()},
    };
    std::map<std::uint32_t, const char*> byHash;
    std::set<const TypeIdentity*> records;
    for (const auto& [name, identity] : identities) {
        SCOPED_TRACE(name);
        // On a duplicate, emplace keeps the old entry, so it->second names the earlier type in the
        // message.
        const auto [it, inserted] = byHash.emplace(identity->hash, name);
        EXPECT_TRUE(inserted) << "same hash as " << it->second;
        EXPECT_TRUE(records.insert(identity).second);
    }
}

TEST(TypeIdentity, GeneratedNameIsHashInEightUpperCaseDigits) {
    struct Row {
        std::uint32_t hash;
        const char* name;
    };
    static constexpr Row kRows[] = {
        {0x0000ABCDu, "#0000ABCD"},  // leading zeros kept, upper-case letters
        {0u, "#00000000"},
        {0xFFFFFFFFu, "#FFFFFFFF"},
        {0x811C9DC5u, "#811C9DC5"},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        const TypeIdentity record(row.hash, nullptr);
        EXPECT_STREQ(record.name, row.name);
        EXPECT_EQ(record.name, record.nameBuffer);  // no allocation: the record's own buffer
    }

    const TypeIdentity* plain = StaticType::Identity<PlainRecord>();
    char expected[16];
    std::snprintf(expected, sizeof expected, "#%08X", static_cast<unsigned>(plain->hash));
    EXPECT_STREQ(plain->name, expected);
    EXPECT_EQ(plain->name, plain->nameBuffer);
    EXPECT_EQ(StaticType::Name<PlainRecord>(), plain->name);
}

TEST(TypeIdentity, DeclaredNameIsTheSignatureOfTheNameFunction) {
    struct Row {
        const char* type;
        const char* name;
        const TypeIdentity* identity;
    };
    const Row rows[] = {
        {"NamedRecord", StaticType::Name<NamedRecord>(), StaticType::Identity<NamedRecord>()},
        // The dynamic value declares its name wherever its identity is taken, even where the
        // class is incomplete.
        {"BindingProperty", StaticType::Name<BindingProperty>(),
         StaticType::Identity<BindingProperty>()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        // The full text of a signature differs between compilers, so only the parts that must
        // occur are searched for.
        EXPECT_NE(std::strstr(row.name, "StaticType::Name"), nullptr) << row.name;
        EXPECT_NE(std::strstr(row.name, row.type), nullptr) << row.name;
        EXPECT_EQ(row.identity->name, row.name);
        EXPECT_NE(row.name[0], '#');
    }
}

TEST(TypeIdentity, FirstRequestsFromManyThreadsShareOneRecord) {
    constexpr int kThreads = 8;
    Brox::TestSupport::ThreadLatch start(kThreads);
    // Sized up front, so each thread writes its own element without a lock and the vector never
    // reallocates.
    std::vector<const TypeIdentity*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            // Holds each thread until all eight have arrived, so that the first requests overlap
            // as closely as possible.
            start.arrive_and_wait();
            seen[i] = StaticType::Identity<RacedRecord>();
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (const TypeIdentity* identity : seen) {
        EXPECT_EQ(identity, seen[0]);
    }
    EXPECT_EQ(seen[0]->hash, StaticType::HashCode<RacedRecord>());
    EXPECT_STREQ(seen[0]->name, StaticType::Identity<RacedRecord>()->nameBuffer);
}

TEST(BindingTypeKind, Names) {
    // The kind is a raw number so that the table can hold values outside the named ones, such as
    // 20 and 0xFFFFFFFF. Those must give an empty string and not null, which EXPECT_STREQ tells
    // apart.
    struct Row {
        std::uint32_t kind;
        const char* name;
    };
    static constexpr Row kRows[] = {
        {0, ""},        {1, "bool"},       {2, "int8"},    {3, "uint8"},     {4, "int16"},
        {5, "uint16"},  {6, "int32"},      {7, "uint32"},  {8, "int64"},     {9, "uint64"},
        {10, "float"},  {11, "double"},    {12, "string"}, {13, "object"},   {14, "blob"},
        {15, "vector"}, {16, "enum"},      {17, "struct"}, {18, "callback"}, {19, "map"},
        {20, ""},       {0xFFFFFFFFu, ""},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.kind);
        EXPECT_STREQ(BindingTypeKindName(static_cast<BindingTypeKind>(row.kind)), row.name);
    }
}

TEST(BindingTypeIdentifier, DefaultIsNoTypeAndComparesFieldByField) {
    const BindingTypeIdentifier none;
    EXPECT_EQ(none.kind, BindingTypeKind::None);
    EXPECT_EQ(none.elementKind, BindingTypeKind::None);
    EXPECT_EQ(none.descriptor, nullptr);
    const BindingTypeIdentifier strings{BindingTypeKind::Vector, BindingTypeKind::String, nullptr};
    EXPECT_NE(strings, none);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments. The omitted descriptor is null, so all three fields match.
    EXPECT_EQ(strings, (BindingTypeIdentifier{BindingTypeKind::Vector, BindingTypeKind::String}));
    EXPECT_NE(strings, (BindingTypeIdentifier{BindingTypeKind::Vector, BindingTypeKind::Int32}));
}

}  // namespace
}  // namespace Brox
