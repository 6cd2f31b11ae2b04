/*
 * Hands out small cells by size class and stores the tree's interned texts, whose entries are
 * themselves such cells. Each class fills a slab embedded in the heap object first and takes pages
 * from the page source once no slab with a free cell is left. Slabs with free cells hang on the
 * class's current list and full pages on its full list, while a full embedded slab is on neither
 * until one of its cells comes back. The string table probes linearly from a hash's home slot, so
 * adding needs a free slot and removing closes the gap it leaves. On destruction the long texts
 * must go before the pages, because the entries that point to them lie on those pages.
 */
#include "binding/property_heap.h"

#include <bit>
#include <cassert>
#include <cstring>
#include <limits>
#include <new>

#include "binding/internal/sanitizer.h"

namespace Brox {

static_assert(BindingPropertyHeap::kClassCount == 18, "18 size classes of 4 to 72 bytes");
static_assert(BindingPropertyHeap::kPageSize <= 0xFFFF &&
                  BindingPropertyHeap::kPageSize / 4 <= 0xFFFF,
              "slab sizes and cell indices fit 16 bits");
static_assert(BindingPropertyHeap::kSlabHeaderSize < BindingPropertyHeap::kEmbeddedSlabSize / 2,
              "the embedded slab holds at least one cell of every class");
static_assert(BindingPropertyHeap::kSlabHeaderSize == 2 * sizeof(void*) + 4 * sizeof(std::uint16_t),
              "the slab header is two links and four 16-bit fields (24 bytes, or 16 on i386)");
static_assert(BindingPropertyHeap::kInitialStringSlots == std::size_t{1} << 6,
              "the initial slot shift is 32 - 6");
static_assert(BindingPropertyHeap::EntryCellSize(BindingStringEntry::kInlineTextBytes) ==
                  BindingPropertyHeap::kMaxCellSize,
              "an entry with the longest inline text fills the largest cell");
static_assert(sizeof(BindingStringEntry) == 12 && alignof(BindingStringEntry) == 4,
              "entries need 4-byte cells only");

namespace {

// The reciprocals give the exact cell index of every cell offset of a page.
constexpr bool ReciprocalsAreExact() {
    for (std::size_t i = 0; i < BindingPropertyHeap::kClassCount; ++i) {
        const std::size_t cellSize = BindingPropertyHeap::kCellGranularity * (i + 1);
        for (std::size_t index = 0; index * cellSize < BindingPropertyHeap::kPageSize; ++index) {
            const std::uint64_t offset = index * cellSize;
            // For 12-byte cells, offset 36 must give index 3. The product must also stay within 32
            // bits, so that the index can be computed in 32-bit arithmetic.
            if (((offset * BindingPropertyHeap::kCellReciprocals[i]) >> 20) != index ||
                offset * BindingPropertyHeap::kCellReciprocals[i] > 0xFFFFFFFFu) {
                return false;
            }
        }
    }
    return true;
}
static_assert(ReciprocalsAreExact());

// Copies `size` (at most 59) bytes with word moves; the last move overlaps the one before.
void CopyShortText(char* target, const char* source, std::size_t size) noexcept {
    if (size >= 8) {
        std::uint64_t word;
        // The strict comparison leaves 1 to 8 bytes for the last move. With 20 bytes the loop
        // copies 0 to 15 and the last move copies 12 to 19; with 8 bytes the loop does not run at
        // all.
        for (std::size_t i = 0; i + 8 < size; i += 8) {
            std::memcpy(&word, source + i, 8);
            std::memcpy(target + i, &word, 8);
        }
        std::memcpy(&word, source + size - 8, 8);
        std::memcpy(target + size - 8, &word, 8);
    } else if (size >= 4) {
        // Two moves cover 4 to 7 bytes: with 6 bytes, the first copies 0 to 3 and the second 2 to
        // 5.
        std::uint32_t first;
        std::uint32_t last;
        std::memcpy(&first, source, 4);
        std::memcpy(&last, source + size - 4, 4);
        std::memcpy(target, &first, 4);
        std::memcpy(target + size - 4, &last, 4);
    } else {
        for (std::size_t i = 0; i < size; ++i) {
            target[i] = source[i];
        }
    }
}

// A free cell's first two bytes hold the index of the next free cell, which fits even the smallest
// cell of 4 bytes.
void WriteIndex(unsigned char* cell, std::uint16_t index) noexcept {
    std::memcpy(cell, &index, sizeof index);
}

}  // namespace

BindingPropertyHeap::ClassArray::~ClassArray() {
    // The embedded slabs are part of the heap object, so their poison must be lifted before that
    // memory is used for something else.
    internal::UnpoisonMemory(records, sizeof records);
}

BindingPropertyHeap::BindingPropertyHeap() : BindingPropertyHeap(BindingPageSource::Instance()) {}

// Takes no page and allocates nothing. The table starts in the object's own initialSlots_, so
// slots_ points into the heap itself and a bytewise move of the object would leave it dangling.
BindingPropertyHeap::BindingPropertyHeap(BindingPageSource& source) noexcept
    : source_(&source), slots_(initialSlots_) {}

BindingPropertyHeap::~BindingPropertyHeap() {
    // Texts of entries still interned that live in general memory; the entries' cells go with
    // their pages below.
    for (std::size_t i = 0; i <= slotMask_ && longTexts_ != 0; ++i) {
        // The count of long texts ends the scan after the last one is freed, and a heap without
        // long texts skips it entirely.
        const BindingStringEntry* entry = slots_[i].entry;
        if (entry != nullptr && entry->size > BindingStringEntry::kInlineTextBytes) {
            Memory::Free(const_cast<char*>(entry->Text()));
            --longTexts_;
        }
    }
    if (slots_ != initialSlots_) {
        Memory::Free(slots_);
    }
    // Every page still held goes back, whatever cells are still in use on it: a root that is
    // destroyed abandons its cells instead of freeing them one by one. Only the classes that
    // have taken a page can hold one.
    for (std::uint32_t paged = pagedClasses_; paged != 0; paged &= paged - 1) {
        // Each round clears the lowest set bit: a mask of binary 10010 visits class 1 and then
        // class 4.
        ClassRecord& record = classes_.records[std::countr_zero(paged)];
        auto* embedded = reinterpret_cast<SlabHeader*>(record.embedded);
        for (SlabHeader* list : {record.current, record.full}) {
            while (list != nullptr) {
                // The link lies in the page itself, so it is read before the page is given away.
                SlabHeader* next = list->next;
                if (list != embedded) {
                    source_->ReturnPage(list);
                }
                list = next;
            }
        }
    }
}

void BindingPropertyHeap::FormatSlab(SlabHeader* slab, std::size_t slabSize,
                                     std::size_t cellSize) noexcept {
    // The cells from the first usable one to the last form the free chain in ascending order;
    // they are linked as they are handed out (see SlabHeader::untouched).
    const auto first = static_cast<std::uint16_t>(FirstCellIndex(cellSize));
    slab->next = nullptr;
    slab->previous = nullptr;
    slab->slabSize = static_cast<std::uint16_t>(slabSize);
    slab->cellsInUse = 0;
    // Cell indices count from the start of the slab, where the header lies. Index 0 is therefore
    // no usable cell, and a firstFree of 0 means the slab is full.
    slab->firstFree = first;
    slab->untouched = first;
    // Only the cells are poisoned; the header must stay readable for the list walks.
    internal::PoisonMemory(reinterpret_cast<unsigned char*>(slab) + kSlabHeaderSize,
                           slabSize - kSlabHeaderSize);
}

void* BindingPropertyHeap::AllocateSlow(std::size_t size) {
    if (size == 0 || size > kMaxCellSize) {
        throw std::bad_alloc();  // outside the size classes: never asked for by the values
    }
    const std::size_t cellSize = CellSizeFor(size);
    // A request for 10 bytes gets a 12-byte cell, which is class index 2.
    const std::size_t index = cellSize / kCellGranularity - 1;
    ClassRecord& record = classes_.records[index];
    if ((formattedClasses_ & (std::uint32_t{1} << index)) == 0) {
        // A class's embedded slab is formatted on the class's first allocation.
        auto* embedded = reinterpret_cast<SlabHeader*>(record.embedded);
        FormatSlab(embedded, kEmbeddedSlabSize, cellSize);
        // Nothing is lost by overwriting the list head: a class takes a page only after its
        // embedded slab has been formatted and filled.
        record.current = embedded;
        formattedClasses_ |= std::uint32_t{1} << index;
    }
    SlabHeader* slab = record.current;
    // Full slabs leave this list at once, so its front slab has a free cell and no search is
    // needed.
    if (slab == nullptr) {
        slab = static_cast<SlabHeader*>(source_->TakePage());
        // The counters change only after the page has arrived, so an exception from TakePage would
        // leave them correct.
        ++pagesHeld_;
        pagedClasses_ |= std::uint32_t{1} << index;
        FormatSlab(slab, kPageSize, cellSize);
        record.current = slab;
    }
    const std::uint16_t taken = slab->firstFree;
    unsigned char* cell = reinterpret_cast<unsigned char*>(slab) + std::size_t{taken} * cellSize;
    // Unpoisoning comes before NextFree, which may have to read the link that FreeSlow stored in
    // the cell.
    internal::UnpoisonMemory(cell, cellSize);
    const std::uint16_t next = NextFree(slab, cell, taken, cellSize);
    // Taking the first cell that was never handed out moves the mark to its successor. A reused
    // cell leaves the mark alone, since its link was written when it was freed.
    if (taken == slab->untouched) {
        slab->untouched = next;
    }
    slab->firstFree = next;
    ++slab->cellsInUse;
    ++cellsInUse_;
    if (next == 0) {
        // Full: the slab leaves the list of slabs with free cells; a page joins the class's
        // list of full pages (so that the heap can always find every page it holds).
        record.current = slab->next;
        if (record.current != nullptr) {
            record.current->previous = nullptr;
        }
        // A full embedded slab needs no list, because FreeSlow recognises its cells by their
        // address.
        slab->next = nullptr;
        if (slab != reinterpret_cast<SlabHeader*>(record.embedded)) {
            slab->next = record.full;
            if (record.full != nullptr) {
                record.full->previous = slab;
            }
            record.full = slab;
        }
    }
    return cell;
}

// The cell does not record its size, so the caller must pass a size of the same class as the one
// requested: a cell taken for 10 bytes may be freed with 9 to 12. Null and sizes outside the
// classes are ignored.
void BindingPropertyHeap::FreeSlow(void* cell, std::size_t size) noexcept {
    if (cell == nullptr || size == 0 || size > kMaxCellSize) {
        return;
    }
    const std::size_t cellSize = CellSizeFor(size);
    ClassRecord& record = classes_.records[cellSize / kCellGranularity - 1];
    auto* bytes = static_cast<unsigned char*>(cell);
    unsigned char* embedded = record.embedded;
    // A cell outside the embedded slab lies on a page, whose header is found by clearing the low
    // address bits. This relies on pages starting at multiples of kPageSize.
    const bool inEmbedded = bytes >= embedded && bytes < embedded + kEmbeddedSlabSize;
    auto* slab = inEmbedded ? reinterpret_cast<SlabHeader*>(embedded)
                            : reinterpret_cast<SlabHeader*>(reinterpret_cast<std::uintptr_t>(cell) &
                                                            ~std::uintptr_t{kPageSize - 1});
    assert(slab->cellsInUse > 0);
    const auto index = static_cast<std::uint16_t>((bytes - reinterpret_cast<unsigned char*>(slab)) /
                                                  static_cast<std::ptrdiff_t>(cellSize));
    // This test must precede the update of firstFree below, which would hide that the slab was
    // full.
    if (slab->firstFree == 0) {
        // It was full: out of the full pages, back to the front of the list.
        if (!inEmbedded) {
            if (slab->previous != nullptr) {
                slab->previous->next = slab->next;
            } else {
                record.full = slab->next;
            }
            if (slab->next != nullptr) {
                slab->next->previous = slab->previous;
            }
        }
        slab->previous = nullptr;
        slab->next = record.current;
        if (record.current != nullptr) {
            record.current->previous = slab;
        }
        record.current = slab;
    }
    // The link is written while the cell is still accessible and before firstFree changes. The
    // freed cell becomes the next one handed out; in a slab that was full, its link is 0 and ends
    // the chain.
    WriteIndex(bytes, slab->firstFree);
    slab->firstFree = index;
    internal::PoisonMemory(bytes, cellSize);
    --slab->cellsInUse;
    --cellsInUse_;
    // An empty page goes back at once, while the embedded slab stays for the life of the heap. The
    // page has a free cell by now, so it is unlinked from the current list, not from the full one.
    if (slab->cellsInUse == 0 && !inEmbedded) {
        if (slab->previous != nullptr) {
            slab->previous->next = slab->next;
        } else {
            record.current = slab->next;
        }
        if (slab->next != nullptr) {
            slab->next->previous = slab->previous;
        }
        // The class's bit in pagedClasses_ stays set even when its last page goes; the destructor
        // then merely finds no page to return.
        --pagesHeld_;
        source_->ReturnPage(slab);
    }
}

std::size_t BindingPropertyHeap::ClassCellsInUse(std::size_t size) const noexcept {
    if (size == 0 || size > kMaxCellSize) {
        return 0;
    }
    const std::size_t index = CellSizeFor(size) / kCellGranularity - 1;
    const ClassRecord& record = classes_.records[index];
    const auto* embedded = reinterpret_cast<const SlabHeader*>(record.embedded);
    std::size_t cells = 0;
    // The embedded slab is counted apart because it is on no list when full, and the walk below
    // skips it so that it is not counted twice. Before formatting, its header holds no valid
    // count.
    if ((formattedClasses_ & (std::uint32_t{1} << index)) != 0) {
        cells += embedded->cellsInUse;
    }
    for (const SlabHeader* list : {record.current, record.full}) {
        for (; list != nullptr; list = list->next) {
            if (list != embedded) {
                cells += list->cellsInUse;
            }
        }
    }
    return cells;
}

// Adds up the cells in use on pages, not the pages themselves: three 12-byte cells count as 36
// bytes. Cells of the embedded slabs are left out.
std::size_t BindingPropertyHeap::PageCellBytes() const noexcept {
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < kClassCount; ++i) {
        const ClassRecord& record = classes_.records[i];
        const auto* embedded = reinterpret_cast<const SlabHeader*>(record.embedded);
        for (const SlabHeader* list : {record.current, record.full}) {
            for (; list != nullptr; list = list->next) {
                if (list != embedded) {
                    bytes += std::size_t{list->cellsInUse} * (i + 1) * kCellGranularity;
                }
            }
        }
    }
    return bytes;
}

