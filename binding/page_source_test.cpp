#include "binding/page_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <new>
#include <random>
#include <thread>
#include <vector>

#include "core/memory/counting_allocator.h"
#include "testing/test_region_provider.h"

namespace Brox {
namespace {

using TestSupport::TestRegionProvider;
constexpr std::size_t kPage = BindingPageSource::kPageSize;
// Sizes a plain array below, where one page more than this forces the source to hold a second
// region.
constexpr std::size_t kPagesPerRegionForTest = BindingPageSource::kRegionSize / kPage;

class PageSourceTest : public ::testing::Test {
protected:
    // The body runs after source_ has been built, so a test starts from the counters as Reset
    // leaves them, whatever the construction did.
    PageSourceTest() { TestRegionProvider::Reset(); }
    // Members are destroyed after this body, so anything source_ still does to the provider falls
    // after the reset. Tests therefore check their counters themselves, once their pages are back.
    ~PageSourceTest() override { TestRegionProvider::Reset(); }

    BindingPageSource source_{TestRegionProvider::Provider()};
};

std::uintptr_t Address(void* page) {
    return reinterpret_cast<std::uintptr_t>(page);
}

// Drains one region exactly and then takes one page more. pages[0] can stand for the region's base
// because a new region is handed out from its lowest address.
TEST_F(PageSourceTest, NewRegionHandsOutAlignedPagesFromTheLowestAddressUp) {
    std::vector<void*> pages;
    for (std::size_t i = 0; i < BindingPageSource::kPagesPerRegion; ++i) {
        pages.push_back(source_.TakePage());
    }
    EXPECT_EQ(TestRegionProvider::reserved.load(), 1);
    const std::uintptr_t base = Address(pages[0]);
    // A region aligned to its own size lets the base be found by masking a page's address, as the
    // test with many regions does.
    EXPECT_EQ(base % BindingPageSource::kRegionSize, 0u);
    for (std::size_t i = 0; i < pages.size(); ++i) {
        SCOPED_TRACE(i);
        // Page 0 lies at the base, page 1 one page size above it, and page 15 ends the region.
        EXPECT_EQ(Address(pages[i]), base + i * kPage);
        std::memset(pages[i], 0xA5, kPage);  // committed and writable
    }
    // The seventeenth page needs a second region.
    void* next = source_.TakePage();
    EXPECT_EQ(TestRegionProvider::reserved.load(), 2);
    EXPECT_EQ(Address(next) % kPage, 0u);
    EXPECT_EQ(source_.ReadStatistics().regionsHeld, 2u);
    // Sixteen pages of the first region plus the one from the second.
    EXPECT_EQ(source_.ReadStatistics().pagesTaken, 17u);
    source_.ReturnPage(next);
    for (void* page : pages) {
        source_.ReturnPage(page);
    }
    EXPECT_EQ(source_.ReadStatistics().regionsHeld, 0u);
    EXPECT_EQ(source_.ReadStatistics().pagesTaken, 0u);
}

TEST_F(PageSourceTest, SixteenthReturnedPageReleasesTheRegion) {
    std::vector<void*> pages;
    for (std::size_t i = 0; i < BindingPageSource::kPagesPerRegion; ++i) {
        pages.push_back(source_.TakePage());
    }
    // The fixed seed gives the same order on each run with a given library, so a failure can be
    // repeated.
    std::shuffle(pages.begin(), pages.end(), std::mt19937(7));
    // Stops one short of the end: fifteen returns must leave the region in place, and the
    // sixteenth, made after the loop, releases it.
    for (std::size_t i = 0; i + 1 < pages.size(); ++i) {
        source_.ReturnPage(pages[i]);
        EXPECT_EQ(TestRegionProvider::released.load(), 0) << "after " << i + 1 << " returns";
    }
    EXPECT_EQ(source_.ReadStatistics().regionsHeld, 1u);
    source_.ReturnPage(pages.back());
    EXPECT_EQ(TestRegionProvider::released.load(), 1);
    EXPECT_EQ(source_.ReadStatistics().regionsHeld, 0u);

    // Taking a page afterwards reserves a new region.
    void* page = source_.TakePage();
    EXPECT_EQ(TestRegionProvider::reserved.load(), 2);
    source_.ReturnPage(page);
    EXPECT_EQ(TestRegionProvider::released.load(), 2);
    const auto statistics = source_.ReadStatistics();
    // One region for the sixteen pages and one for the page taken after the release.
    EXPECT_EQ(statistics.regionsReserved, 2u);
    EXPECT_EQ(statistics.regionsReleased, 2u);
}

TEST_F(PageSourceTest, ASourceWithoutRegionsHoldsNoMemory) {
    // One region at a time (a small tree made and destroyed) needs no general memory at all;
    // many regions take records and a larger index, which go with the last region, so a source
    // left behind by an unloaded plugin library keeps nothing but itself.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const std::uint64_t before = Memory::ReadCounters().LiveBytes();
        void* page = source_.TakePage();
        EXPECT_EQ(Memory::ReadCounters().LiveBytes(), before);
        source_.ReturnPage(page);
        EXPECT_EQ(source_.ReadStatistics().regionsReleased, 21u * round + 1);

        std::vector<void*> pages(20 * kPagesPerRegionForTest);
        const std::uint64_t withVector = Memory::ReadCounters().LiveBytes();
        for (void*& taken : pages) {
            taken = source_.TakePage();
        }
        EXPECT_GT(Memory::ReadCounters().LiveBytes(), withVector);
        for (void* taken : pages) {
            source_.ReturnPage(taken);
        }
        EXPECT_EQ(source_.ReadStatistics().regionsHeld, 0u);
        EXPECT_EQ(Memory::ReadCounters().LiveBytes(), withVector);
    }
    // Every page of the rounds found its region again after the index shrank back.
    EXPECT_EQ(TestRegionProvider::reserved.load(), TestRegionProvider::released.load());
    EXPECT_EQ(source_.ReadStatistics().pagesTaken, 0u);
}

// The second page keeps the region in use. Without it, returning the first would empty the region
// and release it, and there would be nothing to reuse.
TEST_F(PageSourceTest, ReturnedPagesAreReusedBeforeANewRegion) {
    void* first = source_.TakePage();
    void* second = source_.TakePage();
    source_.ReturnPage(first);
    void* again = source_.TakePage();
    EXPECT_EQ(again, first);  // the last page returned is the next one handed out
    EXPECT_EQ(TestRegionProvider::reserved.load(), 1);
    source_.ReturnPage(again);
    source_.ReturnPage(second);
    EXPECT_EQ(TestRegionProvider::released.load(), 1);
}

TEST_F(PageSourceTest, RefusedRegionIsAnAllocationFailure) {
    TestRegionProvider::refuse = true;
    // A refusal by the provider reaches the caller as bad_alloc, and the statistics must show
    // neither a region nor a page for the attempt.
    EXPECT_THROW(source_.TakePage(), std::bad_alloc);
    EXPECT_EQ(source_.ReadStatistics().regionsHeld, 0u);
    EXPECT_EQ(source_.ReadStatistics().pagesTaken, 0u);

    // Pages of a region already held are still handed out while the system refuses more.
    TestRegionProvider::refuse = false;
    void* page = source_.TakePage();
    TestRegionProvider::refuse = true;
    std::vector<void*> rest;
    // Starts at 1 because `page` is already the first of the region's pages; after the loop the
    // region has none left, so the next call must ask the provider.
    for (std::size_t i = 1; i < BindingPageSource::kPagesPerRegion; ++i) {
        rest.push_back(source_.TakePage());
    }
    EXPECT_THROW(source_.TakePage(), std::bad_alloc);
    TestRegionProvider::refuse = false;
    source_.ReturnPage(page);
    for (void* p : rest) {
        source_.ReturnPage(p);
    }
    EXPECT_EQ(source_.ReadStatistics().regionsHeld, 0u);
}

// Hundreds of regions at once: the page index grows, every returned page finds its region, a
// region goes back exactly when its sixteenth page does (in any order of returns), and the
// source's bookkeeping is freed with it.
TEST_F(PageSourceTest, ManyRegionsAreIndexedAndReleasedPageByPage) {
    constexpr std::size_t kRegions = 300;
    const Memory::CounterSnapshot before = Memory::ReadCounters();
    {
        // The source and the test's containers live in this inner scope, so their memory is gone
        // before the second snapshot is taken.
        BindingPageSource source(TestRegionProvider::Provider());
        std::vector<void*> pages;
        for (std::size_t i = 0; i < kRegions * BindingPageSource::kPagesPerRegion; ++i) {
            pages.push_back(source.TakePage());
        }
        EXPECT_EQ(source.ReadStatistics().regionsHeld, kRegions);
        std::shuffle(pages.begin(), pages.end(), std::mt19937(17));
        std::map<std::uintptr_t, std::size_t> returned;  // region base -> pages back
        std::size_t released = 0;
        for (void* page : pages) {
            // Clearing the low bits of a page's address gives its region's base. This needs a
            // region size that is a power of two and regions aligned to it.
            const auto base =
                reinterpret_cast<std::uintptr_t>(page) & ~(BindingPageSource::kRegionSize - 1);
            source.ReturnPage(page);
            if (++returned[base] == BindingPageSource::kPagesPerRegion) {
                ++released;
            }
            // An assertion that stops the test, since one wrong release would otherwise be
            // reported again for each of the remaining 4800 returns.
            ASSERT_EQ(source.ReadStatistics().regionsReleased, released);
        }
        EXPECT_EQ(released, kRegions);
        EXPECT_EQ(source.ReadStatistics().regionsHeld, 0u);
        EXPECT_EQ(source.ReadStatistics().pagesTaken, 0u);
    }
    const Memory::CounterSnapshot after = Memory::ReadCounters();
    // Bytes and blocks are compared separately, so a leak in one cannot be hidden by the other.
    EXPECT_EQ(after.LiveBytes(), before.LiveBytes());
    EXPECT_EQ(after.LiveBlocks(), before.LiveBlocks());
    EXPECT_EQ(TestRegionProvider::reserved.load(), TestRegionProvider::released.load());
}

// When the bookkeeping cannot grow, taking a page that needs a new region fails before the
// region is reserved, and the source goes on working afterwards.
TEST_F(PageSourceTest, BookkeepingFailureReservesNoRegion) {
    std::vector<void*> pages;
    pages.reserve(20 * BindingPageSource::kPagesPerRegion);  // no allocation of the test's own
    int failures = 0;
    for (std::size_t i = 0; i < 20 * BindingPageSource::kPagesPerRegion; ++i) {
        const int reservedBefore = TestRegionProvider::reserved.load();
        const auto statistics = source_.ReadStatistics();
        void* page = nullptr;
        try {
            Memory::FailingAllocations failing(1);
            page = source_.TakePage();
        } catch (const std::bad_alloc&) {
            ++failures;
            EXPECT_EQ(TestRegionProvider::reserved.load(), reservedBefore);
            EXPECT_EQ(source_.ReadStatistics().regionsHeld, statistics.regionsHeld);
            EXPECT_EQ(source_.ReadStatistics().pagesTaken, statistics.pagesTaken);
            page = source_.TakePage();  // without failures
        }
        pages.push_back(page);
    }
    // Every new region but the first (whose record is inside the source) needs a record.
    EXPECT_GE(failures, 19);
    for (void* page : pages) {
        source_.ReturnPage(page);
    }
    EXPECT_EQ(source_.ReadStatistics().regionsHeld, 0u);
    EXPECT_EQ(TestRegionProvider::reserved.load(), TestRegionProvider::released.load());
}

TEST_F(PageSourceTest, PagesOfOtherSourcesAndNullAreIgnored) {
    void* page = source_.TakePage();
    // A block that the source did not hand out; returning it, or null, must leave the count of
    // taken pages at one.
    alignas(4096) static unsigned char foreign[4096];
    source_.ReturnPage(foreign);
    source_.ReturnPage(nullptr);
    EXPECT_EQ(source_.ReadStatistics().pagesTaken, 1u);
    source_.ReturnPage(page);
    EXPECT_EQ(source_.ReadStatistics().pagesTaken, 0u);
}

TEST_F(PageSourceTest, ThreadsTakeAndReturnPagesConcurrently) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            std::vector<void*> held;
            std::mt19937 random(static_cast<unsigned>(t));
            for (int round = 0; round < kRounds; ++round) {
                // Between 0 and 23 pages, so that a single round can need more than one region of
                // sixteen.
                const int take = static_cast<int>(random() % 24);
                for (int i = 0; i < take; ++i) {
                    void* page = source_.TakePage();
                    // Marks the page with the thread's number. If another thread were given the
                    // same page, its mark would show up in the check before the return.
                    std::memset(page, t, 64);
                    held.push_back(page);
                }
                std::shuffle(held.begin(), held.end(), random);
                // The limit is drawn anew for each comparison, so the number of pages kept for the
                // next round varies and is at most seven.
                while (held.size() > static_cast<std::size_t>(random() % 8)) {
                    auto* bytes = static_cast<unsigned char*>(held.back());
                    EXPECT_EQ(bytes[0], static_cast<unsigned char>(t));  // no page handed out twice
                    source_.ReturnPage(held.back());
                    held.pop_back();
                }
            }
            // The pages kept from the last round go back here; the zero counts checked after the
            // join depend on it.
            for (void* page : held) {
                source_.ReturnPage(page);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const auto statistics = source_.ReadStatistics();
    EXPECT_EQ(statistics.pagesTaken, 0u);
    EXPECT_EQ(statistics.regionsHeld, 0u);
    EXPECT_EQ(statistics.regionsReserved, statistics.regionsReleased);
    EXPECT_EQ(TestRegionProvider::reserved.load(), TestRegionProvider::released.load());
}

// Runs without the fixture, because this instance is not built on the test provider here. It
// checks identity, alignment and that the whole page can be written.
TEST(PageSourceInstance, IsOneProcessWideSource) {
    BindingPageSource& source = BindingPageSource::Instance();
    EXPECT_EQ(&source, &BindingPageSource::Instance());
    void* page = source.TakePage();
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(page) % kPage, 0u);
    std::memset(page, 0, kPage);
    source.ReturnPage(page);
}

}  // namespace
}  // namespace Brox
