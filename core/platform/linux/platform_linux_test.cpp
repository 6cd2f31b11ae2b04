#include <gtest/gtest.h>

#include "core/platform/platform.h"

namespace Brox::Platform {
namespace {

// On Linux the executable's name follows the last slash.
TEST(PlatformLinuxProcess, FileNameFollowsTheLastSlash) {
    EXPECT_EQ(ExecutableFileName(), "platform_test");
    EXPECT_EQ(ExecutablePath().front(), '/');
    EXPECT_EQ(FileNameOf("/a/b/c.exe"), "c.exe");
    EXPECT_EQ(FileNameOf("/a/b/"), "");
    EXPECT_EQ(FileNameOf("a\\b"), "a\\b");
}

}  // namespace
}  // namespace Brox::Platform