// Includes the embedded slabs and counts whole cells, so a 10-byte request adds 12. Long texts in
// general memory are not included.
std::size_t BindingPropertyHeap::CellBytesInUse() const noexcept {
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < kClassCount; ++i) {
        const std::size_t cellSize = (i + 1) * kCellGranularity;
        bytes += ClassCellsInUse(cellSize) * cellSize;
    }
    return bytes;
}

// ---- the string table ---------------------------------------------------------------------

BindingStringEntry* BindingPropertyHeap::NewEntry(std::string_view text, std::uint32_t hash) {
    const std::size_t size = text.size();
    // The limit keeps the size plus its final NUL within 32 bits.
    if (size > std::numeric_limits<std::uint32_t>::max() - 1) {
        throw std::bad_alloc();
    }
    const std::size_t cellSize = EntryCellSize(size);
    void* cell = Allocate(cellSize);
    char* after = static_cast<char*>(cell) + sizeof(BindingStringEntry);
    char* storage = after;
    // The longest inline text fills a 72-byte cell: 12 bytes of entry, 59 of text and the NUL. For
    // a longer text the cell holds a pointer in that place.
    if (size > BindingStringEntry::kInlineTextBytes) {
        storage = static_cast<char*>(Memory::Allocate(size + 1));
        if (storage == nullptr) {
            // The cell goes back before the exception leaves, so a failure here keeps nothing
            // allocated.
            Free(cell, cellSize);
            throw std::bad_alloc();
        }
        // Copied bytewise because the place after the 12-byte entry is aligned for 4 bytes only,
        // which is too little for a 64-bit pointer.
        std::memcpy(after, &storage, sizeof storage);
        ++longTexts_;
    }
    if (storage == after) {
        // A short text: word copies (the last one overlapping) instead of a call.
        CopyShortText(storage, text.data(), size);
    } else {
        std::memcpy(storage, text.data(), size);
    }
    storage[size] = '\0';
    // The entry covers just the first 12 bytes, so the text or pointer already written behind it
    // stays. AddString sets the first reference.
    return ::new (cell) BindingStringEntry{hash, 0, static_cast<std::uint32_t>(size)};
}

