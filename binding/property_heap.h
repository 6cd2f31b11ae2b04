// The property heap: the per-tree allocator of the small fixed-size pieces of dynamic values
// (enum records, blob/collection/structure headers, structure member nodes, interned string
// entries), and the tree's table of interned strings.
//
// Cells. The heap serves cells of 4, 8, 12, …, 72 bytes from 18 size classes (a request is
// rounded up to a multiple of 4). Each class cuts its cells out of slabs: first a 144-byte slab
// embedded in the class record (so a small tree needs no page at all), then 4096-byte pages
// borrowed from the process-wide BindingPageSource. A slab starts with a small header (links,
// size, cells in use, first free cell); its cells are numbered by byte offset / cell size, the
// first usable one being the first that starts after the header; a free cell holds the 16-bit
// index of the next free cell (0 ends the chain). The slab of a page cell is found by clearing
// the low 12 bits of its address. A page goes back to the page source as soon as its last cell
// is freed. Allocation and release are constant-time, lock-free list operations. Cells are
// aligned to the largest power of two (up to 8) that divides their size, which suits any object
// whose size rounds up to the cell size.
//
// Strings. Intern() returns the tree's one entry for a text (counting one more reference);
// ReleaseString() drops a reference and frees the entry with its last one. The empty text is
// one process-wide entry (BindingStringEntry::Empty()) that belongs to no heap and is never
// counted, so interning it needs no heap. The table is open addressing over (entry, hash)
// slots in general memory (the first 64 inside the heap); an entry is one cell sized by its
// text, which it holds inline up to 59 bytes.
//
// Ownership: a heap is created by the root value of a tree when the tree first needs storage and
// destroyed with the root. A root being destroyed frees only what its tree holds in general
// memory and leaves its cells in place: the heap's destructor gives every page it still holds
// back to the page source (it keeps full pages on a list of their own for that). Under
// AddressSanitizer free cells and unused slab space are poisoned.
//
// Threading: no lock. A heap belongs to one tree, and a tree is used by one thread at a time.
// Only the page source behind it is shared (and locked).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <string_view>

#include "binding/fnv1a.h"
#include "binding/internal/sanitizer.h"
#include "binding/page_source.h"
#include "core/memory/counting_allocator.h"

namespace Brox {

// An interned string of a tree: its FNV-1a hash, the number of references the tree holds on it,
// its length, and the text (a copy, NUL-terminated, no embedded NUL). An entry is one heap cell:
// a text of up to kInlineTextBytes bytes follows the entry's fields inside the cell; a longer
// one lives in a block of general memory that the entry owns, and the cell holds its address
// instead. Entries' addresses are stable until their last reference is released.
struct BindingStringEntry {
    // The longest text stored inside the entry's cell: the largest cell (72 bytes) less the
    // fields and the NUL.
    static constexpr std::size_t kInlineTextBytes = 72 - 3 * sizeof(std::uint32_t) - 1;

    std::uint32_t hash = kFnv1aOffsetBasis;
    mutable std::uint32_t references = 0;
    std::uint32_t size = 0;  // bytes of the text, without its NUL
    // Followed in the cell by the text and its NUL, or by the address of the text.

    const char* Text() const noexcept {
        const char* after = reinterpret_cast<const char*>(this + 1);
        if (size <= kInlineTextBytes) {
            return after;
        }
        const char* text;
        std::memcpy(&text, after, sizeof text);
        return text;
    }
    std::string_view View() const noexcept { return {Text(), size}; }
    std::size_t Size() const noexcept { return size; }

