/*
 * Exercises the malloc-style wrappers, the replaced operator new and delete, and the failure
 * injection, mostly by taking a counter snapshot, running a few calls and comparing with a second
 * snapshot. The counters belong to the whole process and already hold what the test framework
 * allocated, so the tests check differences, not absolute values. Anything that allocates between
 * two snapshots shifts the result, which is why sizes and snapshots are read at exact points. The
 * last two tests swap the process-wide hook table through a FailingAllocations object, whose scope
 * limits the refusals.
 */
#include "core/memory/counting_allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/platform.h"
#include "testing/thread_latch.h"

// The refused-reallocation test asks for more than any heap holds: under AddressSanitizer that
// must give null, as the runtime library does, instead of a report.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}
#endif

namespace Brox::Memory {
namespace {

// Compares the peak pair as well as the four running totals, so a call that raised the peak for a
// moment and then balanced itself still counts as a change.
bool SameCounters(const CounterSnapshot& a, const CounterSnapshot& b) {
    return a.peakLiveBytes == b.peakLiveBytes && a.liveBlocksAtPeak == b.liveBlocksAtPeak &&
           a.bytesAllocated == b.bytesAllocated && a.allocations == b.allocations &&
           a.bytesFreed == b.bytesFreed && a.frees == b.frees;
}

TEST(CountingAllocator, CountsBlockSizesNotRequestedSizes) {
    const CounterSnapshot before = ReadCounters();
    void* block = Allocate(5);
    ASSERT_NE(block, nullptr);
    // The expected size comes straight from the platform layer, so the counters are compared with
    // a figure that does not pass through the allocator's own BlockSize.
    const std::size_t size = Platform::BlockSize(block);
    EXPECT_GE(size, 5u);
    const CounterSnapshot mid = ReadCounters();
    EXPECT_EQ(mid.bytesAllocated - before.bytesAllocated, size);
    EXPECT_EQ(mid.allocations - before.allocations, 1u);
    Free(block);
    const CounterSnapshot after = ReadCounters();
    EXPECT_EQ(after.bytesFreed - before.bytesFreed, size);
    EXPECT_EQ(after.frees - before.frees, 1u);
    EXPECT_EQ(after.LiveBytes(), before.LiveBytes());
}

// Deleting null is ordinary C++. If it were counted, frees would outrun allocations and the live
// block count, their unsigned difference, would come out too low.
TEST(CountingAllocator, FreeOfNullCountsNothing) {
    const CounterSnapshot before = ReadCounters();
    Free(nullptr);
    EXPECT_EQ(ReadCounters().frees, before.frees);
}

TEST(CountingAllocator, ReallocateCountsOldBlockFreedAndNewBlockAllocated) {
    void* block = Allocate(16);
    ASSERT_NE(block, nullptr);
    // The old size has to be read before the call, because the old block may be gone once
    // Reallocate succeeds.
    const std::size_t oldSize = BlockSize(block);
    const CounterSnapshot before = ReadCounters();
    void* grown = Reallocate(block, 4000);
    ASSERT_NE(grown, nullptr);
    const CounterSnapshot after = ReadCounters();
    EXPECT_EQ(after.bytesFreed - before.bytesFreed, oldSize);
    EXPECT_EQ(after.frees - before.frees, 1u);
    EXPECT_EQ(after.bytesAllocated - before.bytesAllocated, BlockSize(grown));
    EXPECT_EQ(after.allocations - before.allocations, 1u);
    Free(grown);

    // From null, reallocate is an allocation with nothing freed, so the live block count
    // stays balanced.
    const CounterSnapshot b2 = ReadCounters();
    void* fresh = Reallocate(nullptr, 8);
    ASSERT_NE(fresh, nullptr);
    const CounterSnapshot a2 = ReadCounters();
    EXPECT_EQ(a2.bytesFreed - b2.bytesFreed, 0u);
    EXPECT_EQ(a2.frees - b2.frees, 0u);
    EXPECT_EQ(a2.allocations - b2.allocations, 1u);
    Free(fresh);
    EXPECT_EQ(ReadCounters().LiveBlocks(), b2.LiveBlocks());
}

TEST(CountingAllocator, ReallocateToNothingCountsOnlyTheFree) {
    void* block = Allocate(48);
    ASSERT_NE(block, nullptr);
    const std::size_t size = BlockSize(block);
    const CounterSnapshot before = ReadCounters();
    void* result = Reallocate(block, 0);
    const CounterSnapshot after = ReadCounters();
    // The runtime library frees the block and may hand out a minimal new one; only a block
    // that exists counts as an allocation.
    const std::uint64_t fresh = result != nullptr ? 1 : 0;
    EXPECT_EQ(after.frees - before.frees, 1u);
    EXPECT_EQ(after.bytesFreed - before.bytesFreed, size);
    EXPECT_EQ(after.allocations - before.allocations, fresh);
    EXPECT_EQ(after.bytesAllocated - before.bytesAllocated, result ? BlockSize(result) : 0u);
    // The 1 on the left puts the freed block back, which avoids an unsigned subtraction. With 10
    // live blocks before, a null result gives 9 + 1 == 10 + 0, and a minimal new block gives 10 +
    // 1 == 10 + 1.
    EXPECT_EQ(after.LiveBlocks() + 1, before.LiveBlocks() + fresh);
    Free(result);
}

TEST(CountingAllocator, RefusedReallocateLeavesTheBlockAndTheCounters) {
    char* block = static_cast<char*>(Allocate(16));
    ASSERT_NE(block, nullptr);
    std::strcpy(block, "kept");
    // Volatile hides the constant from the compiler, which could otherwise warn about the
    // impossible size or reason about the call ahead of time.
    volatile std::size_t tooLarge = SIZE_MAX - 4096;
    const CounterSnapshot before = ReadCounters();
    EXPECT_EQ(Reallocate(block, tooLarge), nullptr);
    const CounterSnapshot after = ReadCounters();
    // The old block is still live: counting it as freed would make the counters drift.
    EXPECT_TRUE(SameCounters(before, after));
    // A failed reallocation leaves the old block's contents and ownership as they were, so it can
    // still be read here and still has to be freed below.
    EXPECT_STREQ(block, "kept");
    Free(block);
}

TEST(CountingAllocator, DuplicateStringCopiesAndCounts) {
    const CounterSnapshot before = ReadCounters();
    char* copy = DuplicateString("hello");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "hello");
    EXPECT_EQ(ReadCounters().allocations - before.allocations, 1u);
    Free(copy);
    EXPECT_EQ(ReadCounters().LiveBlocks(), before.LiveBlocks());
    // No text, no block, nothing counted.
    EXPECT_EQ(DuplicateString(nullptr), nullptr);
    // Measured from the same first snapshot, so the total of 1 is the copy of "hello" alone.
    EXPECT_EQ(ReadCounters().allocations - before.allocations, 1u);
}

TEST(CountingAllocator, PeakFollowsLiveBytesAndRecordsBlockCount) {
    const CounterSnapshot start = ReadCounters();
    // Go well above any earlier peak so that this test sets a new one.
    const std::size_t big =
        static_cast<std::size_t>(start.peakLiveBytes - start.LiveBytes()) + (1u << 20);
    // With a peak of 5 MiB and 2 MiB live, the request is 3 + 1 = 4 MiB, which lifts the live
    // bytes to at least 6 MiB, past the old peak.
    void* a = Allocate(big);
    void* b = Allocate(64);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    const CounterSnapshot peak = ReadCounters();
    // Nothing has been freed since the second allocation, so the peak must equal the present live
    // totals. The small block b must have moved it once more after a.
    EXPECT_EQ(peak.peakLiveBytes, peak.LiveBytes());
    EXPECT_EQ(peak.liveBlocksAtPeak, peak.LiveBlocks());
    Free(a);
    Free(b);
    const CounterSnapshot after = ReadCounters();
    EXPECT_EQ(after.peakLiveBytes, peak.peakLiveBytes) << "frees never lower the peak";
    EXPECT_EQ(after.liveBlocksAtPeak, peak.liveBlocksAtPeak);
}

TEST(CountingAllocator, OperatorNewAndDeleteGoThroughTheCounters) {
    const CounterSnapshot before = ReadCounters();
    {
        auto value = std::make_unique<std::string>(100, 'x');
        std::vector<int> numbers(1000, 7);
        // At least three blocks: the string object, its 100 characters, which are too many for the
        // string's inline buffer, and the vector's array.
        EXPECT_GE(ReadCounters().allocations - before.allocations, 3u);
    }
    const CounterSnapshot after = ReadCounters();
    EXPECT_EQ(after.LiveBytes(), before.LiveBytes());
    EXPECT_EQ(after.LiveBlocks(), before.LiveBlocks());
}

TEST(CountingAllocator, OverAlignedNewIsAlignedAndBalanced) {
    struct alignas(256) Wide {
        char bytes[300];
    };
    const CounterSnapshot before = ReadCounters();
    // An alignment above the default makes the new expression pick the align_val_t overload, and
    // delete its counterpart. Wide is padded to 512 bytes, so with 8-byte pointers 512 + 256 + 8 =
    // 776 bytes are requested, and delete must recover the real block from the pointer stored
    // before the aligned address.
    auto* wide = new Wide;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(wide) % 256, 0u);
    delete wide;
    EXPECT_EQ(ReadCounters().LiveBytes(), before.LiveBytes());
}

