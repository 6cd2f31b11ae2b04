// The fixed texts of the JSON reader (formats/json_reader.h). The reader chooses among them;
// tests compare against the same constants. Messages are built with Brox::Format.
#pragma once

namespace Brox::JsonMessages {

// A failed parse: %1 is the reader's English text for the error, %2 the byte offset at which
// reading stopped.
inline constexpr char kParseError[] = "Error: %1 at offset %2.";

// The text for %1 when a document nests deeper than kJsonMaxDepth (formats/json_reader.h).
inline constexpr char kNestingTooDeep[] = "The document nests arrays and objects too deeply.";

// The text for %1 when other values follow the root value. Hosts match on this wording, which
// differs from the RapidJSON 1.1.0 text ("must not be followed by other values."); every other
// error uses RapidJSON's own English text.
inline constexpr char kRootNotSingular[] = "The document root must not follow by other values.";

}  // namespace Brox::JsonMessages
