#include "binding/property_heap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <new>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/memory/counting_allocator.h"
#include "testing/allocation_failure_driver.h"
#include "testing/test_region_provider.h"

namespace Brox {
namespace {

using TestSupport::TestRegionProvider;
using Heap = BindingPropertyHeap;

std::uintptr_t Address(const void* p) {
    return reinterpret_cast<std::uintptr_t>(p);
}
std::uintptr_t PageOf(const void* p) {
    return Address(p) & ~std::uintptr_t{Heap::kPageSize - 1};
}
std::size_t CellIndex(const void* cell, std::size_t cellSize) {
    return (Address(cell) - PageOf(cell)) / cellSize;
}

class PropertyHeapTest : public ::testing::Test {
protected:
    PropertyHeapTest() { TestRegionProvider::Reset(); }
    ~PropertyHeapTest() override { TestRegionProvider::Reset(); }

    // The number of cells of the embedded slab of a class.
    static std::size_t EmbeddedCells(std::size_t cellSize) {
        return Heap::LastCellIndex(Heap::kEmbeddedSlabSize, cellSize) + 1 -
               Heap::FirstCellIndex(cellSize);
    }

    BindingPageSource source_{TestRegionProvider::Provider()};
};

TEST_F(PropertyHeapTest, EmbeddedSlabThenAPageInAscendingCellOrder) {
    struct Row {
        std::size_t cellSize;
        std::size_t embeddedCells;  // 0: depends on the header size of the build
        std::size_t lastPageCell;
    };
    static constexpr Row kRows[] = {
        {72, 1, 55},   // the embedded slab holds one 72-byte cell
        {40, 2, 101},  // two 40-byte cells; the last 40-byte cell of a page is 101
        {12, 0, 340},  // the last 12-byte cell of a page is 340
        {4, 0, 1023}, {64, 0, 63},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.cellSize);
        Heap heap(source_);
        std::vector<void*> cells;
        const std::size_t embedded = EmbeddedCells(row.cellSize);
        if (row.embeddedCells != 0) {
            EXPECT_EQ(embedded, row.embeddedCells);
        }
        for (std::size_t i = 0; i < embedded; ++i) {
            cells.push_back(heap.Allocate(row.cellSize));
        }
        EXPECT_EQ(heap.PagesHeld(), 0u);
        EXPECT_EQ(source_.ReadStatistics().pagesTaken, 0u);
        EXPECT_EQ(heap.PageCellBytes(), 0u);
        EXPECT_EQ(heap.CellBytesInUse(), embedded * row.cellSize);
        for (std::size_t i = 1; i < cells.size(); ++i) {
            EXPECT_EQ(Address(cells[i]), Address(cells[i - 1]) + row.cellSize);
        }

        // The next cell comes from a fresh page, first usable cell first, then ascending.
        const std::size_t first = Heap::FirstCellIndex(row.cellSize);
        EXPECT_GE(first * row.cellSize, Heap::kSlabHeaderSize);
        EXPECT_LT((first - 1) * row.cellSize, Heap::kSlabHeaderSize);
        void* previous = nullptr;
        for (std::size_t index = first; index <= row.lastPageCell; ++index) {
            void* cell = heap.Allocate(row.cellSize);
            ASSERT_EQ(CellIndex(cell, row.cellSize), index);
            if (previous != nullptr) {
                ASSERT_EQ(PageOf(cell), PageOf(previous));
            }
            previous = cell;
            cells.push_back(cell);
        }
        EXPECT_EQ(heap.PagesHeld(), 1u);
        // The page is full: one more cell takes a second page.
        void* overflow = heap.Allocate(row.cellSize);
        EXPECT_NE(PageOf(overflow), PageOf(previous));
        EXPECT_EQ(CellIndex(overflow, row.cellSize), first);
        EXPECT_EQ(heap.PagesHeld(), 2u);
        cells.push_back(overflow);
        // Both the full page and the new one count; the embedded cells only in the total.
        const std::size_t pageCells = row.lastPageCell - first + 2;
        EXPECT_EQ(heap.PageCellBytes(), pageCells * row.cellSize);
        EXPECT_EQ(heap.CellBytesInUse(), (pageCells + embedded) * row.cellSize);
        EXPECT_EQ(heap.ClassCellsInUse(row.cellSize), pageCells + embedded);
        EXPECT_EQ(heap.ClassCellsInUse(row.cellSize == 72 ? 4 : 72), 0u);
        for (void* cell : cells) {
            heap.Free(cell, row.cellSize);
        }
        EXPECT_EQ(heap.PagesHeld(), 0u);
        EXPECT_EQ(heap.CellsInUse(), 0u);
        EXPECT_EQ(heap.CellBytesInUse(), 0u);
        EXPECT_EQ(source_.ReadStatistics().pagesTaken, 0u);
    }
}

// Cells freed from a slab that has never-used cells left come back first, most recently freed
// first; then the never-used cells follow in ascending order, each handed out once, until the
// slab is full and the next cell takes a new page.
TEST_F(PropertyHeapTest, FreedCellsComeBackBeforeNeverUsedOnes) {
    for (std::size_t cellSize : {std::size_t{8}, std::size_t{24}, std::size_t{72}}) {
        SCOPED_TRACE(cellSize);
        Heap heap(source_);
        std::vector<void*> cells;
        while (heap.PagesHeld() == 0) {  // through the embedded slab onto a page
            cells.push_back(heap.Allocate(cellSize));
        }
        void* const page = reinterpret_cast<void*>(PageOf(cells.back()));
        const std::size_t first = Heap::FirstCellIndex(cellSize);
        const std::size_t last = Heap::LastCellIndex(Heap::kPageSize, cellSize);
        for (int i = 0; i < 4; ++i) {
            cells.push_back(heap.Allocate(cellSize));
        }
        ASSERT_EQ(CellIndex(cells.back(), cellSize), first + 4);
        // Free the second and the fourth page cell; they come back in reverse order.
        void* second = cells[cells.size() - 4];
        void* fourth = cells[cells.size() - 2];
        heap.Free(second, cellSize);
        heap.Free(fourth, cellSize);
        EXPECT_EQ(heap.Allocate(cellSize), fourth);
        EXPECT_EQ(heap.Allocate(cellSize), second);
        // The rest of the page, in ascending order, each cell once.
        std::set<void*> handedOut;
        for (std::size_t index = first + 5; index <= last; ++index) {
            void* cell = heap.Allocate(cellSize);
            ASSERT_EQ(PageOf(cell), Address(page));
            ASSERT_EQ(CellIndex(cell, cellSize), index);
            ASSERT_TRUE(handedOut.insert(cell).second);
            cells.push_back(cell);
        }
        EXPECT_EQ(heap.PagesHeld(), 1u);
        // Full: a cell freed now is the only free one; after it, a new page.
        heap.Free(cells.back(), cellSize);
        EXPECT_EQ(heap.Allocate(cellSize), cells.back());
        void* overflow = heap.Allocate(cellSize);
        EXPECT_NE(PageOf(overflow), Address(page));
        EXPECT_EQ(heap.PagesHeld(), 2u);
        cells.push_back(overflow);
        for (void* cell : cells) {
            heap.Free(cell, cellSize);
        }
        EXPECT_EQ(heap.CellsInUse(), 0u);
        EXPECT_EQ(heap.PagesHeld(), 0u);
    }
}

TEST_F(PropertyHeapTest, RequestsAreRoundedUpToTheirClass) {
    struct Row {
        std::size_t size;
        std::size_t cellSize;
    };
    static constexpr Row kRows[] = {{1, 4}, {4, 4}, {5, 8}, {10, 12}, {12, 12}, {69, 72}, {72, 72}};
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.size);
        EXPECT_EQ(Heap::CellSizeFor(row.size), row.cellSize);
        // The cell freed by a request of one size is the next one of its class.
        Heap heap(source_);
        void* other = heap.Allocate(row.cellSize == 4 ? 8 : 4);
        void* a = heap.Allocate(row.size);
        heap.Free(a, row.size);
        void* b = heap.Allocate(row.cellSize);
        EXPECT_EQ(b, a);
        heap.Free(b, row.cellSize);
        heap.Free(other, row.cellSize == 4 ? 8 : 4);
    }
    Heap heap(source_);
    EXPECT_THROW(heap.Allocate(0), std::bad_alloc);
    EXPECT_THROW(heap.Allocate(73), std::bad_alloc);
}

