/*
 * Carves operating system regions into pages under one mutex. Taking pops a page from the first
 * region on the available list, reserving a region when that list is empty; returning masks the
 * address down to its region base, finds the record through a hash index and pushes the page back.
 * A held region is reachable through the list of all regions and the index, and through the
 * available list while it has free pages, so reserving and releasing must keep the three in step.
 * The private methods that change this state expect the mutex to be held already.
 */
#include "binding/page_source.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "binding/internal/sanitizer.h"
#include "core/memory/counting_allocator.h"
#include "core/platform/platform.h"

namespace Brox {

// IndexFind clears the low bits of a page address to get its region's base, which works only if
// regions start on a boundary of their own size.
static_assert(BindingPageSource::kRegionSize == Platform::kRegionAlignment,
              "regions are the operating system's 64 KiB allocation unit");

BindingPageSource& BindingPageSource::Instance() {
    // Never destroyed: pages may be returned by trees destroyed during process exit.
    static BindingPageSource* const source =
        new BindingPageSource(RegionProvider{&Platform::ReserveRegion, &Platform::ReleaseRegion});
    return *source;
}

BindingPageSource::BindingPageSource(RegionProvider provider) noexcept : provider_(provider) {}

BindingPageSource::~BindingPageSource() {
    std::lock_guard<std::mutex> lock(mutex_);
    while (firstRegion_ != nullptr) {
        // Each release moves firstRegion_ on, which ends the loop. std::mutex is not recursive, so
        // the callee must not lock it again.
        ReleaseRegionLocked(firstRegion_);
    }
    if (index_ != inlineIndex_) {
        Memory::Free(index_);
    }
}

// ---- the page index ---------------------------------------------------------------------------

std::size_t BindingPageSource::HomeSlot(const void* base) const noexcept {
    // Region bases are 64 KiB-aligned: mix the region number (multiplicative hashing, top bits
    // kept by folding the product down).
    const auto number = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(base) >> 16);
    const std::uint64_t mixed = number * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(mixed ^ (mixed >> 29) ^ (mixed >> 47)) & indexMask_;
}

// Makes room for `entries` at no more than half load: with 16 slots, 8 entries still fit, while 9
// need 18 and double the table to 32. The empty slots this leaves are what ends the probe loops.
// The allocation comes before any member changes, so a throw leaves the index as it was.
void BindingPageSource::ReserveIndexFor(std::size_t entries) {
    const std::size_t slots = indexMask_ + 1;
    if (entries * 2 <= slots) {
        return;
    }
    std::size_t grown = slots;
    while (entries * 2 > grown) {
        grown *= 2;
    }
    auto* table = static_cast<IndexSlot*>(Memory::Allocate(grown * sizeof(IndexSlot)));
    if (table == nullptr) {
        throw std::bad_alloc();
    }
    std::memset(static_cast<void*>(table), 0, grown * sizeof(IndexSlot));
    IndexSlot* const old = index_;
    // The new table and mask must be in place first: IndexInsert probes through them and counts
    // the entries again from zero.
    index_ = table;
    indexMask_ = grown - 1;
    indexCount_ = 0;
    for (std::size_t i = 0; i < slots; ++i) {
        if (old[i].base != nullptr) {
            IndexInsert(old[i].base, old[i].region);
        }
    }
    if (old != inlineIndex_) {
        Memory::Free(old);
    }
}

void BindingPageSource::IndexInsert(void* base, Region* region) noexcept {
    std::size_t at = HomeSlot(base);
    while (index_[at].base != nullptr) {
        at = (at + 1) & indexMask_;
    }
    index_[at] = IndexSlot{base, region};
    ++indexCount_;
}

BindingPageSource::Region* BindingPageSource::IndexFind(const void* page) const noexcept {
    const auto* base = reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(page) &
                                                     ~std::uintptr_t{kRegionSize - 1});
    for (std::size_t at = HomeSlot(base); index_[at].base != nullptr; at = (at + 1) & indexMask_) {
        if (index_[at].base == base) {
            return index_[at].region;
        }
    }
    return nullptr;
}

void BindingPageSource::IndexErase(const void* base) noexcept {
    std::size_t hole = HomeSlot(base);
    while (index_[hole].base != base) {
        if (index_[hole].base == nullptr) {
            return;
        }
        hole = (hole + 1) & indexMask_;
    }
    // Shift back the following entries of the run that may move into the hole.
    for (std::size_t next = (hole + 1) & indexMask_; index_[next].base != nullptr;
         next = (next + 1) & indexMask_) {
        const std::size_t home = HomeSlot(index_[next].base);
        // An entry may fill the hole only if its home does not lie after the hole, or a lookup
        // starting at that home would miss it. With 16 slots, the hole at 15 and an entry at 1:
        // home 14 gives 3 >= 2 and moves, home 0 gives 1 < 2 and stays. Masking the differences
        // keeps this right across the end of the table.
        if (((next - home) & indexMask_) >= ((next - hole) & indexMask_)) {
            index_[hole] = index_[next];
            hole = next;
        }
    }
    index_[hole] = IndexSlot{nullptr, nullptr};
    --indexCount_;
}

// ---- region records ---------------------------------------------------------------------------