TEST(CountingAllocator, OverAlignedNewRefusesSizesWhoseExtraRoomWrapsAround) {
    // The aligned form asks for size + alignment + a pointer: near SIZE_MAX that sum wraps to a
    // few bytes, which must not be handed out as a block of the size asked for.
    volatile std::size_t huge = SIZE_MAX - 16;
    const std::align_val_t alignment{64};
    const CounterSnapshot before = ReadCounters();
    // The operators are called directly to pass a raw byte count. With 64-byte alignment and
    // 8-byte pointers, SIZE_MAX - 16 + 72 wraps to 55 bytes.
    EXPECT_EQ(operator new(huge, alignment, std::nothrow), nullptr);
    EXPECT_EQ(operator new[](huge, alignment, std::nothrow), nullptr);
    EXPECT_THROW((void)operator new(huge, alignment), std::bad_alloc);
    EXPECT_THROW((void)operator new[](huge, alignment), std::bad_alloc);
    // The size check refuses before Allocate is reached, so no request may show up in the count.
    EXPECT_EQ(ReadCounters().allocations, before.allocations);
}

TEST(CountingAllocator, CountersStayConsistentUnderThreads) {
    // The threads exist before the first snapshot and are joined after the last, so that only
    // their loops fall between the two.
    Brox::TestSupport::ThreadLatch start(1), done(4), finish(1);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            start.wait();
            for (int i = 0; i < 20000; ++i) {
                // Sizes run from 1 to 200 and start over, so updates of different byte amounts
                // compete between the threads.
                Free(Allocate(static_cast<std::size_t>(i % 200 + 1)));
            }
            done.count_down();
            finish.wait();
        });
    }
    const CounterSnapshot before = ReadCounters();
    start.count_down();
    done.wait();
    const CounterSnapshot after = ReadCounters();
    finish.count_down();
    for (auto& t : threads) {
        t.join();
    }
    // 4 threads times 20000 rounds; a single lost update would leave the total short.
    EXPECT_EQ(after.allocations - before.allocations, 80000u);
    EXPECT_EQ(after.frees - before.frees, 80000u);
    EXPECT_EQ(after.LiveBytes(), before.LiveBytes());
}

