// The process-wide counting allocator: every allocation of the framework and the plugin goes
// through it (operator new/delete, the malloc-style wrappers below, the heaps' general
// memory). It forwards to the runtime library and keeps six 64-bit counters, which the host
// reads through the plugin's memory statistics and tests read to prove that code frees what it
// allocates.
//
// The hook table is installed on first use, before the first allocation is served. Counters
// are updated with atomic compare-and-swap loops and may be read from any thread; the peak
// update reads and writes the words one at a time, not as one transaction.
//
// Tests may swap the hook table (InstallHooks) to inject failures; see FailingAllocations.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Brox::Memory {

// The six counters, in the order the host's memory statistics record lists them.
struct AllocationCounters {
    std::atomic<std::uint64_t> peakLiveBytes{0};     // max of bytesAllocated - bytesFreed
    std::atomic<std::uint64_t> liveBlocksAtPeak{0};  // allocations - frees when the peak was set
    std::atomic<std::uint64_t> bytesAllocated{0};
    std::atomic<std::uint64_t> allocations{0};
    std::atomic<std::uint64_t> bytesFreed{0};
    std::atomic<std::uint64_t> frees{0};
};

// A plain copy of the counters at one moment.
struct CounterSnapshot {
    std::uint64_t peakLiveBytes;
    std::uint64_t liveBlocksAtPeak;
    std::uint64_t bytesAllocated;
    std::uint64_t allocations;
    std::uint64_t bytesFreed;
    std::uint64_t frees;

    std::uint64_t LiveBytes() const { return bytesAllocated - bytesFreed; }
    std::uint64_t LiveBlocks() const { return allocations - frees; }
};

// The hook table. `context` points at the counters the hooks update.
struct AllocatorHooks {
    void* (*allocate)(void* context, std::size_t size);
    void (*free)(void* context, void* block);
    void* (*reallocate)(void* context, void* block, std::size_t size);
    char* (*duplicateString)(void* context, const char* text);
    std::size_t (*blockSize)(void* context, void* block);
    void* context;
};

// The malloc-style wrappers. Allocate and Reallocate return null on failure, like malloc.
void* Allocate(std::size_t size) noexcept;
void Free(void* block) noexcept;
void* Reallocate(void* block, std::size_t size) noexcept;
char* DuplicateString(const char* text) noexcept;
std::size_t BlockSize(void* block) noexcept;

// The process-wide counters and an atomic read of each of them.
AllocationCounters& Counters() noexcept;
CounterSnapshot ReadCounters() noexcept;

// The counting hooks over the runtime library (what is installed on first use).
const AllocatorHooks& DefaultHooks() noexcept;
// Replaces the hook table; returns the previous one. For tests.
AllocatorHooks InstallHooks(const AllocatorHooks& hooks) noexcept;

// Counting primitives for hook implementations: add a block to / remove a block from the
// counters, with the peak update after additions.
void CountAllocation(AllocationCounters& counters, std::size_t blockSize) noexcept;
void CountFree(AllocationCounters& counters, std::size_t blockSize) noexcept;

// Test support: while alive, the `failAt`-th allocation from now (1 = the next one), and every
// one after it when `failAfter` is set, returns null (operator new then throws
// std::bad_alloc). Reallocations and string duplications count as allocations too. One at a
// time: these objects do not nest.
class FailingAllocations {
public:
    explicit FailingAllocations(std::uint64_t failAt, bool failAfter = false) noexcept;
    ~FailingAllocations();
    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;

    // Allocation requests seen while this object was installed.
    std::uint64_t Requests() const noexcept;
    // True when at least one request was refused.
    bool Failed() const noexcept;

private:
    AllocatorHooks previous_;
};

}  // namespace Brox::Memory