BindingPageSource::Region* BindingPageSource::NewRegionRecord() {
    if (!inlineRegionInUse_) {
        inlineRegionInUse_ = true;
        // The record is reused, so the links and counts of its previous region must be cleared.
        inlineRegion_ = Region{};
        return &inlineRegion_;
    }
    return new Region();
}

void BindingPageSource::DeleteRegionRecord(Region* region) noexcept {
    if (region == &inlineRegion_) {
        inlineRegionInUse_ = false;
    } else {
        delete region;
    }
}

// The `available` flag makes repeated calls harmless, so ReturnPage can call this for each page.
// The region goes to the front, where TakePage looks next.
void BindingPageSource::LinkAvailable(Region* region) noexcept {
    if (region->available) {
        return;
    }
    region->available = true;
    region->previousAvailable = nullptr;
    region->nextAvailable = firstAvailable_;
    if (firstAvailable_ != nullptr) {
        firstAvailable_->previousAvailable = region;
    }
    firstAvailable_ = region;
}

void BindingPageSource::UnlinkAvailable(Region* region) noexcept {
    if (!region->available) {
        return;
    }
    region->available = false;
    if (region->previousAvailable != nullptr) {
        region->previousAvailable->nextAvailable = region->nextAvailable;
    } else {
        firstAvailable_ = region->nextAvailable;
    }
    if (region->nextAvailable != nullptr) {
        region->nextAvailable->previousAvailable = region->previousAvailable;
    }
    region->nextAvailable = nullptr;
    region->previousAvailable = nullptr;
}

void BindingPageSource::ReserveNewRegion() {
    // Everything that can fail comes before the region is reserved.
    ReserveIndexFor(indexCount_ + 1);
    Region* record = NewRegionRecord();
    void* base = provider_.reserve(kRegionSize);
    if (base == nullptr) {
        DeleteRegionRecord(record);
        throw std::bad_alloc();
    }
    auto* bytes = static_cast<unsigned char*>(base);
    // Pushed from the highest page down because TakePage pops from the end: slot 0 gets base +
    // 61440 and slot 15 gets the base itself.
    for (std::size_t i = kPagesPerRegion; i-- > 0;) {
        record->freePages[record->freeCount++] = bytes + i * kPageSize;
    }
    IndexInsert(base, record);
    internal::PoisonMemory(base, kRegionSize);
    record->base = base;
    record->nextAll = firstRegion_;
    if (firstRegion_ != nullptr) {
        firstRegion_->previousAll = record;
    }
    firstRegion_ = record;
    LinkAvailable(record);
    ++regionsHeld_;
    ++regionsReserved_;
}

void BindingPageSource::ReleaseRegionLocked(Region* region) noexcept {
    UnlinkAvailable(region);
    if (region->previousAll != nullptr) {
        region->previousAll->nextAll = region->nextAll;
    } else {
        firstRegion_ = region->nextAll;
    }
    if (region->nextAll != nullptr) {
        region->nextAll->previousAll = region->previousAll;
    }
    IndexErase(region->base);
    // ReturnPage releases a region with all 16 pages free, so nothing is subtracted; the
    // destructor may release one with pages still out, for example 16 - 13 = 3.
    pagesTaken_ -= kPagesPerRegion - region->freeCount;
    // The operating system may hand the addresses out again: leave no poison behind.
    internal::UnpoisonMemory(region->base, kRegionSize);
    provider_.release(region->base, kRegionSize);
    DeleteRegionRecord(region);
    --regionsHeld_;
    ++regionsReleased_;
    if (regionsHeld_ == 0 && index_ != inlineIndex_) {
        // Holding no region, the source holds no memory either: a plugin library unloaded
        // after its last tree is gone leaves nothing behind but the source itself.
        Memory::Free(index_);
        // When the index grew, its entries were copied out but the inline slots kept their old
        // contents. They must be emptied before lookups use them again.
        std::memset(static_cast<void*>(inlineIndex_), 0, sizeof inlineIndex_);
        index_ = inlineIndex_;
        indexMask_ = kInlineIndexSlots - 1;
        indexCount_ = 0;
    }
}

void* BindingPageSource::TakePage() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (firstAvailable_ == nullptr) {
        ReserveNewRegion();
    }
    Region* region = firstAvailable_;
    // A listed region has at least one free page, so the count cannot underflow here.
    void* page = region->freePages[--region->freeCount];
    if (region->freeCount == 0) {
        UnlinkAvailable(region);
    }
    ++pagesTaken_;
    internal::UnpoisonMemory(page, kPageSize);
    return page;
}

void BindingPageSource::ReturnPage(void* page) noexcept {
    if (page == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    Region* region = IndexFind(page);
    if (region == nullptr) {
        return;  // not a page of this source
    }
    internal::PoisonMemory(page, kPageSize);
    region->freePages[region->freeCount++] = page;
    --pagesTaken_;
    LinkAvailable(region);
    if (region->freeCount == kPagesPerRegion) {
        ReleaseRegionLocked(region);
    }
}

BindingPageSource::Statistics BindingPageSource::ReadStatistics() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return Statistics{regionsHeld_, pagesTaken_, regionsReserved_, regionsReleased_};
}

}  // namespace Brox
