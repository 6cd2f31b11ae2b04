// Replacement of the global operator new and delete by the counting allocator. Linked into
// the plugin library (where the symbols stay local to the library, so the host's own
// allocations are not counted) and into every test program.
#include <cstdint>
#include <new>

#include "core/memory/counting_allocator.h"

namespace {

void* AllocateOrThrow(std::size_t size) {
    if (size == 0) size = 1;
    for (;;) {
        if (void* block = Brox::Memory::Allocate(size)) return block;
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

// Over-aligned blocks: allocate extra room and keep the real block's address just before
// the aligned address handed out.
void* AllocateAligned(std::size_t size, std::align_val_t alignment) noexcept {
    const std::size_t align = static_cast<std::size_t>(alignment);
    void* raw = Brox::Memory::Allocate(size + align + sizeof(void*));
    if (!raw) return nullptr;
    const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(raw) + sizeof(void*);
    const std::uintptr_t aligned = (start + align - 1) & ~(static_cast<std::uintptr_t>(align) - 1);
    reinterpret_cast<void**>(aligned)[-1] = raw;
    return reinterpret_cast<void*>(aligned);
}

void FreeAligned(void* block) noexcept {
    if (block) Brox::Memory::Free(static_cast<void**>(block)[-1]);
}

void* AllocateAlignedOrThrow(std::size_t size, std::align_val_t alignment) {
    for (;;) {
        if (void* block = AllocateAligned(size, alignment)) return block;
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

}  // namespace

void* operator new(std::size_t size) { return AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size); }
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
void operator delete(void* block) noexcept { Brox::Memory::Free(block); }
void operator delete[](void* block) noexcept { Brox::Memory::Free(block); }
void operator delete(void* block, std::size_t) noexcept { Brox::Memory::Free(block); }
void operator delete[](void* block, std::size_t) noexcept { Brox::Memory::Free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { Brox::Memory::Free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { Brox::Memory::Free(block); }

void* operator new(std::size_t size, std::align_val_t a) { return AllocateAlignedOrThrow(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) {
    return AllocateAlignedOrThrow(size, a);
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return AllocateAligned(size, a);
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return AllocateAligned(size, a);
}
void operator delete(void* block, std::align_val_t) noexcept { FreeAligned(block); }
void operator delete[](void* block, std::align_val_t) noexcept { FreeAligned(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { FreeAligned(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { FreeAligned(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    FreeAligned(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    FreeAligned(block);
}
