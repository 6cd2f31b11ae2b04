// The line format language: FormatLine expands a format such as "#D| #L| #G| #M" for one log
// record into a line that always ends with exactly one line feed.
//
// Tokens ("#" and one character):
//   #D  the record's local time, FormatTimestamp (2019-03-07T08:05:09.042)
//   #E  the file name of the process's executable, without its directory
//   #G  the record's group names, FormatGroups (DBG;NET; empty for mask 0)
//   #H  the time since the process first expanded #H, "%06d.%03d" (seconds.milliseconds)
//   #L  the display name of the record's level ("  OKAY", "  WARN", " ERROR", "ALWAYS")
//   #M  the record's message
//   #T  the identifier of the writing thread, 8 upper-case hexadecimal digits
// "#" followed by any other character writes that character ("##" writes "#"); a "#" at the
// end of the format ends the line.
//
// Sizes: the expansion may use size - 3 characters (two bytes stay for the line feed and the
// NUL). When it uses all of them, its last two characters are dropped: a 5000-character
// message expanded with "#M" into 4096 bytes gives 4091 characters and a line feed.
//
// Thread-safe; nothing is allocated (token texts are built in small stack buffers).
#pragma once

#include <cstddef>
#include <cstdint>

#include "logging/log_record.h"

namespace Brox {

// Size of the line buffer the built-in targets format into (4096).
inline constexpr std::size_t kLogLineCapacity = 4096;

void FormatLine(char* buffer, std::size_t size, const char* format,
                const LogRecord* record) noexcept;

// The display name of a level ("   ???" for values outside 0-3).
const char* LogLevelName(std::int32_t level) noexcept;

namespace internal {

// The #H text for `elapsedTicks` of a counter running at `ticksPerSecond`: the elapsed time
// is reduced to a 32-bit float before whole seconds and milliseconds (modulo 1000, both
// truncated) are taken. Returns what snprintf returns.
int FormatElapsed(char* buffer, std::size_t size, std::uint64_t elapsedTicks,
                  std::uint64_t ticksPerSecond) noexcept;

}  // namespace internal
}  // namespace Brox
