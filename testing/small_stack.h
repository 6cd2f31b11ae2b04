// Test support (no GoogleTest): running a piece of code on a thread with a small stack (1 MiB
// unless told otherwise, a common default for a host's threads), so that a walk whose stack use
// grows with its input overflows there and the test crashes instead of passing on the main
// thread's larger stack.
//
//   ASSERT_TRUE(Brox::TestSupport::RunOnSmallStack([&] { result = PropertyFromJson(deep); }));
//
// The body runs to its end before RunOnSmallStack returns; the caller keeps owning everything
// the body refers to. Allocates nothing through the counting allocator.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

namespace Brox::TestSupport {

// The stack of the thread that deep-nesting tests run on: 1 MiB.
inline constexpr std::size_t kSmallStackSize = 1024 * 1024;

// Runs `run(argument)` on a new thread with a stack of `stackSize` bytes and waits for it.
// False when the thread could not be made or joined (then `run` has not run).
[[nodiscard]] bool RunOnThreadWithStack(void (*run)(void*), void* argument, std::size_t stackSize);

// Runs `body()` on a new thread with a stack of `stackSize` bytes and waits for it. False when
// the thread could not be started.
template <typename Body>
[[nodiscard]] bool RunOnSmallStack(Body&& body, std::size_t stackSize = kSmallStackSize) {
    using Callable = std::remove_reference_t<Body>;
    return RunOnThreadWithStack([](void* argument) { (*static_cast<Callable*>(argument))(); },
                                const_cast<void*>(static_cast<const volatile void*>(&body)),
                                stackSize);
}

}  // namespace Brox::TestSupport