TEST_F(PropertyHeapTest, OneCellPastTheEmbeddedSlabTakesAPageAndGivesItBackAtOnce) {
    Heap heap(source_);
    constexpr std::size_t kSize = 40;
    std::vector<void*> cells;
    for (std::size_t i = 0; i < EmbeddedCells(kSize); ++i) {
        cells.push_back(heap.Allocate(kSize));
    }
    EXPECT_EQ(source_.ReadStatistics().pagesTaken, 0u);
    void* extra = heap.Allocate(kSize);
    EXPECT_EQ(heap.PagesHeld(), 1u);
    EXPECT_EQ(source_.ReadStatistics().pagesTaken, 1u);
    heap.Free(extra, kSize);
    EXPECT_EQ(heap.PagesHeld(), 0u);
    EXPECT_EQ(source_.ReadStatistics().pagesTaken, 0u);
    EXPECT_EQ(TestRegionProvider::released.load(), 1);  // its region was the page's alone
    // The embedded slab is never given back; its cells are reused.
    heap.Free(cells.back(), kSize);
    EXPECT_EQ(heap.Allocate(kSize), cells.back());
    EXPECT_EQ(source_.ReadStatistics().pagesTaken, 0u);
    for (void* cell : cells) {
        heap.Free(cell, kSize);
    }
}

