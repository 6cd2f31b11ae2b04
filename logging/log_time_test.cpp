/*
 * Checks the two timestamp formatters and the local-time capture, both called directly and through
 * the LogApi table. Fixed times give exact texts and lengths, while the captured time can only be
 * checked for its ranges.
 */
#include "logging/log_time.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "logging/log_api.h"

namespace Brox {
namespace {

constexpr LogLocalTime kMarch7 = {2019, 3, 7, 8, 5, 9, 42};
// A three-digit year and zero fields show the padding: 999 must appear as 0999.
constexpr LogLocalTime kEarly = {999, 1, 1, 0, 0, 0, 0};
constexpr LogLocalTime kLast = {2024, 12, 31, 23, 59, 59, 999};

using Formatter = std::int32_t (*)(char*, std::size_t, const LogLocalTime*);

TEST(LogTime, TimestampsFitOrAreCutAndReportMinusOne) {
    struct Row {
        Formatter format;
        const LogLocalTime* time;
        std::size_t size;
        const char* text;
        std::int32_t result;
        const char* rule;
    };
    // The sizes around each limit matter most: 23 characters need 24 bytes, and 19 need 20.
    const Row rows[] = {
        {FormatTimestamp, &kMarch7, 64, "2019-03-07T08:05:09.042", 23, "timestamp"},
        {FormatTimestamp, &kEarly, 64, "0999-01-01T00:00:00.000", 23, "zero padding"},
        {FormatTimestamp, &kLast, 64, "2024-12-31T23:59:59.999", 23, "largest fields"},
        {FormatTimestamp, &kMarch7, 24, "2019-03-07T08:05:09.042", 23, "exactly fits"},
        {FormatTimestamp, &kMarch7, 23, "2019-03-07T08:05:09.04", -1, "one short"},
        {FormatTimestamp, &kMarch7, 1, "", -1, "room for the NUL only"},
        {FormatFileTimestamp, &kMarch7, 64, "2019-03-07T08-05-09", 19, "file timestamp"},
        {FormatFileTimestamp, &kEarly, 64, "0999-01-01T00-00-00", 19, "zero padding"},
        {FormatFileTimestamp, &kMarch7, 20, "2019-03-07T08-05-09", 19, "exactly fits"},
        {FormatFileTimestamp, &kMarch7, 19, "2019-03-07T08-05-0", -1, "one short"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.rule);
        // Four guard bytes follow the size given to the formatter; the loop below expects them to
        // keep their fill value.
        std::vector<char> buffer(row.size + 4, '\x7f');
        EXPECT_EQ(row.format(buffer.data(), row.size, row.time), row.result);
        EXPECT_STREQ(buffer.data(), row.text);
        for (std::size_t i = row.size; i < buffer.size(); ++i) {
            ASSERT_EQ(buffer[i], '\x7f') << "wrote past the buffer at " << i;
        }
    }
}

TEST(LogTime, OperationTableSlotsAreTheSameFunctions) {
    const LogApi* api = GetLogApi();
    char text[kLogTimestampCapacity];
    EXPECT_EQ(api->FormatTimestamp(text, sizeof text, &kMarch7), 23);
    EXPECT_STREQ(text, "2019-03-07T08:05:09.042");
    EXPECT_EQ(api->FormatFileTimestamp(text, sizeof text, &kMarch7), 19);
    EXPECT_STREQ(text, "2019-03-07T08-05-09");
    // Size 0 must return -1 and leave even the first byte alone, hence the marker character.
    char none[1] = {'x'};
    EXPECT_EQ(api->FormatTimestamp(none, 0, &kMarch7), -1);
    EXPECT_EQ(none[0], 'x');
}

TEST(LogTime, CapturedLocalTimeHasFieldsInRange) {
    using Capture = void (*)(LogLocalTime*);
    // Naming the pointer type lets the direct function and the table's slot stand in one list and
    // pass the same checks.
    for (const Capture capture : {Capture{&CaptureLocalTime}, GetLogApi()->CaptureLocalTime}) {
        LogLocalTime now{};
        capture(&now);
        // Relies on the machine's clock being set to 2020 or later.
        EXPECT_GE(now.year, 2020);
        EXPECT_GE(now.month, 1);
        EXPECT_LE(now.month, 12);
        EXPECT_GE(now.day, 1);
        EXPECT_LE(now.day, 31);
        EXPECT_LE(now.hour, 23);
        EXPECT_LE(now.minute, 59);
        // 60 is allowed because a clock may report a leap second.
        EXPECT_LE(now.second, 60);
        EXPECT_LE(now.millisecond, 999);
        char text[kLogTimestampCapacity];
        // An in-range time with a four-digit year fills the 24-byte buffer exactly: 23 characters
        // and the NUL.
        EXPECT_EQ(FormatTimestamp(text, sizeof text, &now), 23);
    }
}

}  // namespace
}  // namespace Brox
