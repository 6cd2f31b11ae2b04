// Small helpers on byte strings shared by the routing, event and conversion code: ASCII lower
// casing, splitting at a separator text or at any of a set of delimiter characters, joining a
// range of texts, and base64 decoding.
//
// Every function is a pure function of its arguments: no locale, no shared state, safe from any
// thread. Results are new containers owned by the caller (allocated through the counting
// allocator like every std container).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Brox {

// A copy of `text` with the ASCII letters A-Z lowered (what the runtime library's tolower does
// in the default "C" locale; other bytes are kept). Independent of the process's locale, which
// belongs to the host.
std::string ToLower(std::string_view text);

// The pieces between the occurrences of `separator`, in order. Empty pieces are kept: "a,,b"
// gives "a", "", "b"; "a," gives "a", ""; the empty text gives one empty piece. An empty
// separator has no occurrences: the result is `text` as its one piece.
std::vector<std::string> Split(std::string_view text, std::string_view separator);

// The tokens between runs of any of the characters in `delimiters`; never an empty token:
// "/a//b/" with "/" gives "a", "b"; the empty text gives no token.
std::vector<std::string> SplitAny(std::string_view text, std::string_view delimiters);

// Up to `count` elements of `parts` starting at index `start`, separated by `separator`. The
// empty text when `start` is past the last element or `count` is 0.
std::string Join(std::span<const std::string> parts, std::string_view separator,
                 std::size_t start = 0,
                 std::size_t count = std::numeric_limits<std::size_t>::max());

// Decodes base64 text (alphabet A-Z a-z 0-9 + /) into bytes. Decoding ends at the end of the
// text, at the first "=" or at the first byte outside the alphabet; what came before is the
// result. A final group of two or three characters yields one or two bytes; a single
// character left over yields nothing. Callers that must reject bad input check the characters
// themselves first.
std::vector<std::uint8_t> Base64Decode(std::string_view text);

}  // namespace Brox
