#include "binding/page_source.h"

#include <cstdint>
#include <memory>
#include <new>

#include "binding/internal/sanitizer.h"
#include "core/platform/platform.h"

namespace Brox {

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
        ReleaseRegionLocked(firstRegion_);
    }
}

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
    auto region = std::make_unique<Region>();
    region->freePages.reserve(kPagesPerRegion);
    void* base = provider_.reserve(kRegionSize);
    if (base == nullptr) {
        throw std::bad_alloc();
    }
    auto* bytes = static_cast<unsigned char*>(base);
    std::size_t indexed = 0;
    try {
        for (std::size_t i = kPagesPerRegion; i-- > 0;) {
            void* page = bytes + i * kPageSize;
            pageIndex_.emplace(page, region.get());
            ++indexed;
            region->freePages.push_back(page);
        }
    } catch (...) {
        for (std::size_t i = kPagesPerRegion; indexed > 0; --indexed) {
            pageIndex_.erase(bytes + --i * kPageSize);
        }
        provider_.release(base, kRegionSize);
        throw;
    }
    internal::PoisonMemory(base, kRegionSize);
    region->base = base;
    Region* record = region.release();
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
    auto* bytes = static_cast<unsigned char*>(region->base);
    for (std::size_t i = 0; i < kPagesPerRegion; ++i) {
        pageIndex_.erase(bytes + i * kPageSize);
    }
    pagesTaken_ -= kPagesPerRegion - region->freePages.size();
    // The operating system may hand the addresses out again: leave no poison behind.
    internal::UnpoisonMemory(region->base, kRegionSize);
    provider_.release(region->base, kRegionSize);
    delete region;
    --regionsHeld_;
    ++regionsReleased_;
}

void* BindingPageSource::TakePage() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (firstAvailable_ == nullptr) {
        ReserveNewRegion();
    }
    Region* region = firstAvailable_;
    void* page = region->freePages.back();
    region->freePages.pop_back();
    if (region->freePages.empty()) {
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
    auto found = pageIndex_.find(page);
    if (found == pageIndex_.end()) {
        return;  // not a page of this source
    }
    Region* region = found->second;
    internal::PoisonMemory(page, kPageSize);
    region->freePages.push_back(page);  // within the reserved capacity of 16
    --pagesTaken_;
    LinkAvailable(region);
    if (region->freePages.size() == kPagesPerRegion) {
        ReleaseRegionLocked(region);
    }
}

BindingPageSource::Statistics BindingPageSource::ReadStatistics() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return Statistics{regionsHeld_, pagesTaken_, regionsReserved_, regionsReleased_};
}

}  // namespace Brox
