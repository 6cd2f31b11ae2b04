// Test support (GoogleTest): the check that a piece of code frees everything it allocates. The
// body runs twice and the second run is measured (HeldMemory, testing/held_memory.h): the first
// settles what the process keeps after first use (statics, the page source's bookkeeping).
//
//   Brox::TestSupport::ExpectSecondRunLeavesNothing([&] { EXPECT_FALSE(Read(bad).Succeeded()); });
//
// The body is the caller's; it may hold GoogleTest checks of its own. Single-threaded: the
// figures are process-wide.
#pragma once

#include <gtest/gtest.h>

#include "testing/held_memory.h"

namespace Brox::TestSupport {

// Runs `body` twice and expects the second run to leave no memory behind.
template <class Body>
void ExpectSecondRunLeavesNothing(const Body& body) {
    body();
    const HeldMemory before = HeldMemory::Now();
    body();
    EXPECT_EQ(HeldMemory::Now(), before) << "memory left behind";
}

}  // namespace Brox::TestSupport
