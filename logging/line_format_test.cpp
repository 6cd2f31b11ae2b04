#include "logging/line_format.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/platform.h"
#include "logging/log_api.h"
#include "logging/log_manager.h"

namespace Brox {
namespace {

constexpr LogLocalTime kMarch7 = {2019, 3, 7, 8, 5, 9, 42};

// The record refers to the message without copying it, so the text must outlive the record.
LogRecord MakeRecord(std::int32_t level, std::uint64_t groups, const char* message) {
    return LogRecord{kMarch7, level, groups, message};
}

// Whether `text` is made of the characters that `shape` allows at each position: '9' a
// decimal digit, 'F' an upper-case hexadecimal digit, anything else itself.
bool HasShape(const std::string& text, const std::string& shape) {
    if (text.size() != shape.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool digit = c >= '0' && c <= '9';
        const bool hex = digit || (c >= 'A' && c <= 'F');
        const bool ok = shape[i] == '9' ? digit : shape[i] == 'F' ? hex : c == shape[i];
        if (!ok) {
            return false;
        }
    }
    return true;
}

std::string Expand(const char* format, const LogRecord& record,
                   std::size_t size = kLogLineCapacity) {
    // `size` must be at least 1: with 0 FormatLine writes nothing, and the string built below
    // would find no NUL in the filler bytes.
    std::vector<char> buffer(size + 1, '\x7f');
    FormatLine(buffer.data(), size, format, &record);
    return std::string(buffer.data());
}

TEST(FormatLine, TokensAndPlainCharacters) {
    struct Row {
        const char* format;
        std::int32_t level;
        std::uint64_t groups;
        const char* message;
        const char* expected;
        const char* rule;
    };
    // Mask 0x41 has bits 0 and 6 set, which the group row expands to DBG;NET. In the default
    // format the three blanks before WARN are one from the format and two from the level name,
    // which is padded to six characters.
    constexpr Row kRows[] = {
        {"#M", 1, 0x41, "hello", "hello\n", "the message and one line feed"},
        {"#M", 1, 0x41, "hello\n", "hello\n", "a message ending with a line feed gets no other"},
        {"#M", 1, 0x41, "a\n\n", "a\n\n", "only a missing line feed is added"},
        {"#M", 1, 0x41, "", "\n", "an empty message"},
        {"##", 1, 0x41, "hello", "#\n", "a doubled # writes one #"},
        {"", 1, 0x41, "hello", "\n", "the empty format writes a lone line feed"},
        {"#X", 1, 0x41, "hello", "X\n", "# before a non-token writes that character"},
        {"#m", 1, 0x41, "hello", "m\n", "tokens are upper case"},
        {"a#", 1, 0x41, "hello", "a\n", "a trailing # ends the line"},
        {"#", 1, 0x41, "hello", "\n", "a lone #"},
        {"100% #M", 1, 0x41, "%d", "100% %d\n", "no printf conversions"},
        {"#M#M", 1, 0x41, "ab", "abab\n", "tokens repeat"},
        {"#D", 1, 0x41, "hello", "2019-03-07T08:05:09.042\n", "timestamp"},
        {"#G", 1, 0x41, "hello", "DBG;NET\n", "group names"},
        {"#G", 1, 0x0, "hello", "\n", "mask 0 has no group names"},
        {"#L", 0, 0x0, "", "  OKAY\n", "level Okay"},
        {"#L", 1, 0x0, "", "  WARN\n", "level Warn"},
        {"#L", 2, 0x0, "", " ERROR\n", "level Error"},
        {"#L", 3, 0x0, "", "ALWAYS\n", "level Always"},
        {"#L", 9, 0x0, "", "   ???\n", "a level outside 0-3"},
        {"#D| #L| #G| #M", 1, 0x41, "hello", "2019-03-07T08:05:09.042|   WARN| DBG;NET| hello\n",
         "the default target format"},
        {"#D| #L| #G| #M", 1, 0x0, "hello", "2019-03-07T08:05:09.042|   WARN| | hello\n",
         "mask 0 leaves two separators with one blank between them"},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.rule);
        EXPECT_EQ(Expand(row.format, MakeRecord(row.level, row.groups, row.message)), row.expected);
    }
}

TEST(FormatLine, LinesAreCutToTheBufferAndAlwaysEndWithALineFeed) {
    struct Row {
        std::size_t messageLength;
        std::size_t size;
        std::size_t expectedLength;  // characters before the line feed
        const char* rule;
    };
    // The expansion has size - 3 characters of room, and using all of it costs the last two. With
    // size 8 the room is 5, so five characters fill it and 3 remain; with size 9 the room is 6, so
    // the same five stay whole. Sizes 3 and 2 leave no room, and just the line feed is written.
    constexpr Row kRows[] = {
        {5000, 4096, 4091, "a long message loses the last two characters that fitted"},
        {4093, 4096, 4091, "an expansion that uses all its space is cut as well"},
        {4092, 4096, 4092, "one character short of the space is kept whole"},
        {5, 8, 3, "small buffer: the space of 5 is used up, 3 remain"},
        {5, 9, 5, "small buffer with room to spare"},
        {5, 3, 0, "no room for the expansion"},
        {5, 2, 0, "room only for the line feed"},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.rule);
        const std::string message(row.messageLength, 'm');
        const LogRecord record = MakeRecord(1, 0, message.c_str());
        // Eight marker bytes follow the usable part and must come through unchanged.
        std::vector<char> buffer(row.size + 8, '\x7f');
        FormatLine(buffer.data(), row.size, "#M", &record);
        const std::string line(buffer.data());
        EXPECT_EQ(line, std::string(row.expectedLength, 'm') + "\n");
        for (std::size_t i = row.size; i < buffer.size(); ++i) {
            ASSERT_EQ(buffer[i], '\x7f') << "wrote past the buffer at " << i;
        }
    }