TEST_F(PropertyHeapTest, FreedCellIsTheNextOneHandedOutAndAFullSlabReturnsToTheList) {
    Heap heap(source_);
    constexpr std::size_t kSize = 72;
    // Fill the embedded slab and one whole page (55 cells of 72 bytes after the header).
    std::vector<void*> cells;
    cells.push_back(heap.Allocate(kSize));
    const std::size_t pageCells =
        Heap::LastCellIndex(Heap::kPageSize, kSize) + 1 - Heap::FirstCellIndex(kSize);
    for (std::size_t i = 0; i < pageCells; ++i) {
        cells.push_back(heap.Allocate(kSize));
    }
    EXPECT_EQ(heap.PagesHeld(), 1u);
    // Freeing a cell of the full page puts the page back in front: the cell is reused first.
    void* middle = cells[20];
    heap.Free(middle, kSize);
    EXPECT_EQ(heap.Allocate(kSize), middle);
    EXPECT_EQ(heap.PagesHeld(), 1u);
    // Two frees: the most recent comes back first.
    heap.Free(cells[5], kSize);
    heap.Free(cells[9], kSize);
    EXPECT_EQ(heap.Allocate(kSize), cells[9]);
    EXPECT_EQ(heap.Allocate(kSize), cells[5]);
    for (void* cell : cells) {
        heap.Free(cell, kSize);
    }
    EXPECT_EQ(heap.PagesHeld(), 0u);
}

TEST_F(PropertyHeapTest, ManyCellsOfEveryClassStayDistinctAndAllPagesGoBack) {
    Heap heap(source_);
    std::mt19937 random(42);
    struct Cell {
        unsigned char* bytes;
        std::size_t size;
        unsigned char mark;
    };
    std::vector<Cell> cells;
    for (int i = 0; i < 20000; ++i) {
        const std::size_t size = 1 + random() % Heap::kMaxCellSize;
        auto* bytes = static_cast<unsigned char*>(heap.Allocate(size));
        const auto mark = static_cast<unsigned char>(i);
        std::memset(bytes, mark, size);
        cells.push_back({bytes, size, mark});
    }
    EXPECT_GT(heap.PagesHeld(), 18u);
    std::shuffle(cells.begin(), cells.end(), random);
    for (const Cell& cell : cells) {
        for (std::size_t i = 0; i < cell.size; ++i) {
            ASSERT_EQ(cell.bytes[i], cell.mark) << "cells overlap";
        }
        heap.Free(cell.bytes, cell.size);
    }
    EXPECT_EQ(heap.CellsInUse(), 0u);
    EXPECT_EQ(heap.PagesHeld(), 0u);
    const auto statistics = source_.ReadStatistics();
    EXPECT_EQ(statistics.pagesTaken, 0u);
    EXPECT_EQ(statistics.regionsHeld, 0u);
    EXPECT_GE(statistics.regionsReserved, 2u);
}

TEST_F(PropertyHeapTest, RefusedPageIsAnAllocationFailureAndTheHeapStaysUsable) {
    Heap heap(source_);
    std::vector<void*> cells;
    for (std::size_t i = 0; i < EmbeddedCells(16); ++i) {
        cells.push_back(heap.Allocate(16));
    }
    TestRegionProvider::refuse = true;
    EXPECT_THROW(heap.Allocate(16), std::bad_alloc);
    EXPECT_EQ(heap.PagesHeld(), 0u);
    EXPECT_EQ(heap.CellsInUse(), cells.size());
    TestRegionProvider::refuse = false;
    cells.push_back(heap.Allocate(16));
    EXPECT_EQ(heap.PagesHeld(), 1u);
    for (void* cell : cells) {
        heap.Free(cell, 16);
    }
    EXPECT_EQ(heap.PagesHeld(), 0u);
}

