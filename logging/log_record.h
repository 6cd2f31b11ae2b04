// The record a log target receives for each message, and the local-time record that the
// timestamp functions use.
//
// A LogRecord lives on the logging thread's stack for the length of one delivery: `message`
// points at the log call's own buffer and is valid only during the target's Write. Targets
// copy what they keep.
#pragma once

#include <cstdint>

namespace Brox {

// Local time at one moment, without the day of the week.
struct LogLocalTime {
    std::int32_t year;         // four digits
    std::int32_t month;        // 1-12
    std::int32_t day;          // 1-31
    std::int32_t hour;         // 0-23
    std::int32_t minute;       // 0-59
    std::int32_t second;       // 0-59
    std::int32_t millisecond;  // 0-999
};

struct LogRecord {
    LogLocalTime time;     // local time at the log call
    std::int32_t level;    // a LogLevel value
    std::uint64_t groups;  // the group mask passed to the log call
    const char* message;   // the formatted message, NUL-terminated
};

}  // namespace Brox
