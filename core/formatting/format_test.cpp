#include "core/formatting/format.h"

#include <gtest/gtest.h>

namespace Brox {
namespace {

TEST(Format, Placeholders) {
    EXPECT_EQ(Format("%1 and %2", 42, "abc"), "42 and abc");
}

}  // namespace
}  // namespace Brox