TEST_F(PropertyHeapTest, InterningCountsReferencesAndSharesEntries) {
    Heap heap(source_);
    const BindingStringEntry* first = heap.Intern("name");
    const BindingStringEntry* second = heap.Intern(std::string_view("name"));
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->references, 2u);
    EXPECT_STREQ(first->Text(), "name");
    EXPECT_EQ(first->hash, Fnv1a("name"));
    EXPECT_EQ(heap.StringCount(), 1u);

    const BindingStringEntry* other = heap.Intern("Name");
    EXPECT_NE(other, first);
    EXPECT_EQ(heap.StringCount(), 2u);
    // A text is interned up to its first NUL.
    const BindingStringEntry* cut = heap.Intern(std::string_view("name\0tail", 9));
    EXPECT_EQ(cut, first);
    EXPECT_EQ(first->references, 3u);
    heap.AddReference(first);
    EXPECT_EQ(first->references, 4u);

    for (int i = 0; i < 3; ++i) {
        heap.ReleaseString(first);
    }
    EXPECT_EQ(heap.StringCount(), 2u);
    heap.ReleaseString(first);  // the last reference removes the entry
    EXPECT_EQ(heap.StringCount(), 1u);
    heap.ReleaseString(other);
    EXPECT_EQ(heap.StringCount(), 0u);
    EXPECT_EQ(heap.CellsInUse(), 0u);
    // A new entry after removal starts from one reference again.
    const BindingStringEntry* again = heap.Intern("name");
    EXPECT_EQ(again->references, 1u);
    heap.ReleaseString(again);
}

TEST_F(PropertyHeapTest, EmptyTextIsTheSharedUncountedEntry) {
    Heap heap(source_);
    const BindingStringEntry* empty = heap.Intern("");
    EXPECT_EQ(empty, BindingStringEntry::Empty());
    EXPECT_EQ(heap.Intern(static_cast<const char*>(nullptr)), empty);
    EXPECT_EQ(heap.Intern(std::string_view("\0x", 2)), empty);
    EXPECT_EQ(empty->references, 0u);
    EXPECT_STREQ(empty->Text(), "");
    EXPECT_EQ(empty->hash, kFnv1aOffsetBasis);
    heap.ReleaseString(empty);
    heap.AddReference(empty);
    EXPECT_EQ(empty->references, 0u);
    EXPECT_EQ(heap.StringCount(), 0u);
    EXPECT_EQ(heap.CellsInUse(), 0u);  // no cell, and the classes were never needed
}

TEST_F(PropertyHeapTest, ManyStringsAndTheirTableReturnEveryByte) {
    const Memory::CounterSnapshot before = Memory::ReadCounters();
    {
        BindingPageSource source(TestRegionProvider::Provider());
        Heap heap(source);
        std::vector<const BindingStringEntry*> entries;
        for (int i = 0; i < 3000; ++i) {
            entries.push_back(heap.Intern("a somewhat longer member name " + std::to_string(i)));
        }
        std::set<const BindingStringEntry*> distinct(entries.begin(), entries.end());
        EXPECT_EQ(distinct.size(), entries.size());
        for (const BindingStringEntry* entry : entries) {
            heap.ReleaseString(entry);
        }
        EXPECT_EQ(heap.StringCount(), 0u);
        EXPECT_EQ(source.ReadStatistics().pagesTaken, 0u);
    }
    const Memory::CounterSnapshot after = Memory::ReadCounters();
    EXPECT_EQ(after.LiveBytes(), before.LiveBytes());
    EXPECT_EQ(after.LiveBlocks(), before.LiveBlocks());
}