void BindingPropertyHeap::FreeEntry(BindingStringEntry* entry) noexcept {
    // The size is read first because it decides both where the text lives and which class the cell
    // belongs to. A long text is freed before the cell that holds its pointer.
    const std::size_t size = entry->size;
    if (size > BindingStringEntry::kInlineTextBytes) {
        Memory::Free(const_cast<char*>(entry->Text()));
        --longTexts_;
    }
    Free(entry, EntryCellSize(size));
}

void BindingPropertyHeap::GrowStrings() {
    const std::size_t slots = std::size_t{slotMask_} + 1;
    if (slots > (std::size_t{1} << 31) / sizeof(StringSlot)) {
        throw std::bad_alloc();
    }
    const std::size_t grown = slots * 2;
    auto* table = static_cast<StringSlot*>(Memory::Allocate(grown * sizeof(StringSlot)));
    if (table == nullptr) {
        throw std::bad_alloc();
    }
    std::memset(static_cast<void*>(table), 0, grown * sizeof(StringSlot));
    StringSlot* const old = slots_;
    // The members change only once the new table is ready, so running out of memory leaves the old
    // table usable. Mask and shift must both be updated before HomeSlot is called: going from 64
    // to 128 slots, the shift drops from 26 to 25.
    slots_ = table;
    slotMask_ = static_cast<std::uint32_t>(grown - 1);
    --slotShift_;
    for (std::size_t i = 0; i < slots; ++i) {
        if (old[i].entry != nullptr) {
            // The hash kept in the slot saves reading the entry or hashing its text again. The
            // texts are already distinct, so the first free slot will do without a comparison.
            std::uint32_t at = HomeSlot(old[i].hash);
            while (table[at].entry != nullptr) {
                at = (at + 1) & slotMask_;
            }
            table[at] = old[i];
        }
    }
    if (old != initialSlots_) {
        Memory::Free(old);
    }
}

