// The log call of the whole system: LogPrint(level, groups, format, arguments...).
//
//     LogPrint(LogLevel::Warn, kLogGroupDbg, "gux-shutdown: %s: %s", reason, text);
//
// The format follows printf. Text that may contain "%" (for example a message built with
// Brox::Format) is logged with the format "%s" and passed as the argument.
//
// Logging is synchronous: the message is formatted and handed to every attached log target on
// the calling thread before LogPrint returns. Messages that the log manager's filters drop
// (disabled, level below the minimum, a suppressed group) are not formatted at all. The call
// allocates nothing on the heap (the message lives in a 4096-byte buffer on the caller's stack,
// so it keeps at most 4095 characters), and no exception escapes it.
//
// Thread-safe: any thread may log; deliveries from all threads are serialised by the log
// manager's lock (see log_manager.h).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace Brox {

// Message levels; a signed 32-bit value.
enum class LogLevel : std::int32_t {
    Okay = 0,
    Warn = 1,
    Error = 2,
    Always = 3,
};

// Group bits of a message's 64-bit group mask. The first eight are in the group table from the
// start; "LOC" is registered during start-up and so always takes bit 8. Further groups are
// registered at run time with RegisterGroup (log_groups.h).
inline constexpr std::uint64_t kLogGroupDbg = std::uint64_t{1} << 0;  // "DBG"
inline constexpr std::uint64_t kLogGroupGen = std::uint64_t{1} << 1;  // "GEN"
inline constexpr std::uint64_t kLogGroupXtr = std::uint64_t{1} << 2;  // "XTR"
inline constexpr std::uint64_t kLogGroupPrf = std::uint64_t{1} << 3;  // "PRF"
inline constexpr std::uint64_t kLogGroupMem = std::uint64_t{1} << 4;  // "MEM"
inline constexpr std::uint64_t kLogGroupDsk = std::uint64_t{1} << 5;  // "DSK"
inline constexpr std::uint64_t kLogGroupNet = std::uint64_t{1} << 6;  // "NET"
inline constexpr std::uint64_t kLogGroupTst = std::uint64_t{1} << 7;  // "TST"
inline constexpr std::uint64_t kLogGroupLoc = std::uint64_t{1} << 8;  // "LOC"

// Size of the message buffer, terminating NUL included (4096).
inline constexpr std::size_t kLogMessageCapacity = 4096;

// The printf rules the compiler checks the formats against: those of the C library's bounded
// printf that formats the messages. A build whose C library follows other rules than the
// compiler's "printf" names them (the Windows build formats with the C99 rules, gnu_printf).
#ifndef BROX_PRINTF_ARCHETYPE
#define BROX_PRINTF_ARCHETYPE printf
#endif

void LogPrint(LogLevel level, std::uint64_t groups, const char* format, ...) noexcept
    __attribute__((format(BROX_PRINTF_ARCHETYPE, 3, 4)));

// LogPrint with an already captured argument list.
void LogPrintV(LogLevel level, std::uint64_t groups, const char* format, va_list args) noexcept
    __attribute__((format(BROX_PRINTF_ARCHETYPE, 3, 0)));

// The same with a raw level value, for callers that hold the level as a plain number (the
// operation table's PrintV). Levels compare as signed numbers.
void LogPrintV(std::int32_t level, std::uint64_t groups, const char* format, va_list args) noexcept
    __attribute__((format(BROX_PRINTF_ARCHETYPE, 3, 0)));

}  // namespace Brox
