// The event log of gux-host serve: numbering, readers that fall behind, waiting and closing.
#include "tools/gux-host/serve_event_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace Brox::GuxHost {
namespace {

using std::chrono::milliseconds;

// Long enough never to be reached by a reader that is woken as it should be.
constexpr milliseconds kGenerous{60000};

TEST(EventLog, ReadersGetTheLinesAfterTheirNumberInOrder) {
    EventLog log;
    EXPECT_EQ(log.Last(), 0u);
    EXPECT_EQ(log.Append("a"), 1u);
    EXPECT_EQ(log.Append("b"), 2u);
    EXPECT_EQ(log.Append("c"), 3u);
    const EventLog::Batch all = log.Read(0, milliseconds(0));
    ASSERT_EQ(all.lines.size(), 3u);
    EXPECT_EQ(all.lines[0], (std::pair<uint64_t, std::string>{1, "a"}));
    EXPECT_EQ(all.lines[2], (std::pair<uint64_t, std::string>{3, "c"}));
    const EventLog::Batch rest = log.Read(2, milliseconds(0));
    ASSERT_EQ(rest.lines.size(), 1u);
    EXPECT_EQ(rest.lines[0].second, "c");
    EXPECT_EQ(rest.missed, 0u);
    EXPECT_TRUE(log.Read(3, milliseconds(0)).lines.empty());
}

TEST(EventLog, AReaderTooFarBehindIsToldHowManyLinesItMissed) {
    EventLog log;
    const std::size_t total = EventLog::kCapacity + 5;
    for (std::size_t i = 1; i <= total; ++i) {
        log.Append(std::to_string(i));
    }
    EXPECT_EQ(log.Last(), total);
    const EventLog::Batch batch = log.Read(2, milliseconds(0));
    // Lines 3 ... 7 are gone; the batch starts with the oldest kept, line 6.
    EXPECT_EQ(batch.missed, 3u);
    ASSERT_EQ(batch.lines.size(), EventLog::kCapacity);
    EXPECT_EQ(batch.lines.front(), (std::pair<uint64_t, std::string>{6, "6"}));
    EXPECT_EQ(batch.lines.back().first, total);
    // A reader that kept up misses nothing.
    EXPECT_EQ(log.Read(total - 1, milliseconds(0)).missed, 0u);
}

TEST(EventLog, AWaitingReaderWakesForANewLineAndForClose) {
    EventLog log;
    log.Append("first");
    std::thread writer([&log] { log.Append("second"); });
    // Whether the line comes before or during the wait, the read returns it.
    const EventLog::Batch batch = log.Read(1, kGenerous);
    writer.join();
    ASSERT_EQ(batch.lines.size(), 1u);
    EXPECT_EQ(batch.lines[0].second, "second");
    EXPECT_FALSE(batch.closed);

    std::thread closer([&log] { log.Close(); });
    const EventLog::Batch closed = log.Read(2, kGenerous);
    closer.join();
    EXPECT_TRUE(closed.closed);
    EXPECT_TRUE(closed.lines.empty());
    // Lines appended after Close are still read, with the flag set.
    log.Append("late");
    const EventLog::Batch late = log.Read(2, kGenerous);
    EXPECT_TRUE(late.closed);
    ASSERT_EQ(late.lines.size(), 1u);
}

}  // namespace
}  // namespace Brox::GuxHost