// Expects a text that is not in the table yet and, in `at`, the free slot where its probe ended;
// neither is checked here. The returned entry carries one reference, which belongs to the caller.
const BindingStringEntry* BindingPropertyHeap::AddString(std::string_view text, std::uint32_t hash,
                                                         std::uint32_t at) {
    assert(!text.empty() && text.find('\0') == std::string_view::npos && hash == Fnv1a(text));
    // Make room first: the entry goes in after the last step that can fail.
    if ((stringCount_ + 1) * 4 > (std::size_t{slotMask_} + 1) * 3) {
        // The table stays at most three quarters full, so every probe meets an empty slot and
        // ends. With 64 slots the 48th text still fits (192 is not above 192), and the 49th
        // doubles the table. Growing moves the entries, so the free slot has to be found again.
        GrowStrings();
        at = HomeSlot(hash);
        while (slots_[at].entry != nullptr) {
            at = (at + 1) & slotMask_;
        }
    }
    BindingStringEntry* entry = NewEntry(text, hash);
    entry->references = 1;
    slots_[at] = StringSlot{entry, hash};
    ++stringCount_;
    return entry;
}

const BindingStringEntry* BindingPropertyHeap::Intern(std::string_view text) {
    // One pass yields both length and hash, and the text is cut at its first NUL, so "ab" and "ab"
    // followed by a NUL and more bytes share one entry. An empty text gets the shared entry and
    // leaves the table untouched.
    const Fnv1aPrefix prefix = Fnv1aUpToNul(text);
    if (prefix.length == 0) {
        return BindingStringEntry::Empty();
    }
    return InternHashed(text.substr(0, prefix.length), prefix.hash);
}