// The string table against a model (text -> references) under a long random run of interning
// and releasing, over texts that include pairs with equal FNV-1a hashes and texts on both sides
// of the inline limit. Every step checks the count; every few steps every live text must still
// be found (the same entry, its count unchanged), which fails when a removal leaves a gap in a
// probe run or loses an entry while the table grows.
TEST_F(PropertyHeapTest, StringTableMatchesAModelUnderInterningAndReleasing) {
    static_assert(Fnv1a("costarring") == Fnv1a("liquid") && Fnv1a("altarage") == Fnv1a("zinke") &&
                      Fnv1a("declinate") == Fnv1a("macallums"),
                  "pairs of texts with one hash");
    std::vector<std::string> texts = {"costarring", "liquid",    "altarage",  "zinke",
                                      "declinate",  "macallums", "altarages", "zinkes"};
    for (int i = 0; i < 400; ++i) {
        texts.push_back("t" + std::to_string(i));
    }
    for (std::size_t length :
         {BindingStringEntry::kInlineTextBytes - 1, BindingStringEntry::kInlineTextBytes,
          BindingStringEntry::kInlineTextBytes + 1, std::size_t{300}}) {
        for (char c : {'a', 'b'}) {
            texts.push_back(std::string(length, c));
        }
    }
    const Memory::CounterSnapshot before = Memory::ReadCounters();
    {
        // A source of its own: its bookkeeping is general memory too.
        BindingPageSource source(TestRegionProvider::Provider());
        Heap heap(source);
        std::map<std::string, std::uint32_t> model;
        std::map<std::string, const BindingStringEntry*> entries;
        std::mt19937 random(7);
        for (int step = 0; step < 20000; ++step) {
            const std::string& text = texts[random() % texts.size()];
            // Mostly interning early on, mostly releasing later, so the table grows and empties.
            const bool release =
                model.count(text) != 0 && random() % 100 < (step < 10000 ? 30 : 70);
            if (release) {
                heap.ReleaseString(entries.at(text));
                if (--model[text] == 0) {
                    model.erase(text);
                    entries.erase(text);
                }
            } else {
                const BindingStringEntry* entry = heap.Intern(text);
                ASSERT_EQ(entry->View(), text);
                ASSERT_EQ(entry->hash, Fnv1a(text));
                if (model.count(text) != 0) {
                    ASSERT_EQ(entry, entries.at(text)) << text;
                } else {
                    entries[text] = entry;
                }
                ASSERT_EQ(entry->references, ++model[text]);
            }
            ASSERT_EQ(heap.StringCount(), model.size());
            if (step % 97 == 0) {
                for (const auto& [live, count] : model) {
                    const BindingStringEntry* found = heap.Intern(live);
                    ASSERT_EQ(found, entries.at(live)) << "step " << step << ": " << live;
                    ASSERT_EQ(found->references, count + 1);
                    heap.ReleaseString(found);
                }
            }
        }
        for (const auto& [text, count] : model) {
            for (std::uint32_t i = 0; i < count; ++i) {
                heap.ReleaseString(entries.at(text));
            }
        }
        EXPECT_EQ(heap.StringCount(), 0u);
        EXPECT_EQ(heap.CellsInUse(), 0u);
    }
    const Memory::CounterSnapshot after = Memory::ReadCounters();
    EXPECT_EQ(after.LiveBytes(), before.LiveBytes());
    EXPECT_EQ(after.LiveBlocks(), before.LiveBlocks());
}

// Interning cuts a text at its first NUL and hashes it in one pass: the length and hash must be
// those of the text before the NUL, for views and for NUL-terminated texts alike.
TEST(Fnv1aUpToNul, CutsAtTheFirstNulAndHashesWhatComesBefore) {
    struct Row {
        std::string_view text;
        std::size_t length;
    };
    static constexpr Row kRows[] = {
        {{"", 0}, 0},         {{"a", 1}, 1},
        {{"member00", 8}, 8}, {{"ab\0cd", 5}, 2},  // stops at the first NUL
        {{"\0x", 2}, 0},      {{"\xFF\x80 high bytes", 13}, 13},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.length);
        const Fnv1aPrefix prefix = Fnv1aUpToNul(row.text);
        EXPECT_EQ(prefix.length, row.length);
        EXPECT_EQ(prefix.hash, Fnv1a(row.text.substr(0, row.length)));
        const std::string terminated(row.text);
        const Fnv1aPrefix fromPointer = Fnv1aUpToNul(terminated.c_str());
        EXPECT_EQ(fromPointer.length, row.length);
        EXPECT_EQ(fromPointer.hash, prefix.hash);
    }
    const Fnv1aPrefix none = Fnv1aUpToNul(static_cast<const char*>(nullptr));
    EXPECT_EQ(none.length, 0u);
    EXPECT_EQ(none.hash, kFnv1aOffsetBasis);
    static_assert(Fnv1aUpToNul(std::string_view("name")).hash == Fnv1a("name"));
}

