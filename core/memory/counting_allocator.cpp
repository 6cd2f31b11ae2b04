#include "core/memory/counting_allocator.h"

#include <cstdlib>

#include "core/platform/platform.h"

namespace Brox::Memory {
namespace {

// A failed exchange reloads `seen`, so the sum is rebuilt from the current value and no concurrent
// addition is lost. Relaxed order is enough because the counters guard no other memory.
void Add(std::atomic<std::uint64_t>& word, std::uint64_t amount) noexcept {
    std::uint64_t seen = word.load(std::memory_order_relaxed);
    while (!word.compare_exchange_weak(seen, seen + amount, std::memory_order_relaxed)) {
    }
}

void UpdatePeak(AllocationCounters& c) noexcept {
    const std::uint64_t live = c.bytesAllocated.load(std::memory_order_relaxed) -
                               c.bytesFreed.load(std::memory_order_relaxed);
    std::uint64_t peak = c.peakLiveBytes.load(std::memory_order_relaxed);
    // A failed exchange reloads `peak`, so the loop ends once another thread has stored a value at
    // least as high. With live 300 and peak 200 it tries to store 300; if another thread stored
    // 350 first, peak becomes 350 and nothing is written.
    while (live > peak) {
        if (c.peakLiveBytes.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
            const std::uint64_t blocks = c.allocations.load(std::memory_order_relaxed) -
                                         c.frees.load(std::memory_order_relaxed);
            std::uint64_t old = c.liveBlocksAtPeak.load(std::memory_order_relaxed);
            while (
                !c.liveBlocksAtPeak.compare_exchange_weak(old, blocks, std::memory_order_relaxed)) {
            }
            break;
        }
    }
}

// A function-local static is built on first call, so allocations made while other files' globals
// are being initialised already find it ready.
AllocationCounters& Storage() noexcept {
    static AllocationCounters counters;
    return counters;
}

AllocationCounters& Of(void* context) noexcept {
    return *static_cast<AllocationCounters*>(context);
}

void* CountingAllocate(void* context, std::size_t size) noexcept {
    void* block = std::malloc(size);
    if (block) {
        CountAllocation(Of(context), Platform::BlockSize(block));
    }
    return block;
}

void CountingFree(void* context, void* block) noexcept {
    if (!block) {
        return;
    }
    CountFree(Of(context), Platform::BlockSize(block));
    std::free(block);
}

void* CountingReallocate(void* context, void* block, std::size_t size) noexcept {
    const std::size_t oldSize = block ? Platform::BlockSize(block) : 0;
    void* result = std::realloc(block, size);
    if (!result && size != 0) {
        return nullptr;  // refused: the old block is untouched
    }
    AllocationCounters& c = Of(context);
    // The old block counts as freed and the new one as allocated; a null on either side is no
    // block, so it counts neither as a free nor as an allocation (otherwise the live block
    // count would drift with every reallocation from null or to nothing).
    if (block) {
        CountFree(c, oldSize);
    }
    if (result) {
        CountAllocation(c, Platform::BlockSize(result));
    } else {
        UpdatePeak(c);
    }
    return result;
}

char* CountingDuplicateString(void* context, const char* text) noexcept {
    char* copy = Platform::DuplicateString(text);
    if (copy) {
        CountAllocation(Of(context), Platform::BlockSize(copy));
    }
    return copy;
}

std::size_t RuntimeBlockSize(void*, void* block) noexcept {
    return Platform::BlockSize(block);
}

std::atomic<const AllocatorHooks*>& Installed() noexcept {
    static std::atomic<const AllocatorHooks*> hooks{&DefaultHooks()};
    return hooks;
}

// Storage for hook tables installed by tests (the pointer above must stay valid).
AllocatorHooks g_installed[2];
int g_installedSlot = 0;

}  // namespace

void CountAllocation(AllocationCounters& c, std::size_t blockSize) noexcept {
    Add(c.bytesAllocated, blockSize);
    Add(c.allocations, 1);
    // Must follow both additions, so that the live totals it reads include this block.
    UpdatePeak(c);
}

// No peak update is needed, since a free cannot raise the live bytes.
void CountFree(AllocationCounters& c, std::size_t blockSize) noexcept {
    Add(c.bytesFreed, blockSize);
    Add(c.frees, 1);
}

const AllocatorHooks& DefaultHooks() noexcept {
    static const AllocatorHooks hooks{CountingAllocate,        CountingFree,     CountingReallocate,
                                      CountingDuplicateString, RuntimeBlockSize, &Storage()};
    return hooks;
}

AllocatorHooks InstallHooks(const AllocatorHooks& hooks) noexcept {
    // Taken as a copy, because the slots are reused by later installs and the caller may hold the
    // result for long.
    const AllocatorHooks previous = *Installed().load();
    g_installedSlot ^= 1;
    g_installed[g_installedSlot] = hooks;
    // Published only after the slot is filled: a wrapper whose acquire load sees this pointer also
    // sees the complete table.
    Installed().store(&g_installed[g_installedSlot]);
    return previous;
}

void* Allocate(std::size_t size) noexcept {
    const AllocatorHooks* h = Installed().load(std::memory_order_acquire);
    return h->allocate(h->context, size);
}

void Free(void* block) noexcept {
    const AllocatorHooks* h = Installed().load(std::memory_order_acquire);
    h->free(h->context, block);
}

void* Reallocate(void* block, std::size_t size) noexcept {
    const AllocatorHooks* h = Installed().load(std::memory_order_acquire);
    return h->reallocate(h->context, block, size);
}

char* DuplicateString(const char* text) noexcept {
    const AllocatorHooks* h = Installed().load(std::memory_order_acquire);
    return h->duplicateString(h->context, text);
}

std::size_t BlockSize(void* block) noexcept {
    const AllocatorHooks* h = Installed().load(std::memory_order_acquire);
    return h->blockSize(h->context, block);
}

AllocationCounters& Counters() noexcept {
    return Storage();
}

CounterSnapshot ReadCounters() noexcept {
    const AllocationCounters& c = Storage();
    return CounterSnapshot{c.peakLiveBytes.load(),  c.liveBlocksAtPeak.load(),
                           c.bytesAllocated.load(), c.allocations.load(),
                           c.bytesFreed.load(),     c.frees.load()};
}

// ---- fault injection ----------------------------------------------------------------------

namespace {
struct FailureState {
    std::atomic<std::uint64_t> requests{0};
    std::atomic<std::uint64_t> refused{0};
    // Plain fields from here on: the constructor writes them before the failing table is
    // installed, while the two atomics above change with requests from any thread.
    std::uint64_t failAt = 0;
    bool failAfter = false;
    AllocatorHooks inner{};
};
FailureState g_failure;

bool Refuse() noexcept {
    const std::uint64_t n = g_failure.requests.fetch_add(1) + 1;
    const bool refuse = g_failure.failAfter ? n >= g_failure.failAt : n == g_failure.failAt;
    if (refuse) {
        g_failure.refused.fetch_add(1);
    }
    return refuse;
}
void* FailingAllocate(void*, std::size_t size) noexcept {
    return Refuse() ? nullptr : g_failure.inner.allocate(g_failure.inner.context, size);
}
void FailingFree(void*, void* block) noexcept {
    g_failure.inner.free(g_failure.inner.context, block);
}
void* FailingReallocate(void*, void* block, std::size_t size) noexcept {
    return Refuse() ? nullptr : g_failure.inner.reallocate(g_failure.inner.context, block, size);
}
char* FailingDuplicate(void*, const char* text) noexcept {
    return Refuse() ? nullptr : g_failure.inner.duplicateString(g_failure.inner.context, text);
}
std::size_t FailingBlockSize(void*, void* block) noexcept {
    return g_failure.inner.blockSize(g_failure.inner.context, block);
}
}  // namespace

FailingAllocations::FailingAllocations(std::uint64_t failAt, bool failAfter) noexcept {
    g_failure.requests = 0;
    g_failure.refused = 0;
    g_failure.failAt = failAt;
    g_failure.failAfter = failAfter;
    // Nesting would copy the failing table itself into `inner`, and its functions would then call
    // themselves. The state is complete before the install below, since requests can reach Refuse
    // from then on.
    g_failure.inner = *Installed().load();
    previous_ = InstallHooks(AllocatorHooks{FailingAllocate, FailingFree, FailingReallocate,
                                            FailingDuplicate, FailingBlockSize, nullptr});
}

FailingAllocations::~FailingAllocations() {
    InstallHooks(previous_);
}

std::uint64_t FailingAllocations::Requests() const noexcept {
    return g_failure.requests.load();
}

bool FailingAllocations::Failed() const noexcept {
    return g_failure.refused.load() != 0;
}

}  // namespace Brox::Memory
