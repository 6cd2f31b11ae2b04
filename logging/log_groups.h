// The process-wide table of log group names: 64 entries of three characters, one per bit of a
// message's group mask, and the count of defined names.
//
// The table starts with "DBG", "GEN", "XTR", "PRF", "MEM", "DSK", "NET" and "TST" (bits 0-7);
// "LOC" is registered at start-up, before any code runs (the table is constant-initialised),
// and so always takes bit 8 (kLogGroupLoc). RegisterGroup adds names at run time, up to 64 in
// all; every entry not yet defined reads "???".
//
// Thread-safe: registrations are serialised; lookups and FormatGroups read the table without
// a lock (each entry is one atomic word, written once before it is counted as defined).
#pragma once

#include <cstddef>
#include <cstdint>

namespace Brox {

// Number of group bits and names (64), and the length of a name (3).
inline constexpr std::size_t kLogGroupCount = 64;
inline constexpr std::size_t kLogGroupNameLength = 3;
// Longest FormatGroups text: 64 names and 63 separators (255), plus the NUL.
inline constexpr std::size_t kLogGroupsTextCapacity =
    kLogGroupCount * kLogGroupNameLength + (kLogGroupCount - 1) + 1;

// The mask of the group whose name matches the first three characters of `name` (case
// sensitive), registering the name when it is new. Returns 0 when the name is new and all 64
// names are in use, or when `name` is null.
std::uint64_t RegisterGroup(const char* name) noexcept;

// The mask of the defined group whose name matches the first three characters of `name`, or
// 0 when there is none. Registers nothing.
std::uint64_t FindGroup(const char* name) noexcept;

// The number of defined names (9 after start-up).
std::size_t DefinedGroupCount() noexcept;

// Writes the names of the groups in `mask`, from bit 0 upward and separated by ";" (DBG;NET
// for 0x41), into `buffer` of `size` bytes, truncating; the text is always NUL-terminated when
// `size` is not 0. A mask of 0 gives the empty text.
void FormatGroups(char* buffer, std::size_t size, std::uint64_t mask) noexcept;

}  // namespace Brox
