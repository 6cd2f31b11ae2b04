// Test support (no GoogleTest): a file's bytes as they are on disk, for tests that read the
// conformance suites in testing/data/ (BROX_TESTDATA_DIR names that folder in test programs).
// The caller owns the returned text; an unreadable file reads as empty. Reentrant.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

namespace Brox::TestSupport {

inline std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace Brox::TestSupport