// The byte comparison of interning: for every length up to 40, equal texts compare equal and a
// difference at any one position (first, middle, in the overlap of the last word, last) is seen.
TEST(SameBytes, SeesEveryDifferenceAtEveryLength) {
    for (std::size_t size = 0; size <= 40; ++size) {
        SCOPED_TRACE(size);
        const std::string a(size, 'k');
        EXPECT_TRUE(internal::SameBytes(a.data(), std::string(a).data(), size));
        for (std::size_t at = 0; at < size; ++at) {
            std::string b = a;
            b[at] = static_cast<char>(b[at] ^ 0x80);
            EXPECT_FALSE(internal::SameBytes(a.data(), b.data(), size)) << "at " << at;
        }
    }
}

// Entries are cells of their own: growing the table moves slots, never entries, so entries held
// across any number of growths keep their address, text and count.
TEST_F(PropertyHeapTest, StringTableGrowthKeepsHeldEntries) {
    Heap heap(source_);
    EXPECT_EQ(heap.StringSlots(), Heap::kInitialStringSlots);
    std::vector<std::string> texts;
    std::vector<const BindingStringEntry*> held;
    for (int i = 0; i < 10; ++i) {
        texts.push_back("held " + std::to_string(i) + std::string(i * 10, 'x'));
        held.push_back(heap.Intern(texts.back()));
        heap.AddReference(held.back());
    }
    for (int i = 0; i < 5000; ++i) {
        heap.Intern("filler " + std::to_string(i));
    }
    EXPECT_GE(heap.StringSlots(), 5010u * 4 / 3);  // grown several times, at most 3/4 full
    EXPECT_EQ(heap.StringSlots() & (heap.StringSlots() - 1), 0u);
    for (std::size_t i = 0; i < held.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        EXPECT_EQ(held[i]->View(), texts[i]);
        EXPECT_STREQ(held[i]->Text(), texts[i].c_str());
        EXPECT_EQ(held[i]->references, 2u);
        EXPECT_EQ(heap.Intern(texts[i]), held[i]);
        EXPECT_EQ(held[i]->references, 3u);
    }
}

// A text up to the inline limit lives in its entry's cell; a longer one takes one block of
// general memory, freed with the entry. The cell is sized by the text.
TEST_F(PropertyHeapTest, ShortTextsAreInsideTheirCellLongOnesInGeneralMemory) {
    struct Row {
        std::size_t length;
        bool inlineText;
    };
    static constexpr Row kRows[] = {
        {1, true},
        {BindingStringEntry::kInlineTextBytes, true},
        {BindingStringEntry::kInlineTextBytes + 1, false},
        {5000, false},
    };
    Heap heap(source_);
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.length);
        const std::string text(row.length, 'q');
        const Memory::CounterSnapshot before = Memory::ReadCounters();
        const BindingStringEntry* entry = heap.Intern(text);
        EXPECT_EQ(entry->View(), text);
        EXPECT_EQ(entry->Text()[row.length], '\0');
        const auto* cell = reinterpret_cast<const char*>(entry);
        const bool inside = entry->Text() == cell + sizeof(BindingStringEntry);
        EXPECT_EQ(inside, row.inlineText);
        EXPECT_LE(Heap::EntryCellSize(row.length), Heap::kMaxCellSize);
        EXPECT_EQ(Memory::ReadCounters().LiveBlocks(),
                  before.LiveBlocks() + (row.inlineText ? 0 : 1));
        EXPECT_EQ(heap.CellsInUse(), 1u);
        heap.ReleaseString(entry);
        EXPECT_EQ(heap.CellsInUse(), 0u);
        EXPECT_EQ(Memory::ReadCounters().LiveBytes(), before.LiveBytes());
    }
}

// Every length on both sides of the inline limit, with distinct bytes, is copied exactly and
// NUL-terminated (short texts are copied word by word).
TEST_F(PropertyHeapTest, TextsOfEveryLengthAreCopiedExactly) {
    Heap heap(source_);
    for (std::size_t length = 1; length <= BindingStringEntry::kInlineTextBytes + 10; ++length) {
        std::string text;
        for (std::size_t i = 0; i < length; ++i) {
            text += static_cast<char>('!' + (i * 7 + length) % 90);
        }
        const BindingStringEntry* entry = heap.Intern(text);
        ASSERT_EQ(entry->View(), text) << length;
        ASSERT_EQ(entry->Text()[length], '\0') << length;
        ASSERT_EQ(std::strlen(entry->Text()), length);
    }
}

