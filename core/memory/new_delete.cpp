// Replacement of the global operator new and delete by the counting allocator. Linked into
// every test program and into the plugin library. In the plugin these definitions must stay
// local to the library, so that the host's own allocations are not counted and the plugin's
// calls bind to them rather than to the host's: the library exports only its entry point (a
// version script or hidden visibility) and carries its own copy of the C++ runtime, whose
// inner allocations must come here as well.
#include <cstdint>
#include <new>

#include "core/memory/counting_allocator.h"

namespace {

void* AllocateOrThrow(std::size_t size) {
    if (size == 0) {
        size = 1;
    }
    for (;;) {
        if (void* block = Brox::Memory::Allocate(size)) {
            return block;
        }
        std::new_handler handler = std::get_new_handler();
        if (!handler) {
            throw std::bad_alloc();
        }
        handler();
    }
}

// Over-aligned blocks: allocate extra room and keep the real block's address just before
// the aligned address handed out.
void* AllocateAligned(std::size_t size, std::align_val_t alignment) noexcept {
    const std::size_t align = static_cast<std::size_t>(alignment);
    // A size so large that the extra room wraps around is refused, not served small.
    if (size > SIZE_MAX - align - sizeof(void*)) {
        return nullptr;
    }
    void* raw = Brox::Memory::Allocate(size + align + sizeof(void*));
    if (!raw) {
        return nullptr;
    }
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(raw) + sizeof(void*);
    const std::uintptr_t aligned = (start + align - 1) & ~(static_cast<std::uintptr_t>(align) - 1);
    reinterpret_cast<void**>(aligned)[-1] = raw;
    return reinterpret_cast<void*>(aligned);
}

void FreeAligned(void* block) noexcept {
    if (block) {
        Brox::Memory::Free(static_cast<void**>(block)[-1]);
    }
}

void* AllocateAlignedOrThrow(std::size_t size, std::align_val_t alignment) {
    for (;;) {
        if (void* block = AllocateAligned(size, alignment)) {
            return block;
        }
        std::new_handler handler = std::get_new_handler();
        if (!handler) {
            throw std::bad_alloc();
        }
        handler();
    }
}

}  // namespace

void* operator new(std::size_t size) {
    return AllocateOrThrow(size);
}
void* operator new[](std::size_t size) {
    return AllocateOrThrow(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return AllocateOrThrow(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* block) noexcept {
    Brox::Memory::Free(block);
}
void operator delete[](void* block) noexcept {
    Brox::Memory::Free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    Brox::Memory::Free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    Brox::Memory::Free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    Brox::Memory::Free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    Brox::Memory::Free(block);
}

void* operator new(std::size_t size, std::align_val_t a) {
    return AllocateAlignedOrThrow(size, a);
}
void* operator new[](std::size_t size, std::align_val_t a) {
    return AllocateAlignedOrThrow(size, a);
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return AllocateAligned(size, a);
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return AllocateAligned(size, a);
}
void operator delete(void* block, std::align_val_t) noexcept {
    FreeAligned(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
    FreeAligned(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
    FreeAligned(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
    FreeAligned(block);
}
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    FreeAligned(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    FreeAligned(block);
}
