// The logging subsystem's fixed texts: level display names, target class names, the built-in
// line formats, the placeholders for unknown values and the pieces of the assertion report.
// Code chooses among these; tests compare against them or against the literal texts.
#pragma once

namespace Brox::LogTexts {

// Level display names: six characters, right-aligned with blanks.
inline constexpr const char* kLevelOkay = "  OKAY";
inline constexpr const char* kLevelWarn = "  WARN";
inline constexpr const char* kLevelError = " ERROR";
inline constexpr const char* kLevelAlways = "ALWAYS";
// Any level outside 0-3 (six characters like the others).
inline constexpr const char* kLevelUnknown = "   ???";

// The eight group names in the table from the start (bits 0-7), the one registered during
// start-up (bit 8), and what an undefined entry reads.
inline constexpr const char* kInitialGroupNames[8] = {"DBG", "GEN", "XTR", "PRF",
                                                      "MEM", "DSK", "NET", "TST"};
inline constexpr const char* kStartupGroupName = "LOC";
inline constexpr const char* kUndefinedGroupName = "???";
inline constexpr const char* kGroupSeparator = ";";

// The module name until the executable's path has been read.
inline constexpr const char* kUnknownModuleName = "<unknown>";

// Target class names.
inline constexpr const char* kLogTargetName = "LogTarget";
inline constexpr const char* kBaseConsoleLogTargetName = "BaseConsoleLogTarget";
inline constexpr const char* kStdErrLogTargetName = "StdErrLogTarget";
inline constexpr const char* kStdOutLogTargetName = "StdOutLogTarget";
inline constexpr const char* kDebuggerConsoleLogTargetName = "DebuggerConsoleLogTarget";

// Line formats.
inline constexpr const char* kDefaultLineFormat = "#D| #L| #G| #M";
inline constexpr const char* kConsoleLineFormat = "#E(#T): #L| #M";
inline constexpr const char* kMessageOnlyLineFormat = "#M";

// Formats of the token texts.
inline constexpr const char* kTimestampFormat = "%04d-%02d-%02dT%02d:%02d:%02d.%03d";
inline constexpr const char* kFileTimestampFormat = "%04d-%02d-%02dT%02d-%02d-%02d";
inline constexpr const char* kElapsedFormat = "%06d.%03d";
inline constexpr const char* kThreadIdFormat = "%08X";

// The assertion report, in the order its parts appear.
inline constexpr const char* kAssertionHeading = "Assertion failed!";
inline constexpr const char* kAssertionHeadingEnd = "\n\n";
inline constexpr const char* kAssertionFile = "File: ";
inline constexpr const char* kAssertionFileEnd = "\n";
inline constexpr const char* kAssertionLine = "Line: ";
inline constexpr const char* kAssertionLineEnd = "\n\n";
inline constexpr const char* kAssertionFunction = "Function: ";
inline constexpr const char* kAssertionFunctionEnd = "\n\n";
inline constexpr const char* kAssertionExpression = "Expression: ";
inline constexpr const char* kAssertionDescriptionStart = "\n\n";
inline constexpr const char* kAssertionDescription = "Description: ";

// The thread-name trace event.
inline constexpr const char* kMainThreadName = "Main thread";
inline constexpr const char* kNoThreadName = "NULL";

}  // namespace Brox::LogTexts
