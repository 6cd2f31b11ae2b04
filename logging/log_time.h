// Local time for log records and its two text forms.
//
//     2019-03-07T08:05:09.042   FormatTimestamp
//     2019-03-07T08-05-09       FormatFileTimestamp (no colons, so it can be part of a file name)
//
// Both write with truncation into the caller's buffer and return the number of characters
// written, or -1 when the text did not fit (the buffer then holds the cut text, NUL-terminated).
// Thread-safe; nothing is allocated.
#pragma once

#include <cstddef>
#include <cstdint>

#include "logging/log_record.h"

namespace Brox {

// The operating system's current local time.
void CaptureLocalTime(LogLocalTime* time) noexcept;

std::int32_t FormatTimestamp(char* buffer, std::size_t size, const LogLocalTime* time) noexcept;
std::int32_t FormatFileTimestamp(char* buffer, std::size_t size, const LogLocalTime* time) noexcept;

// Size of a buffer that holds either text of an in-range time, NUL included (24).
inline constexpr std::size_t kLogTimestampCapacity = 24;

}  // namespace Brox
