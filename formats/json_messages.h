// The fixed texts of the JSON reader (formats/json_reader.h). The reader chooses among them;
// tests compare against the same constants.
#pragma once

namespace Brox::JsonMessages {

// A failed parse: %s is the reader's English text for the error, %u the byte offset at which
// reading stopped.
inline constexpr char kParseError[] = "Error: %s at offset %u.";

// The text for %s when a document nests deeper than kJsonMaxDepth (formats/json_reader.h).
inline constexpr char kNestingTooDeep[] = "The document nests arrays and objects too deeply.";

// The text for %s when other values follow the root value. Hosts match on this wording, which
// differs from the RapidJSON 1.1.0 text ("must not be followed by other values."); every other
// error uses RapidJSON's own English text.
inline constexpr char kRootNotSingular[] = "The document root must not follow by other values.";

}  // namespace Brox::JsonMessages
