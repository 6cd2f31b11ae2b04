#include "logging/log_groups.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "logging/log_api.h"
#include "logging/log_print.h"

namespace Brox {
namespace {

// Only the last test of this program registers new names; the others look names up.

TEST(LogGroups, LookupMatchesTheFirstThreeCharactersExactly) {
    struct Row {
        const char* name;
        std::uint64_t mask;
    };
    constexpr Row kRows[] = {
        {"DBG", kLogGroupDbg},
        {"GEN", kLogGroupGen},
        {"XTR", kLogGroupXtr},
        {"PRF", kLogGroupPrf},
        {"MEM", kLogGroupMem},
        {"DSK", kLogGroupDsk},
        {"NET", kLogGroupNet},
        {"TST", kLogGroupTst},
        {"LOC", kLogGroupLoc},
        {"NETWORK", 0x40},  // a longer name with the same first three letters
        {"LOCALE", 0x100},  //
        {"net", 0},         // case-sensitive
        {"NE", 0},          // shorter names are not prefixes
        {"", 0},            //
        {"???", 0},         // what undefined entries read is no name
        {nullptr, 0},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name ? row.name : "(null)");
        EXPECT_EQ(FindGroup(row.name), row.mask);
    }
    EXPECT_EQ(DefinedGroupCount(), 9u) << "eight names and LOC after start-up";
}

TEST(LogGroups, RegisteringAKnownNameReturnsItsMaskAndAddsNothing) {
    const std::size_t before = DefinedGroupCount();
    EXPECT_EQ(RegisterGroup("NET"), 0x40u);
    EXPECT_EQ(RegisterGroup("NETWORK"), 0x40u);
    EXPECT_EQ(RegisterGroup("LOC"), 0x100u);
    std::uint64_t out = 0;
    EXPECT_EQ(GetLogApi()->RegisterGroup(&out, "DBG!"), 0x1u);
    EXPECT_EQ(out, 0x1u);
    EXPECT_EQ(RegisterGroup(nullptr), 0u);
    EXPECT_EQ(DefinedGroupCount(), before);
}

TEST(LogGroups, FormatGroupsListsNamesFromBitZeroAndTruncates) {
    struct Row {
        std::uint64_t mask;
        std::size_t size;
        const char* expected;
        const char* rule;
    };
    constexpr Row kRows[] = {
        {0x0, 64, "", "mask 0"},
        {0x41, 64, "DBG;NET", "two names, no blanks"},
        {0x1FF, 64, "DBG;GEN;XTR;PRF;MEM;DSK;NET;TST;LOC", "every name after start-up"},
        {0x100, 64, "LOC", "the start-up group"},
        {std::uint64_t{1} << 20, 64, "???", "an undefined bit"},
        {std::uint64_t{1} << 63, 64, "???", "the top bit"},
        {0x3, 8, "DBG;GEN", "exactly fits"},
        {0x3, 7, "DBG;GE", "cut in the second name"},
        {0x3, 5, "DBG;", "cut after the separator"},
        {0x3, 4, "DBG", "cut before the separator"},
        {0x1, 3, "DB", "cut in the first name"},
        {0x1, 1, "", "room only for the NUL"},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.rule);
        std::vector<char> buffer(row.size + 4, '\x7f');
        FormatGroups(buffer.data(), row.size, row.mask);
        EXPECT_STREQ(buffer.data(), row.expected);
        for (std::size_t i = row.size; i < buffer.size(); ++i) {
            ASSERT_EQ(buffer[i], '\x7f') << "wrote past the buffer at " << i;
        }
    }
    // The operation table's slot is the same function.
    char text[16];
    GetLogApi()->FormatGroups(text, sizeof text, 0x41);
    EXPECT_STREQ(text, "DBG;NET");
}

TEST(LogGroups, RegistrationTakesTheNextBitUntilAll64AreUsed) {
    ASSERT_EQ(DefinedGroupCount(), 9u) << "this test must be the program's first registration";
    const LogApi* api = GetLogApi();

    // The first new name takes bit 9, and FormatGroups shows it beside LOC.
    EXPECT_EQ(RegisterGroup("NEWGROUP"), 0x200u);
    EXPECT_EQ(RegisterGroup("NEW"), 0x200u);
    char text[kLogGroupsTextCapacity];
    FormatGroups(text, sizeof text, 0x300);
    EXPECT_STREQ(text, "LOC;NEW");

    // Threads registering one new name together get one bit.
    std::vector<std::uint64_t> masks(8, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < masks.size(); ++t) {
        threads.emplace_back([t, &masks] { masks[t] = RegisterGroup("CCC"); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const std::uint64_t mask : masks) {
        EXPECT_EQ(mask, 0x400u);
    }
    EXPECT_EQ(DefinedGroupCount(), 11u);

    // Through the operation table, the mask is also stored through the out argument.
    std::uint64_t out = 0;
    EXPECT_EQ(api->RegisterGroup(&out, "ABC"), 0x800u);
    EXPECT_EQ(out, 0x800u);

    // Fill the table: bits 12 to 63.
    for (std::size_t bit = 12; bit < kLogGroupCount; ++bit) {
        char name[4];
        std::snprintf(name, sizeof name, "G%02zu", bit);
        ASSERT_EQ(RegisterGroup(name), std::uint64_t{1} << bit) << name;
    }
    EXPECT_EQ(DefinedGroupCount(), 64u);

    // A 65th name gets 0 and nothing is stored; known names are still found.
    out = 0x5A5A;
    EXPECT_EQ(api->RegisterGroup(&out, "ZZZ"), 0u);
    EXPECT_EQ(out, 0x5A5Au);
    EXPECT_EQ(RegisterGroup("ZZZ"), 0u);
    EXPECT_EQ(RegisterGroup("NET"), 0x40u);
    EXPECT_EQ(RegisterGroup("G63"), std::uint64_t{1} << 63);

    // Every name at once: 64 names and 63 separators fill the largest text exactly.
    FormatGroups(text, sizeof text, ~std::uint64_t{0});
    EXPECT_EQ(std::string(text).size(), kLogGroupsTextCapacity - 1);
    EXPECT_EQ(std::string(text).substr(0, 12), "DBG;GEN;XTR;");
    EXPECT_EQ(std::string(text).substr(std::string(text).size() - 7), "G62;G63");
}

}  // namespace
}  // namespace Brox
