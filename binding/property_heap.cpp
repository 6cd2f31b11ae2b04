#include "binding/property_heap.h"

#include <cassert>
#include <cstring>

#include "binding/internal/sanitizer.h"

namespace Brox {

static_assert(BindingPropertyHeap::kClassCount == 18, "18 size classes of 4 to 72 bytes");
static_assert(BindingPropertyHeap::kPageSize <= 0xFFFF &&
                  BindingPropertyHeap::kPageSize / 4 <= 0xFFFF,
              "slab sizes and cell indices fit 16 bits");
static_assert(BindingPropertyHeap::kSlabHeaderSize < BindingPropertyHeap::kEmbeddedSlabSize / 2,
              "the embedded slab holds at least one cell of every class");

namespace {

// The reciprocals give the exact cell index of every cell offset of a page.
constexpr bool ReciprocalsAreExact() {
    for (std::size_t i = 0; i < BindingPropertyHeap::kClassCount; ++i) {
        const std::size_t cellSize = BindingPropertyHeap::kCellGranularity * (i + 1);
        for (std::size_t index = 0; index * cellSize < BindingPropertyHeap::kPageSize; ++index) {
            const std::uint64_t offset = index * cellSize;
            if (((offset * BindingPropertyHeap::kCellReciprocals[i]) >> 20) != index ||
                offset * BindingPropertyHeap::kCellReciprocals[i] > 0xFFFFFFFFu) {
                return false;
            }
        }
    }
    return true;
}
static_assert(ReciprocalsAreExact());

std::uint16_t ReadIndex(const unsigned char* cell) noexcept {
    std::uint16_t index;
    std::memcpy(&index, cell, sizeof index);
    return index;
}

void WriteIndex(unsigned char* cell, std::uint16_t index) noexcept {
    std::memcpy(cell, &index, sizeof index);
}

std::string_view UpToNul(std::string_view text) noexcept {
    const std::size_t nul = text.find('\0');
    return nul == std::string_view::npos ? text : text.substr(0, nul);
}

}  // namespace

const BindingStringEntry* BindingStringEntry::Empty() noexcept {
    static const BindingStringEntry entry{};
    return &entry;
}

BindingPropertyHeap::ClassArray::~ClassArray() {
    internal::UnpoisonMemory(records, sizeof records);
}

BindingPropertyHeap::BindingPropertyHeap() : BindingPropertyHeap(BindingPageSource::Instance()) {}

BindingPropertyHeap::BindingPropertyHeap(BindingPageSource& source) noexcept
    : source_(&source), strings_(0, StringHash{}, StringEqual{}, Allocator<BindingStringEntry>()) {}

BindingPropertyHeap::~BindingPropertyHeap() = default;

void BindingPropertyHeap::FormatSlab(SlabHeader* slab, std::size_t slabSize,
                                     std::size_t cellSize) noexcept {
    auto* bytes = reinterpret_cast<unsigned char*>(slab);
    const std::size_t first = FirstCellIndex(cellSize);
    const std::size_t last = LastCellIndex(slabSize, cellSize);
    slab->next = nullptr;
    slab->previous = nullptr;
    slab->slabSize = static_cast<std::uint16_t>(slabSize);
    slab->cellsInUse = 0;
    slab->firstFree = static_cast<std::uint16_t>(first);
    for (std::size_t i = first; i < last; ++i) {
        WriteIndex(bytes + i * cellSize, static_cast<std::uint16_t>(i + 1));
    }
    WriteIndex(bytes + last * cellSize, 0);
    internal::PoisonMemory(bytes + kSlabHeaderSize, slabSize - kSlabHeaderSize);
}

void* BindingPropertyHeap::AllocateSlow(std::size_t size) {
    if (size == 0 || size > kMaxCellSize) {
        throw std::bad_alloc();  // outside the size classes: never asked for by the values
    }
    const std::size_t cellSize = CellSizeFor(size);
    const std::size_t index = cellSize / kCellGranularity - 1;
    ClassRecord& record = classes_.records[index];
    if ((formattedClasses_ & (std::uint32_t{1} << index)) == 0) {
        // A class's embedded slab is formatted on the class's first allocation.
        auto* embedded = reinterpret_cast<SlabHeader*>(record.embedded);
        FormatSlab(embedded, kEmbeddedSlabSize, cellSize);
        record.current = embedded;
        formattedClasses_ |= std::uint32_t{1} << index;
    }
    SlabHeader* slab = record.current;
    if (slab == nullptr) {
        slab = static_cast<SlabHeader*>(source_->TakePage());
        ++pagesHeld_;
        FormatSlab(slab, kPageSize, cellSize);
        record.current = slab;
    }
    unsigned char* cell = reinterpret_cast<unsigned char*>(slab) + slab->firstFree * cellSize;
    internal::UnpoisonMemory(cell, cellSize);
    const std::uint16_t next = ReadIndex(cell);
    slab->firstFree = next;
    ++slab->cellsInUse;
    ++cellsInUse_;
    if (next == 0) {
        // Full: the slab leaves the list of slabs with free cells.
        record.current = slab->next;
        if (record.current != nullptr) {
            record.current->previous = nullptr;
        }
        slab->next = nullptr;
    }
    return cell;
}

void BindingPropertyHeap::FreeSlow(void* cell, std::size_t size) noexcept {
    if (cell == nullptr || size == 0 || size > kMaxCellSize) {
        return;
    }
    const std::size_t cellSize = CellSizeFor(size);
    ClassRecord& record = classes_.records[cellSize / kCellGranularity - 1];
    auto* bytes = static_cast<unsigned char*>(cell);
    unsigned char* embedded = record.embedded;
    const bool inEmbedded = bytes >= embedded && bytes < embedded + kEmbeddedSlabSize;
    auto* slab = inEmbedded ? reinterpret_cast<SlabHeader*>(embedded)
                            : reinterpret_cast<SlabHeader*>(reinterpret_cast<std::uintptr_t>(cell) &
                                                            ~std::uintptr_t{kPageSize - 1});
    assert(slab->cellsInUse > 0);
    const auto index = static_cast<std::uint16_t>((bytes - reinterpret_cast<unsigned char*>(slab)) /
                                                  static_cast<std::ptrdiff_t>(cellSize));
    if (slab->firstFree == 0) {
        // It was full: back to the front of the list.
        slab->previous = nullptr;
        slab->next = record.current;
        if (record.current != nullptr) {
            record.current->previous = slab;
        }
        record.current = slab;
    }
    WriteIndex(bytes, slab->firstFree);
    slab->firstFree = index;
    internal::PoisonMemory(bytes, cellSize);
    --slab->cellsInUse;
    --cellsInUse_;
    if (slab->cellsInUse == 0 && !inEmbedded) {
        if (slab->previous != nullptr) {
            slab->previous->next = slab->next;
        } else {
            record.current = slab->next;
        }
        if (slab->next != nullptr) {
            slab->next->previous = slab->previous;
        }
        --pagesHeld_;
        source_->ReturnPage(slab);
    }
}

const BindingStringEntry* BindingPropertyHeap::Intern(std::string_view text) {
    text = UpToNul(text);
    if (text.empty()) {
        return BindingStringEntry::Empty();
    }
    const StringKey key{text, Fnv1a(text)};
    auto found = strings_.find(key);
    if (found == strings_.end()) {
        found = strings_.emplace(BindingStringEntry{std::string(text), key.hash, 0}).first;
    }
    ++found->references;
    return &*found;
}

const BindingStringEntry* BindingPropertyHeap::Intern(const char* text) {
    return Intern(text == nullptr ? std::string_view() : std::string_view(text));
}

void BindingPropertyHeap::AddReference(const BindingStringEntry* entry) noexcept {
    if (entry != nullptr && entry != BindingStringEntry::Empty()) {
        ++entry->references;
    }
}

void BindingPropertyHeap::ReleaseString(const BindingStringEntry* entry) noexcept {
    if (entry == nullptr || entry == BindingStringEntry::Empty()) {
        return;
    }
    assert(entry->references > 0);
    if (--entry->references == 0) {
        auto found = strings_.find(StringKey{entry->View(), entry->hash});
        if (found != strings_.end()) {
            strings_.erase(found);
        }
    }
}

}  // namespace Brox
