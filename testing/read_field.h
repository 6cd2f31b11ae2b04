// Test support (no GoogleTest): Read(field), a copy of a field of one of the packed host
// records, so that a check compares it by value (GoogleTest's checks bind references, which a
// packed field cannot give). The copy is the caller's; no state.
//
//   EXPECT_EQ(Brox::TestSupport::Read(response.value.tag), BROX_HOST_VALUE_SIGNED);
#pragma once

namespace Brox::TestSupport {

template <typename T>
T Read(T value) {
    return value;
}

}  // namespace Brox::TestSupport