    // A buffer of one byte holds only the NUL; a buffer of none is left alone.
    const LogRecord record = MakeRecord(1, 0, "abc");
    char one[2] = {'x', 'y'};
    FormatLine(one, 1, "#M", &record);
    EXPECT_EQ(one[0], '\0');
    EXPECT_EQ(one[1], 'y');
    char none[1] = {'x'};
    FormatLine(none, 0, "#M", &record);
    EXPECT_EQ(none[0], 'x');

    // A line feed that is cut away is replaced.
    const LogRecord endsWithFeed = MakeRecord(1, 0, "abcd\n");
    // The five characters fill the room of 5, dropping two leaves "abc", and the missing line feed
    // is then added again.
    EXPECT_EQ(Expand("#M", endsWithFeed, 8), "abc\n");
}

TEST(FormatLine, ThreadTokenIsTheWritingThreadIn8UpperCaseHexDigits) {
    const LogRecord record = MakeRecord(1, 0, "");
    // Asks for the identifier of whichever thread calls it, so it has to run on the same thread as
    // the expansion it is compared with.
    auto expected = [] {
        char text[16];
        std::snprintf(text, sizeof text, "%08X\n",
                      static_cast<unsigned>(Platform::CurrentThreadId()));
        return std::string(text);
    };
    const std::string mine = Expand("#T", record);
    EXPECT_TRUE(HasShape(mine, "FFFFFFFF\n")) << mine;
    EXPECT_EQ(mine, expected());

    std::string other;
    std::string otherExpected;
    // The join makes both strings safe to read here. The main thread is still running meanwhile,
    // so the two identifiers cannot be the same.
    std::thread([&] {
        other = Expand("#T", record);
        otherExpected = expected();
    }).join();
    EXPECT_EQ(other, otherExpected);
    EXPECT_NE(other, mine);
}

TEST(FormatLine, ElapsedTokenCountsFromItsFirstExpansion) {
    const LogRecord record = MakeRecord(1, 0, "");
    const std::string shape = "999999.999\n";
    // The start value is shared by the whole process and may have been set by an earlier
    // expansion, so the shape is checked and not a value of zero.
    const std::string first = Expand("#H", record);
    EXPECT_TRUE(HasShape(first, shape)) << first;
    // The text has millisecond steps, so the pause must be well above one for the second value to
    // be greater.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string later = Expand("#H", record);
    EXPECT_TRUE(HasShape(later, shape)) << later;
    // stod stops at the line feed, so the lines can be converted as they are.
    EXPECT_GT(std::stod(later), std::stod(first));
}

TEST(FormatLine, ElapsedTextTakesSecondsAndMillisecondsFromAFloat) {
    struct Row {
        std::uint64_t ticks;
        std::uint64_t frequency;
        const char* expected;
        const char* rule;
    };
    // Near 16777 neighbouring floats lie about 0.00195 apart, so 16777.217 becomes 16777.216796875
    // and truncates to 216 milliseconds. Near 123456 the step is 0.0078125, yet the nearest value
    // is 123456.7890625, which still gives 789. A frequency of 0 yields zero time and avoids the
    // division.
    constexpr Row kRows[] = {
        {0, 1000000000, "000000.000", "the first expansion"},
        {1500000000, 1000000000, "000001.500", "seconds and milliseconds"},
        {1000000, 1000000000, "000000.001", "one millisecond"},
        {999999, 1000000000, "000000.000", "milliseconds are truncated"},
        {3723250, 1000, "003723.250", "over an hour"},
        {16777217, 1000, "016777.216", "the 32-bit float cannot hold 16777.217"},
        {123456789, 1000, "123456.789", "the float's error stays below a millisecond here"},
        {5, 0, "000000.000", "a counter without a frequency"},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.rule);
        char text[32];
        // Called directly with chosen ticks, so neither the real counter nor the process-wide
        // start value plays a part.
        internal::FormatElapsed(text, sizeof text, row.ticks, row.frequency);
        EXPECT_STREQ(text, row.expected);
    }
}

TEST(FormatLine, ExecutableTokenNamesTheManagersModule) {
    // With a reference still held elsewhere, the Release below would not remove the manager and
    // the first expectation would fail.
    ASSERT_EQ(LogManager::ReferenceCount(), 0);
    const LogApi* api = GetLogApi();
    api->AddRef();
    api->Release();  // no manager now
    const LogRecord record = MakeRecord(1, 0, "hi");
    // FormatLine only looks for an existing manager and does not create one, so the placeholder
    // name appears.
    EXPECT_EQ(Expand("#E", record), "<unknown>\n");

    api->AddRef();
    const std::string name = Platform::ExecutableFileName();
    ASSERT_FALSE(name.empty());
    // The token promises a bare file name, so a directory separator must not show up.
    EXPECT_EQ(name.find('/'), std::string::npos);
    EXPECT_EQ(Expand("#E", record), name + "\n");

    char thread[16];
    std::snprintf(thread, sizeof thread, "%08X",
                  static_cast<unsigned>(Platform::CurrentThreadId()));
    const std::string expected = name + "(" + thread + "):   WARN| hi\n";
    EXPECT_EQ(Expand("#E(#T): #L| #M", record), expected);

    // The operation table's slot gives the same line.
    char buffer[kLogLineCapacity];
    // This slot makes sure a manager exists before it formats; here one is already held, so both
    // routes must agree.
    api->FormatLine(buffer, sizeof buffer, "#E(#T): #L| #M", &record);
    EXPECT_EQ(std::string(buffer), expected);
    // Balances the second AddRef, so the count is back at 0 for tests that require it.
    api->Release();
}

}  // namespace
}  // namespace Brox
