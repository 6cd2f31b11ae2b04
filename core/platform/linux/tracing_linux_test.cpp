#include <gtest/gtest.h>

#include "core/platform/tracing.h"

namespace Brox::Platform {
namespace {

// Without a tracing facility the callers must see no backend at all, not a table of
// functions that pretend to register providers.
TEST(PlatformTracing, LinuxHasNoTraceBackend) {
    EXPECT_EQ(SystemTraceBackend(), nullptr);
}

}  // namespace
}  // namespace Brox::Platform