// Each allocation that interning makes (the table's slots when it grows, the page of a cell,
// the block of a long text) is made to fail in turn, for each of 200 texts added to a heap that
// holds the ones before it, with the regions of its page source granted and refused: the
// failure is std::bad_alloc, the table is unchanged (the new text is absent, the others are
// found with their counts), and nothing leaks once everything is released.
TEST_F(PropertyHeapTest, InterningFailuresLeaveTheTableUnchangedAndLeakNothing) {
    std::vector<std::string> texts;
    for (int i = 0; i < 200; ++i) {
        // Every third text is long: it needs a block of its own.
        texts.push_back("text " + std::to_string(i) + (i % 3 == 0 ? std::string(100, '-') : ""));
    }
    struct Interned {
        bool threw = false;
        std::size_t count = 0;      // texts in the table after the attempt
        std::string text;           // the entry's text, when nothing was thrown
        bool retried = false;       // when thrown: interning it again with memory adds it
        bool othersFound = false;   // every text before it is its old entry, counted once
        std::size_t pagesLeft = 0;  // pages of the source once the heap is destroyed
    };
    int failures = 0;
    int refusedPages = 0;  // attempts that failed for a refused region alone
    std::uint64_t refusals = 0;
    for (std::size_t added = 0; added < texts.size(); ++added) {
        // Refused regions make the page of a new cell fail too.
        for (const bool refuseRegions : {false, true}) {
            SCOPED_TRACE(texts[added] + (refuseRegions ? ", regions refused" : ""));
            const auto sweep = TestSupport::SweepAllocationFailures(
                [&](TestSupport::FailureScope& scope) {
                    Interned outcome;
                    {
                        // A source of its own: its bookkeeping is general memory too.
                        BindingPageSource source(TestRegionProvider::Provider());
                        {
                            Heap heap(source);
                            std::vector<const BindingStringEntry*> entries;
                            entries.reserve(added + 1);  // no growth while refusals are on
                            for (std::size_t i = 0; i < added; ++i) {
                                entries.push_back(heap.Intern(texts[i]));
                            }
                            TestRegionProvider::refuse = refuseRegions;
                            scope([&] {
                                try {
                                    entries.push_back(heap.Intern(texts[added]));
                                } catch (const std::bad_alloc&) {
                                    outcome.threw = true;
                                }
                            });
                            TestRegionProvider::refuse = false;
                            outcome.count = heap.StringCount();
                            if (outcome.threw) {
                                // The heap takes the text once memory is there again.
                                entries.push_back(heap.Intern(texts[added]));
                                outcome.retried = heap.StringCount() == added + 1;
                            } else {
                                outcome.text = std::string(entries.back()->View());
                            }
                            outcome.othersFound = true;
                            for (std::size_t i = 0; i < entries.size(); ++i) {
                                outcome.othersFound = outcome.othersFound &&
                                                      heap.Intern(texts[i]) == entries[i] &&
                                                      entries[i]->references == 2;
                                heap.ReleaseString(entries[i]);
                                heap.ReleaseString(entries[i]);
                            }
                            EXPECT_EQ(heap.StringCount(), 0u);
                        }
                        outcome.pagesLeft = source.ReadStatistics().pagesTaken;
                    }
                    return outcome;
                },
                [&](const Interned& got, const Interned& reference,
                    const TestSupport::Refusal& refusal) {
                    EXPECT_TRUE(got.othersFound);
                    EXPECT_EQ(got.pagesLeft, 0u);
                    if (got.threw) {
                        ++failures;
                        refusedPages += refusal.refused ? 0 : 1;
                        EXPECT_TRUE(refusal.refused || (refuseRegions && reference.threw));
                        EXPECT_EQ(got.count, added);
                        EXPECT_TRUE(got.retried);
                        return;
                    }
                    EXPECT_EQ(got.count, added + 1);
                    EXPECT_EQ(got.text, texts[added]);
                });
            refusals += sweep.refusals;
        }
    }
    EXPECT_GT(failures, 60);  // long texts, growths and refused pages all failed at least once
    EXPECT_GT(refusedPages, 0);
    // In each of the two settings: the blocks of the 67 long texts and the table's growths.
    EXPECT_GT(refusals, 2 * 67u);
}