TEST(FailingAllocations, RefusesTheNthRequestOnly) {
    void* blocks[4] = {};
    {
        FailingAllocations failing(3);
        for (auto& b : blocks) {
            b = Allocate(10);
        }
        // The refused request is counted too. Both queries are made while the object is still
        // installed.
        EXPECT_EQ(failing.Requests(), 4u);
        EXPECT_TRUE(failing.Failed());
    }
    EXPECT_NE(blocks[0], nullptr);
    EXPECT_NE(blocks[1], nullptr);
    // The third request is the refused one; the fourth succeeds because failAfter was left false.
    EXPECT_EQ(blocks[2], nullptr);
    EXPECT_NE(blocks[3], nullptr);
    // These blocks were obtained under the failing hooks and are released under the restored ones;
    // the null entry is ignored.
    for (auto* b : blocks) {
        Free(b);
    }
    void* again = Allocate(10);
    EXPECT_NE(again, nullptr) << "the hooks are restored";
    Free(again);
}

TEST(FailingAllocations, OperatorNewThrowsBadAllocAndNothrowReturnsNull) {
    FailingAllocations failing(1, /*failAfter=*/true);
    EXPECT_THROW((void)new int(1), std::bad_alloc);
    // The nothrow form turns the exception into null, and the new expression then skips the
    // initialisation.
    EXPECT_EQ(new (std::nothrow) int(1), nullptr);
    EXPECT_EQ(DuplicateString("x"), nullptr);
    EXPECT_EQ(Reallocate(nullptr, 4), nullptr);
}

}  // namespace
}  // namespace Brox::Memory
