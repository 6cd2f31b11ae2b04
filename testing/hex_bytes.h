// Test support (no GoogleTest): bytes written as hexadecimal digits, for the binary inputs of
// test tables ("92 01 02", "92-01-02" and "920102" are the same three bytes; every character
// that is not a hexadecimal digit is passed over, and a last lone digit is dropped). The caller
// owns the returned bytes; no state.
#pragma once

#include <string>
#include <string_view>

namespace Brox::TestSupport {

inline std::string HexBytes(std::string_view hex) {
    std::string bytes;
    int high = -1;
    for (char c : hex) {
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0) {
            continue;
        }
        if (high < 0) {
            high = digit;
        } else {
            bytes += static_cast<char>(high * 16 + digit);
            high = -1;
        }
    }
    return bytes;
}

}  // namespace Brox::TestSupport
