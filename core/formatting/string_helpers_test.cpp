/*
 * Checks the string helpers against tables of inputs and results, with the table types shared
 * where two functions have the same shape of case. Base64 decoding is also run against a small
 * encoder inside the test, which covers all byte values and all three lengths of a final group.
 * The last test reads the allocation counters around a scope to show that the memory taken by the
 * results is given back.
 */
#include "core/formatting/string_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/memory/counting_allocator.h"

namespace Brox {
namespace {

using Pieces = std::vector<std::string>;

TEST(ToLower, LowersAsciiLettersOnly) {
    EXPECT_EQ(ToLower("GET"), "get");
    EXPECT_EQ(ToLower("Content-Type: Application/JSON"), "content-type: application/json");
    EXPECT_EQ(ToLower(""), "");
    EXPECT_EQ(ToLower("@[`{ az09"), "@[`{ az09") << "the bytes next to A-Z and a-z stay";
    // Bytes above 127 stay whatever the process's locale says.
    const std::string high = "\xC0\xC9\xDE\xFF";
    EXPECT_EQ(ToLower(high), high);
    // The explicit lengths keep the NUL and the B behind it in both strings, so the comparison
    // proves that lowering goes on past a NUL.
    EXPECT_EQ(ToLower(std::string("A\0B", 3)), std::string("a\0b", 3));
}

// Serves both splitting tests: for Split the separator is one text to be matched whole, for
// SplitAny it is a set of single characters.
struct SplitRow {
    std::string_view text;
    std::string_view separator;
    Pieces expected;
    const char* rule;
};

// Without overlap "aa" is found in "aaaa" at 0 and 2 only, which leaves an empty piece before,
// between and after: three in all.
TEST(Split, KeepsEmptyPieces) {
    const SplitRow rows[] = {
        {"a&b&c", "&", {"a", "b", "c"}, "pieces in order"},
        {"a&&b", "&", {"a", "", "b"}, "an empty piece between separators"},
        {"a&", "&", {"a", ""}, "a final separator gives an empty last piece"},
        {"&a", "&", {"", "a"}, "a leading separator gives an empty first piece"},
        {"", "&", {""}, "the empty text is one empty piece"},
        {"&", "&", {"", ""}, "the separator alone"},
        {"abc", "&", {"abc"}, "no separator"},
        {"a::b:c::", "::", {"a", "b:c", ""}, "a separator of two characters"},
        {"aaaa", "aa", {"", "", ""}, "occurrences do not overlap"},
        {"a&b", "", {"a&b"}, "an empty separator has no occurrences"},
    };
    for (const SplitRow& row : rows) {
        SCOPED_TRACE(row.rule);
        EXPECT_EQ(Split(row.text, row.separator), row.expected);
    }
}

// The same edge inputs give different results than in Split: the empty text yields no token
// instead of one empty piece, and outer delimiters leave no trace.
TEST(SplitAny, DropsEmptyTokens) {
    const SplitRow rows[] = {
        {"/a//b/", "/", {"a", "b"}, "leading, doubled and trailing delimiters"},
        {"/gux-shutdown/v1/notification", "/", {"gux-shutdown", "v1", "notification"}, "a path"},
        {"a b\tc", " \t", {"a", "b", "c"}, "any of several delimiters"},
        {" \t ", " \t", {}, "delimiters only"},
        {"", "/", {}, "the empty text"},
        {"abc", "", {"abc"}, "no delimiters"},
        {"x", "/", {"x"}, "one token"},
    };
    for (const SplitRow& row : rows) {
        SCOPED_TRACE(row.rule);
        EXPECT_EQ(SplitAny(row.text, row.separator), row.expected);
    }
}

TEST(Join, RangeOfElements) {
    const Pieces parts = {"a", "b", "c", "d"};
    struct Row {
        std::size_t start;
        std::size_t count;
        std::string_view expected;
        const char* rule;
    };
    const Row rows[] = {
        {0, SIZE_MAX, "a_b_c_d", "all elements"},
        {1, 2, "b_c", "a start and a count"},
        {2, 100, "c_d", "a count past the end stops at the end"},
        {3, 1, "d", "the last element alone"},
        {4, 1, "", "a start past the end"},
        {9, 1, "", "a start far past the end"},
        {0, 0, "", "a count of 0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rule);
        EXPECT_EQ(Join(parts, "_", row.start, row.count), row.expected);
    }
    EXPECT_EQ(Join(parts, ""), "abcd");
    // With the count left at its default the range runs to the last element.
    EXPECT_EQ(Join(parts, ", ", 2), "c, d");
    EXPECT_EQ(Join(Pieces{}, "_"), "");
    // Empty elements still count as elements, so two of them are joined by one separator.
    EXPECT_EQ(Join(Pieces{"", ""}, "/"), "/");
}

// Decoded bytes are held as a string_view because its explicit length allows NUL bytes, as in the
// row for "AAAA".
struct Base64Row {
    std::string_view text;
    std::string_view expected;  // the bytes
    const char* rule;
};

// The row "+/+/" can be followed by hand: 62, 63, 62, 63 are the bits 111110 111111 111110 111111,
// which regrouped by eight are FB, FF and BF.
TEST(Base64Decode, DecodesUntilTheEndOrAStopByte) {
    const Base64Row rows[] = {
        {"QUJD", "ABC", "one full group"},
        {"", "", "the empty text"},
        {"aGVsbG8gd29ybGQ=", "hello world", "padding ends the text"},
        {"QQ==QUJD", "A", "decoding stops at the first ="},
        {"QUI", "AB", "a final group of three characters gives two bytes"},
        {"QQ", "A", "a final group of two characters gives one byte"},
        {"QUJDR", "ABC", "a single character left over gives nothing"},
        {"QUJD!QUJD", "ABC", "a byte outside the alphabet stops decoding"},
        {"QU JD", "A", "so does a blank"},
        {"+/+/", "\xFB\xFF\xBF", "+ and / are 62 and 63"},
        {"AAAA", std::string_view("\0\0\0", 3), "zero bytes are kept"},
        {"////", "\xFF\xFF\xFF", "all bits set"},
        {"-_", "", "the URL-safe alphabet is not accepted"},
    };
    for (const Base64Row& row : rows) {
        SCOPED_TRACE(row.rule);
        const std::vector<std::uint8_t> bytes = Base64Decode(row.text);
        // Copied into a std::string so that the bytes compare with the expected text by length and
        // content, NUL bytes included.
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), row.expected);
    }
}

TEST(Base64Decode, RoundTripsEveryByteValue) {
    // Encode 0..255 with a reference encoder written from the alphabet, decode, compare.
    constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    for (int i = 0; i < 256; ++i) {
        bytes.push_back(static_cast<char>(i));
    }
    // The remainders modulo 3 are 2, 0 and 1, so the last group is once partial with two bytes,
    // once full and once partial with a single byte.
    for (std::size_t length : {std::size_t{254}, std::size_t{255}, std::size_t{256}}) {
        SCOPED_TRACE(length);
        std::string encoded;
        for (std::size_t i = 0; i < length; i += 3) {
            const std::size_t n = std::min<std::size_t>(3, length - i);
            std::uint32_t group = 0;
            for (std::size_t j = 0; j < 3; ++j) {
                // Bytes missing from the last group count as zero. The cast to an unsigned byte
                // matters from 128 on: a negative char would be sign-extended and overwrite the
                // bytes already in the group.
                group = (group << 8) | (j < n ? static_cast<std::uint8_t>(bytes[i + j]) : 0u);
            }
            for (std::size_t j = 0; j < 4; ++j) {
                // n bytes need n + 1 characters, and the rest is padding: one byte gives two
                // characters and "==". The shifts 18, 12, 6 and 0 pick the six-bit parts from the
                // top down.
                encoded.push_back(j <= n ? kAlphabet[(group >> (18 - 6 * j)) & 63] : '=');
            }
        }
        const std::vector<std::uint8_t> decoded = Base64Decode(encoded);
        EXPECT_EQ(std::string(decoded.begin(), decoded.end()), bytes.substr(0, length));
    }
}

TEST(StringHelpers, FreeWhatTheyAllocate) {
    const Memory::CounterSnapshot before = Memory::ReadCounters();
    {
        // The final & adds an empty third piece, which the size check below counts.
        const Pieces pieces = Split("a long first piece&second long piece&", "&");
        const Pieces tokens = SplitAny("/one/two//three/", "/");
        const std::string joined = Join(pieces, " and a long separator ");
        const std::string lowered = ToLower(joined);
        const std::vector<std::uint8_t> bytes = Base64Decode("aGVsbG8gd29ybGQ=");
        EXPECT_EQ(pieces.size(), 3u);
        EXPECT_EQ(tokens.size(), 3u);
        EXPECT_EQ(bytes.size(), 11u);
        EXPECT_EQ(lowered.size(), joined.size());
    }
    const Memory::CounterSnapshot after = Memory::ReadCounters();
    // The allocation count does not go down when memory is freed, so a rise proves that the
    // helpers' memory is seen by the counters. Without it the equal live values would prove
    // nothing.
    EXPECT_GT(after.allocations, before.allocations);
    EXPECT_EQ(after.LiveBytes(), before.LiveBytes());
    EXPECT_EQ(after.LiveBlocks(), before.LiveBlocks());
    // The empty text decodes without allocating.
    const Memory::CounterSnapshot emptyBefore = Memory::ReadCounters();
    // Here the reserved size is 0 and no byte is pushed, so the vector never asks for memory.
    EXPECT_TRUE(Base64Decode("").empty());
    EXPECT_EQ(Memory::ReadCounters().allocations, emptyBefore.allocations);
}

}  // namespace
}  // namespace Brox