// Entries still interned when a heap is destroyed (a heap used directly, without a tree) are
// freed with it, long texts included.
TEST_F(PropertyHeapTest, DestroyingAHeapFreesEntriesStillInterned) {
    const Memory::CounterSnapshot before = Memory::ReadCounters();
    {
        // A source of its own: its bookkeeping is general memory too.
        BindingPageSource source(TestRegionProvider::Provider());
        {
            Heap heap(source);
            for (int i = 0; i < 100; ++i) {
                heap.Intern(std::string(static_cast<std::size_t>(i), 'z') + "!");
            }
            EXPECT_EQ(heap.StringCount(), 100u);
            EXPECT_GT(heap.PagesHeld(), 0u);
        }
        EXPECT_EQ(source.ReadStatistics().pagesTaken, 0u);
    }
    const Memory::CounterSnapshot after = Memory::ReadCounters();
    EXPECT_EQ(after.LiveBytes(), before.LiveBytes());
    EXPECT_EQ(after.LiveBlocks(), before.LiveBlocks());
}

// A heap destroyed while cells are still in use (as a destroyed root leaves them) gives back
// every page it holds: pages with free cells, full pages, and pages of every class.
TEST_F(PropertyHeapTest, DestroyingAHeapGivesBackEveryPageWithCellsStillInUse) {
    {
        Heap heap(source_);
        for (std::size_t cellSize : {std::size_t{4}, std::size_t{40}, std::size_t{72}}) {
            // Three full pages and one partly used, with a few cells freed on the way.
            const std::size_t perPage =
                Heap::LastCellIndex(Heap::kPageSize, cellSize) + 1 - Heap::FirstCellIndex(cellSize);
            std::vector<void*> cells;
            for (std::size_t i = 0; i < EmbeddedCells(cellSize) + 3 * perPage + 5; ++i) {
                cells.push_back(heap.Allocate(cellSize));
            }
            heap.Free(cells[cells.size() / 2], cellSize);  // a full page gets a free cell
            heap.Free(cells.back(), cellSize);
        }
        EXPECT_EQ(heap.PagesHeld(), 12u);
        EXPECT_EQ(source_.ReadStatistics().pagesTaken, 12u);
    }
    EXPECT_EQ(source_.ReadStatistics().pagesTaken, 0u);
    EXPECT_EQ(source_.ReadStatistics().regionsHeld, 0u);
}

TEST_F(PropertyHeapTest, AllocatorUsesCellsForSingleSmallObjectsAndGeneralMemoryOtherwise) {
    struct Largest {
        char bytes[72];
    };
    struct TooLarge {
        char bytes[76];
    };
    Heap heap(source_);
    BindingHeapAllocator<std::uint64_t> allocator = heap.Allocator<std::uint64_t>();
    BindingHeapAllocator<Largest> largest(allocator);
    BindingHeapAllocator<TooLarge> tooLarge(allocator);
    const Memory::CounterSnapshot before = Memory::ReadCounters();
    Largest* cell = largest.allocate(1);  // one object of 72 bytes: a cell
    std::uint64_t* one = allocator.allocate(1);
    EXPECT_EQ(heap.CellsInUse(), 2u);
    EXPECT_EQ(Memory::ReadCounters().allocations, before.allocations);
    std::uint64_t* array = allocator.allocate(2);  // an array: general memory
    TooLarge* big = tooLarge.allocate(1);          // beyond the classes: general memory
    EXPECT_EQ(heap.CellsInUse(), 2u);
    EXPECT_EQ(Memory::ReadCounters().allocations, before.allocations + 2);
    tooLarge.deallocate(big, 1);
    allocator.deallocate(array, 2);
    allocator.deallocate(one, 1);
    largest.deallocate(cell, 1);
    EXPECT_EQ(heap.CellsInUse(), 0u);
    EXPECT_EQ(Memory::ReadCounters().LiveBytes(), before.LiveBytes());

    const BindingHeapAllocator<char> rebound(allocator);
    EXPECT_EQ(rebound.Heap(), &heap);
    EXPECT_TRUE(rebound == allocator);
    Heap otherHeap(source_);
    EXPECT_FALSE(otherHeap.Allocator<char>() == allocator);
}

#if defined(__SANITIZE_ADDRESS__)
TEST_F(PropertyHeapTest, FreedCellsArePoisoned) {
    Heap heap(source_);
    auto* cell = static_cast<volatile unsigned char*>(heap.Allocate(16));
    cell[8] = 1;
    heap.Free(const_cast<unsigned char*>(cell), 16);
    EXPECT_DEATH(cell[8] = 2, "use-after-poison");
}
#endif

}  // namespace
}  // namespace Brox
