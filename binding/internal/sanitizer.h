// AddressSanitizer hooks of the binding heaps: poisoning of free cells, unused slab space and
// free pages. Without AddressSanitizer they compile to nothing.
#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define BROX_BINDING_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BROX_BINDING_ASAN 1
#endif
#endif

#if defined(BROX_BINDING_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace Brox::internal {

inline void PoisonMemory(const void* address, std::size_t size) noexcept {
#if defined(BROX_BINDING_ASAN)
    ASAN_POISON_MEMORY_REGION(address, size);
#else
    (void)address;
    (void)size;
#endif
}

inline void UnpoisonMemory(const void* address, std::size_t size) noexcept {
#if defined(BROX_BINDING_ASAN)
    ASAN_UNPOISON_MEMORY_REGION(address, size);
#else
    (void)address;
    (void)size;
#endif
}

}  // namespace Brox::internal