const BindingStringEntry* BindingPropertyHeap::Intern(const char* text) {
    const Fnv1aPrefix prefix = Fnv1aUpToNul(text);
    if (prefix.length == 0) {
        return BindingStringEntry::Empty();
    }
    return InternHashed(std::string_view(text, prefix.length), prefix.hash);
}

// Finds the entry by its address, not its text, then frees it together with a long text. No value
// may still refer to it.
void BindingPropertyHeap::RemoveString(const BindingStringEntry* entry) noexcept {
    std::uint32_t hole = HomeSlot(entry->hash);
    while (slots_[hole].entry != entry) {
        if (slots_[hole].entry == nullptr) {
            assert(false && "the entry is not in this heap's table");
            return;
        }
        hole = (hole + 1) & slotMask_;
    }
    // Shift back every following entry of the run whose home slot does not lie after the hole
    // (cyclically), so that lookups never meet a gap before their entry.
    std::uint32_t next = hole;
    // Say the hole is slot 10. An entry in slot 11 with home 11 stays, as distance 0 is below 1.
    // An entry in slot 12 with home 9 moves to slot 10, as 3 is at least 2, and slot 12 becomes
    // the hole. The masks keep the distances right across the end of the table.
    for (;;) {
        next = (next + 1) & slotMask_;
        const StringSlot slot = slots_[next];
        if (slot.entry == nullptr) {
            break;
        }
        const std::uint32_t home = HomeSlot(slot.hash);
        // The distance from home to `next` covers the hole: the entry may move into it.
        if (((next - home) & slotMask_) >= ((next - hole) & slotMask_)) {
            slots_[hole] = slot;
            hole = next;
        }
    }
    // After a move the last hole still holds a copy of the moved slot, so it is cleared only once
    // the run has ended.
    slots_[hole] = StringSlot{nullptr, 0};
    // The table keeps its size when texts go; only the count falls.
    --stringCount_;
    FreeEntry(const_cast<BindingStringEntry*>(entry));
}

}  // namespace Brox
