// The YAML reader: turns one YAML document into a dynamic value (binding/property.h), on
// libyaml's event parser. The system reads YAML only; it never writes it.
//
// Choices.
//   - One document: an empty text, or one holding only "---", is a success with an empty
//     value; a second document start fails ("Multi-document YAML is not supported."), also
//     after an empty first one.
//   - Depth: at most kYamlMaxDepth (1000) sequences and mappings open at once, counted on every
//     start event before libyaml goes deeper, and also for the copy an alias makes at its
//     place. Deeper text fails with YamlMessages::kNestingTooDeep, on any stack.
//   - Aliases: each alias copies the anchored value (a deep copy, found again by its recorded
//     path from the root). Each alias, the values its copy adds and the path steps taken to
//     find them count against kYamlAliasBudget (1,000,000); a document exceeding it fails with
//     YamlMessages::kAliasBudgetExceeded, so alias bombs fail fast. The text the aliases add
//     counts against kYamlAliasTextBudget (16 MiB, YamlMessages::kAliasTextBudgetExceeded).
//     An alias takes the anchored names and strings by reference (no hashing or copying of
//     their text), so its cost does not grow with the length of its text. An alias of an open
//     container (itself or an ancestor of where it stands) is cyclic. An anchor name may be
//     defined once. In key position an alias of anchored key text or of a string scalar
//     becomes the member name; any other alias there is an invalid mapping key.
//   - Keys: scalar keys only (untagged or !!str); a sequence or mapping as a key fails. The
//     empty text is a valid member name. A repeated key reads into the same member, as the
//     JSON reader does: a later scalar replaces it, a later mapping merges into an earlier
//     mapping, a later sequence appends to an earlier sequence, a later null leaves it.
//   - Scalars: quoted or !!str: strings. Untagged plain and block scalars: the null words
//     ("", "~", "null", "Null", "NULL") leave the value empty; true and false words (true, y,
//     yes, on and false, n, no, off, each also capitalised and in upper case) give bools;
//     numbers (below) give numbers; anything else is a string. !!int and !!float read the
//     text by the scalar conversions (strtoll/strtoull base 0 or strtod; path "yaml", type
//     names "int64_t" for a text starting with "-", else "uint64_t", and "double"); !!bool takes
//     a true or false word and otherwise leaves the value empty; every other tag fails
//     ("Unsupported YAML tag '%1'."). Tags on collections are ignored.
//   - Numbers: the whole text must read with strtod (decimal, exponent, hexadecimal, "nan";
//     infinities are no number and stay strings). With a fractional part, or a NaN: a double.
//     Otherwise unsigned from zero up and signed below zero; a text of only a sign and digits
//     (or "0x" and hex digits) that fits 64 bits is read exactly, so large integers keep all
//     their digits; a whole number beyond the 64-bit range stays a double. So "10" is unsigned
//     10, "1.0" and "1e3" are unsigned 1 and 1000, "-2" is signed -2, "0.5" the double 0.5.
//   - Texts end at their first NUL inside the value (a "\0" escape cuts a string there).
//   - Errors: the first failure ends reading; the result holds only its message (messages in
//     formats/yaml_messages.h). libyaml's own errors are reported as "YAML parser error: ...".
//     The input is read within its length and never beyond; bad input never crashes.
//
//   Brox::BindingResult result = Brox::PropertyFromYaml("a: [1, -2, x]\nb: &r yes\nc: *r\n");
//   result.FindMember("a").ElementAt(1).GetSigned();  // -2
//   result.FindMember("c").GetBool();                 // true
//
// Ownership: the returned result is a root owning its tree; the text is only read during the
// call. libyaml allocates its own buffers with the runtime library's malloc (it offers no
// allocator hook) and frees them before the call returns; libyaml running out of memory raises
// std::bad_alloc as well.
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
#include <string_view>

#include "binding/binding_result.h"
#include "binding/property.h"

namespace Brox {

// The deepest nesting of sequences and mappings the reader accepts: 1000 (libyaml's own later
// releases chose the same bound). libyaml 0.2.5 slows down with every open flow level, and
// trees much deeper than this are of no use to any caller.
inline constexpr std::size_t kYamlMaxDepth = 1000;

// What alias expansion may cost in one document: 1,000,000, counting one for each alias, one
// for each value its copy adds and one for each path step walked to find the anchored value.
inline constexpr std::size_t kYamlAliasBudget = 1'000'000;

// What alias expansion may add in text to one document: 16 MiB (16,777,216 bytes), counting
// the bytes of every string value and member name an alias's copy adds, of anchored key text
// an alias repeats, and of the member names on the path walked to find the anchored value.
// Aliased texts are shared with their anchor inside the tree, but every consumer of the tree
// sees them once per use; the budget keeps the expanded text proportional to a bound rather
// than to aliases times text length. A document exceeding it fails with
// YamlMessages::kAliasTextBudgetExceeded.
inline constexpr std::size_t kYamlAliasTextBudget = 16 * 1024 * 1024;

// Reads `length` bytes of `text` (which need not end with a NUL) as one YAML document.
[[nodiscard]] BindingResult PropertyFromYaml(const char* text, std::size_t length);
// Reads the bytes of `text` (a std::string converts); its size bounds the input.
[[nodiscard]] inline BindingResult PropertyFromYaml(std::string_view text) {
    return PropertyFromYaml(text.data(), text.size());
}

}  // namespace Brox
