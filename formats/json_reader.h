// The JSON reader: turns JSON text into a dynamic value (binding/property.h).
//
// Choices. RapidJSON's event reader does the lexical work with its default flags: one root
// value, no comments, no trailing commas, no NaN or Infinity, white space is space, tab, CR and
// LF only, input is UTF-8 and escapes (surrogate pairs included) are decoded to UTF-8.
//   - Depth: at most kJsonMaxDepth (512) arrays and objects open at once; deeper text fails
//     with "Error: <JsonMessages::kNestingTooDeep> at offset N." (N just after the bracket
//     that went too deep), on any stack.
//   - Numbers: an integer RapidJSON reports as negative becomes "signed", as non-negative
//     "unsigned" (so "-0" is signed 0); a fraction, an exponent or an integer beyond 64 bits
//     gives "float". Exponents beyond the double range fail.
//   - Repeated member names read into the same member: a later scalar replaces it, a later
//     object merges into an earlier object, a later array appends to an earlier array, and a
//     later null leaves it unchanged.
//   - Strings: texts of values end at their first NUL, so "a\u0000b" reads as "a".
//   - Empty text (only white space) is a success with an empty value.
//   - The text ends at its first NUL byte, and a pointer-and-length text never reads beyond
//     its length. Errors: "Error: %1 at offset %2." (json_messages.h) with RapidJSON's English
//     text and the byte offset where reading stopped; what was built before is discarded.
//     The texts are RapidJSON's (JsonParseErrorText, formats/internal/json_handler.h), except
//     that for "1 2" the text is the system's own "The document root must not follow by other
//     values." (hosts match on it), where RapidJSON 1.1.0 writes "must not be followed by
//     other values.".
//
//   Brox::BindingResult result = Brox::PropertyFromJson(R"({"a": [1, -2, 3.5]})");
//   result.FindMember("a").ElementAt(1).GetSigned();  // -2
//
// Ownership: the returned result is a root owning its tree; the input is only read during the
// call.
//
// Exceptions: no input raises one; bad input of any kind is a failed result. Only the two
// standard errors of the dynamic value leave the call: std::bad_alloc when memory runs out and
// std::length_error for an array of more than BindingProperty::kMaxElements elements (hundreds
// of megabytes of input). Both stay exceptions, as everywhere in the framework, because a failed
// result needs memory of its own; the plugin's boundary (the remoting dispatch, the host callbacks)
// turns them into a failure. Nothing leaks either way. The JSON, MessagePack and YAML readers
// behave alike here.
//
// Threading: reentrant; each call builds its own tree.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "binding/binding_result.h"
#include "binding/property.h"

namespace Brox {

// The deepest nesting of arrays and objects the JSON reader accepts: 512. RapidJSON's reader
// recurses once per level; this bound keeps its stack use small on any thread.
inline constexpr std::size_t kJsonMaxDepth = 512;

// Reads `text` up to its first NUL (a std::string's own terminator bounds it).
[[nodiscard]] BindingResult PropertyFromJson(const std::string& text);
// Reads the NUL-terminated `text`; a null pointer reads as the empty text.
[[nodiscard]] BindingResult PropertyFromJson(const char* text);
// Reads at most `length` bytes of `text`, ending earlier at a NUL.
[[nodiscard]] BindingResult PropertyFromJson(const char* text, std::size_t length);
[[nodiscard]] inline BindingResult PropertyFromJson(std::string_view text) {
    return PropertyFromJson(text.data(), text.size());
}

}  // namespace Brox
