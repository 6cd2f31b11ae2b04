// The assertion report: a fixed text describing a failed check, logged with LogPrint at level
// Error, group "DBG", format "%s" (so it goes through the log filters like any message).
//
//     Assertion failed!\n\n
//     File: <file>\n                 when a file is given
//     Line: <line>\n\n               when the line is not 0
//     Function: <function>\n\n       when a function is given
//     Expression: <expression>       when an expression is given
//     \n\nDescription: <description> when a description is given
//
// Null and empty texts count as not given. The text is built on the stack and cut at 4095
// characters; nothing is allocated, nothing is thrown. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Brox {

void ReportAssertion(const char* expression, const char* description, const char* file,
                     std::int32_t line, const char* function) noexcept;

// Builds the report's text into `buffer` of `size` bytes (truncating, NUL-terminated when
// `size` is not 0) and returns its length.
std::size_t BuildAssertionText(char* buffer, std::size_t size, const char* expression,
                               const char* description, const char* file, std::int32_t line,
                               const char* function) noexcept;

}  // namespace Brox