    // The process-wide entry of the empty text: no heap, never counted or freed.
    static const BindingStringEntry* Empty() noexcept;
};

namespace internal {
// The shared entry of the empty text with its NUL (constant-initialised, so usable at any time).
struct EmptyStringEntry {
    BindingStringEntry entry;
    char text[1] = {'\0'};
};
inline EmptyStringEntry kEmptyStringEntry{};
static_assert(offsetof(EmptyStringEntry, text) == sizeof(BindingStringEntry));
}  // namespace internal

inline const BindingStringEntry* BindingStringEntry::Empty() noexcept {
    return &internal::kEmptyStringEntry.entry;
}

class BindingPropertyHeap;

namespace internal {
// The links of a cell on one of a heap's lists of owners of general memory.
struct OwnerLinks {
    OwnerLinks* next = nullptr;
    OwnerLinks* previous = nullptr;
};

// Whether `size` bytes at `a` and `b` are equal: word loads (overlapping at the end) instead of
// a call, for the short texts that interning compares.
inline bool SameBytes(const char* a, const char* b, std::size_t size) noexcept {
    if (size >= 8) {
        std::uint64_t x;
        std::uint64_t y;
        for (std::size_t i = 0; i + 8 < size; i += 8) {
            std::memcpy(&x, a + i, 8);
            std::memcpy(&y, b + i, 8);
            if (x != y) {
                return false;
            }
        }
        std::memcpy(&x, a + size - 8, 8);
        std::memcpy(&y, b + size - 8, 8);
        return x == y;
    }
    if (size >= 4) {
        std::uint32_t x0;
        std::uint32_t y0;
        std::uint32_t x1;
        std::uint32_t y1;
        std::memcpy(&x0, a, 4);
        std::memcpy(&y0, b, 4);
        std::memcpy(&x1, a + size - 4, 4);
        std::memcpy(&y1, b + size - 4, 4);
        return x0 == y0 && x1 == y1;
    }
    for (std::size_t i = 0; i < size; ++i) {
        if (a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

// ceil(2^20 / cellSize): cell index = (offset * reciprocal) >> 20, exact for page offsets.
constexpr std::uint32_t CellReciprocal(std::size_t cellSize) noexcept {
    return static_cast<std::uint32_t>(((std::size_t{1} << 20) + cellSize - 1) / cellSize);
}
}  // namespace internal

// A standard allocator over a property heap, for containers whose nodes should live with a
// tree: single objects of at most 72 bytes (list, tree and hash-set nodes) are heap cells;
// arrays and larger objects are general memory through the counting allocator. Two allocators
// are equal when they use the same heap. (The dynamic value's own containers manage their
// cells directly.) Cells must be freed before the heap goes: a destroyed heap gives back its
// pages whatever is still on them.
template <typename T>
class BindingHeapAllocator {
public:
    using value_type = T;

    explicit BindingHeapAllocator(BindingPropertyHeap* heap) noexcept : heap_(heap) {}
    template <typename U>
    BindingHeapAllocator(const BindingHeapAllocator<U>& other) noexcept : heap_(other.Heap()) {}

    T* allocate(std::size_t count);
    void deallocate(T* block, std::size_t count) noexcept;

    BindingPropertyHeap* Heap() const noexcept { return heap_; }

    template <typename U>
    bool operator==(const BindingHeapAllocator<U>& other) const noexcept {
        return heap_ == other.Heap();
    }

private:
    BindingPropertyHeap* heap_;
};

class BindingPropertyHeap {
public:
    // Cell sizes are multiples of 4 bytes, from 4 to 72: 18 size classes.
    static constexpr std::size_t kCellGranularity = 4;
    static constexpr std::size_t kMaxCellSize = 72;
    static constexpr std::size_t kClassCount = kMaxCellSize / kCellGranularity;
    // The slab embedded in every class record: 144 bytes, never given back.
    static constexpr std::size_t kEmbeddedSlabSize = 144;
    // A page slab: 4096 bytes, 4096-aligned.
    static constexpr std::size_t kPageSize = BindingPageSource::kPageSize;

    // The slab header at the start of every slab.
    struct SlabHeader {
        SlabHeader* next;          // next slab of the class with free cells (null at the end)
        SlabHeader* previous;      // previous slab of the class with free cells
        std::uint16_t slabSize;    // kPageSize or kEmbeddedSlabSize
        std::uint16_t cellsInUse;  // cells handed out
        std::uint16_t firstFree;   // index of the first free cell; 0 when full
        // The first cell never handed out (0 once every cell has been). The free chain ends in
        // the never-used cells, which follow in ascending order without being written: a
        // slab is formatted in constant time and its cells are chained as they are reached.
        std::uint16_t untouched;
    };
    static constexpr std::size_t kSlabHeaderSize = sizeof(SlabHeader);

    // The index of the first usable cell of a slab of `cellSize`-byte cells:
    // ceil(header size / cell size).
    static constexpr std::size_t FirstCellIndex(std::size_t cellSize) noexcept {
        return (kSlabHeaderSize + cellSize - 1) / cellSize;
    }
    // The index of the last cell of a slab: slab size / cell size - 1.
    static constexpr std::size_t LastCellIndex(std::size_t slabSize,
                                               std::size_t cellSize) noexcept {
        return slabSize / cellSize - 1;
    }
    // The cell size that serves a request of `size` bytes (1..72).
    static constexpr std::size_t CellSizeFor(std::size_t size) noexcept {
        return (size + kCellGranularity - 1) / kCellGranularity * kCellGranularity;
    }

    // Cell index = (offset * reciprocal) >> 20, exact for the cell offsets of a page.
    static constexpr unsigned kReciprocalShift = 20;
    static constexpr std::uint32_t kCellReciprocals[kClassCount] = {
        internal::CellReciprocal(4),  internal::CellReciprocal(8),  internal::CellReciprocal(12),
        internal::CellReciprocal(16), internal::CellReciprocal(20), internal::CellReciprocal(24),
        internal::CellReciprocal(28), internal::CellReciprocal(32), internal::CellReciprocal(36),
        internal::CellReciprocal(40), internal::CellReciprocal(44), internal::CellReciprocal(48),
        internal::CellReciprocal(52), internal::CellReciprocal(56), internal::CellReciprocal(60),
        internal::CellReciprocal(64), internal::CellReciprocal(68), internal::CellReciprocal(72)};

    // A heap over the process-wide page source, or over `source` (tests). The source must
    // outlive the heap.
    BindingPropertyHeap();
    explicit BindingPropertyHeap(BindingPageSource& source) noexcept;
    // Frees the string table (with the general blocks of long texts) and gives every page it
    // still holds back to the page source, whether or not cells are still in use on it: cells
    // are abandoned, not freed (a root destroying its tree frees only what lives in general
    // memory, see BindingProperty).
    ~BindingPropertyHeap();
    BindingPropertyHeap(const BindingPropertyHeap&) = delete;
    BindingPropertyHeap& operator=(const BindingPropertyHeap&) = delete;

    // A cell for `size` bytes (1..72). Throws std::bad_alloc when a page is needed and the page
    // source cannot supply one. Sizes outside 1..72 are a programming error.
    // The common case (a slab with more than one free cell) is inline.
    void* Allocate(std::size_t size) {
        const std::size_t index = (size - 1) / kCellGranularity;  // size 0 wraps: slow path
        if (index < kClassCount) {
            SlabHeader* slab = classes_.records[index].current;
            if (slab != nullptr) {
                const std::size_t cellSize = (index + 1) * kCellGranularity;
                const std::uint16_t taken = slab->firstFree;
                unsigned char* cell =
                    reinterpret_cast<unsigned char*>(slab) + std::size_t{taken} * cellSize;
                internal::UnpoisonMemory(cell, cellSize);
                const std::uint16_t next = NextFree(slab, cell, taken, cellSize);
                if (next != 0) {
                    if (taken == slab->untouched) {
                        slab->untouched = next;
                    }
                    slab->firstFree = next;
                    ++slab->cellsInUse;
                    ++cellsInUse_;
                    return cell;
                }
            }
        }
        return AllocateSlow(size);
    }
    // Frees a cell; `size` must be the one given to Allocate. The common case (the slab keeps
    // cells in use and was not full) is inline.
    void Free(void* cell, std::size_t size) noexcept {
        const std::size_t index = (size - 1) / kCellGranularity;
        if (cell == nullptr || index >= kClassCount) {
            return;
        }
        ClassRecord& record = classes_.records[index];
        const auto address = reinterpret_cast<std::uintptr_t>(cell);
        const auto embedded = reinterpret_cast<std::uintptr_t>(record.embedded);
        const std::uintptr_t start = address - embedded < kEmbeddedSlabSize
                                         ? embedded
                                         : address & ~std::uintptr_t{kPageSize - 1};
        auto* slab = reinterpret_cast<SlabHeader*>(start);
        if (slab->firstFree != 0 && slab->cellsInUse > 1) {
            const auto offset = static_cast<std::uint32_t>(address - start);
            const auto cellIndex =
                static_cast<std::uint16_t>((offset * kCellReciprocals[index]) >> kReciprocalShift);
            std::memcpy(cell, &slab->firstFree, sizeof slab->firstFree);
            slab->firstFree = cellIndex;
            internal::PoisonMemory(cell, (index + 1) * kCellGranularity);
            --slab->cellsInUse;
            --cellsInUse_;
            return;
        }
        FreeSlow(cell, size);
    }

    // The tree's entry for `text` (up to its first NUL), with one more reference. The empty
    // text gives BindingStringEntry::Empty() and touches nothing. May throw std::bad_alloc.
    const BindingStringEntry* Intern(std::string_view text);
    const BindingStringEntry* Intern(const char* text);
    // Intern for a text already cut at its first NUL, not empty, and hashed:
    // `hash` == Fnv1a(text) (see Fnv1aUpToNul). May throw std::bad_alloc. Finding an entry
    // that exists is inline; adding one is not.
    const BindingStringEntry* InternHashed(std::string_view text, std::uint32_t hash) {
        std::uint32_t at = HomeSlot(hash);
        for (;;) {
            const StringSlot& slot = slots_[at];
            if (slot.entry == nullptr) {
                return AddString(text, hash, at);
            }
            if (slot.hash == hash && slot.entry->size == text.size() &&
                internal::SameBytes(slot.entry->Text(), text.data(), text.size())) {
                ++slot.entry->references;
                return slot.entry;
            }
            at = (at + 1) & slotMask_;
        }
    }
    // One more reference on an entry of this heap (the shared empty entry is ignored).
    void AddReference(const BindingStringEntry* entry) noexcept {
        if (entry != nullptr && entry != BindingStringEntry::Empty()) {
            ++entry->references;
        }
    }
    // Drops one reference; the last one removes the entry. The shared empty entry is ignored.
    void ReleaseString(const BindingStringEntry* entry) noexcept {
        if (entry == nullptr || entry == BindingStringEntry::Empty()) {
            return;
        }
        if (--entry->references == 0) {
            RemoveString(entry);
        }
    }

    // The cell size of the entry of a text of `size` bytes: the fields, then the text and its
    // NUL, or the text's address, rounded up to 8 bytes so that the texts of a small tree
    // share few size classes (and so few pages).
    static constexpr std::size_t EntryCellSize(std::size_t size) noexcept {
        return (sizeof(BindingStringEntry) +
                (size <= BindingStringEntry::kInlineTextBytes ? size + 1 : sizeof(const char*)) +
                7) /
               8 * 8;
    }
    // The string table's slots: a power of two, 64 at first (inside the heap object), doubled
    // when more than three quarters would be in use.
    static constexpr std::size_t kInitialStringSlots = 64;

    // An allocator handle over this heap, for standard containers.
    template <typename T>
    BindingHeapAllocator<T> Allocator() noexcept {
        return BindingHeapAllocator<T>(this);
    }

    // The live cells of this heap that own general memory, on two lists (the tree's collection
    // headers, kind 0, and blobs, kind 1), so that a root destroying its tree frees that memory
    // without walking the tree: the heap's pages and string table hold everything else.
    static constexpr int kOwnerKinds = 2;
    void LinkOwner(int kind, internal::OwnerLinks* owner) noexcept {
        owner->previous = nullptr;
        owner->next = owners_[kind];
        if (owner->next != nullptr) {
            owner->next->previous = owner;
        }
        owners_[kind] = owner;
        ++generalOwners_;
    }
    void UnlinkOwner(int kind, internal::OwnerLinks* owner) noexcept {
        if (owner->previous != nullptr) {
            owner->previous->next = owner->next;
        } else {
            owners_[kind] = owner->next;
        }
        if (owner->next != nullptr) {
            owner->next->previous = owner->previous;
        }
        --generalOwners_;
    }
    internal::OwnerLinks* FirstOwner(int kind) const noexcept { return owners_[kind]; }
    std::size_t GeneralOwners() const noexcept { return generalOwners_; }

    // Statistics (for tests and benchmarks).
    std::size_t PagesHeld() const noexcept { return pagesHeld_; }
    std::size_t CellsInUse() const noexcept { return cellsInUse_; }
    std::size_t StringCount() const noexcept { return stringCount_; }
    // Bytes of the cells in use on pages (not in the embedded slabs), and the bytes of the cells
    // in use anywhere: walks the heap's slabs (for tests and benchmarks; PageCellBytes() over
    // PagesHeld() pages is the heap's page utilisation).
    std::size_t PageCellBytes() const noexcept;
    std::size_t CellBytesInUse() const noexcept;
    // The cells in use of the class that serves `size`-byte requests (1..72), embedded slab
    // and pages together (walks the class's slabs).
    std::size_t ClassCellsInUse(std::size_t size) const noexcept;
    // The number of slots of the string table (for tests).
    std::size_t StringSlots() const noexcept { return std::size_t{slotMask_} + 1; }
    BindingPageSource& Source() const noexcept { return *source_; }

private:
    struct alignas(8) ClassRecord {
        SlabHeader* current = nullptr;  // first slab with a free cell, or null
        SlabHeader* full = nullptr;     // the full pages, linked through next and previous
        alignas(8) unsigned char embedded[kEmbeddedSlabSize];
    };
    // The class records; destroyed after the string table.
    struct ClassArray {
        ClassRecord records[kClassCount];
        ~ClassArray();
    };

    // The string table: open addressing with linear probing over a power-of-two array of
    // slots in general memory (the first 64 inside the heap object). A slot holds an entry and
    // its hash, so probing past other entries does not touch them; removal shifts the
    // following entries back (no tombstones). The slot of a hash is the top bits of
    // hash * 2654435769 (FNV-1a's low bits are weak).
    struct StringSlot {
        BindingStringEntry* entry;
        std::uint32_t hash;
    };
    std::uint32_t HomeSlot(std::uint32_t hash) const noexcept {
        return static_cast<std::uint32_t>(hash * 2654435769u) >> slotShift_;
    }
    // Adds an entry for a text found absent, whose probe ended at the free slot `at`.
    const BindingStringEntry* AddString(std::string_view text, std::uint32_t hash,
                                        std::uint32_t at);
    void GrowStrings();
    BindingStringEntry* NewEntry(std::string_view text, std::uint32_t hash);
    void FreeEntry(BindingStringEntry* entry) noexcept;
    void RemoveString(const BindingStringEntry* entry) noexcept;

    void* AllocateSlow(std::size_t size);
    void FreeSlow(void* cell, std::size_t size) noexcept;
    static void FormatSlab(SlabHeader* slab, std::size_t slabSize, std::size_t cellSize) noexcept;
    // The free cell after `taken` (the slab's first free cell, at `cell`): the link the cell
    // holds, or, for a never-used cell, the next cell if the slab has one (else 0).
    static std::uint16_t NextFree(const SlabHeader* slab, const unsigned char* cell,
                                  std::uint16_t taken, std::size_t cellSize) noexcept {
        if (taken == slab->untouched) {
            return (std::size_t{taken} + 2) * cellSize <= slab->slabSize
                       ? static_cast<std::uint16_t>(taken + 1)
                       : std::uint16_t{0};
        }
        std::uint16_t next;
        std::memcpy(&next, cell, sizeof next);
        return next;
    }

    BindingPageSource* source_;
    std::uint32_t formattedClasses_ = 0;  // bit i: the embedded slab of class i is formatted
    std::uint32_t pagedClasses_ = 0;      // bit i: class i has taken a page (the destructor's walk)
    std::size_t pagesHeld_ = 0;
    std::size_t cellsInUse_ = 0;
    std::size_t generalOwners_ = 0;
    internal::OwnerLinks* owners_[kOwnerKinds] = {};
    ClassArray classes_;
    StringSlot* slots_;
    std::uint32_t slotMask_ = kInitialStringSlots - 1;
    unsigned slotShift_ = 32 - 6;  // 32 - log2(slots)
    std::size_t stringCount_ = 0;
    std::size_t longTexts_ = 0;  // entries whose text is a block of general memory
    StringSlot initialSlots_[kInitialStringSlots] = {};
};

template <typename T>
T* BindingHeapAllocator<T>::allocate(std::size_t count) {
    static_assert(alignof(T) <= 8, "heap cells are at most 8-byte aligned");
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) {
        throw std::bad_alloc();
    }
    const std::size_t bytes = count * sizeof(T);
    if (count == 1 && bytes <= BindingPropertyHeap::kMaxCellSize) {
        return static_cast<T*>(heap_->Allocate(bytes));
    }
    void* block = Memory::Allocate(bytes == 0 ? 1 : bytes);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return static_cast<T*>(block);
}

template <typename T>
void BindingHeapAllocator<T>::deallocate(T* block, std::size_t count) noexcept {
    const std::size_t bytes = count * sizeof(T);
    if (count == 1 && bytes <= BindingPropertyHeap::kMaxCellSize) {
        heap_->Free(block, bytes);
    } else {
        Memory::Free(block);
    }
}

}  // namespace Brox
