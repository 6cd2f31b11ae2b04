// The fixed texts of the YAML reader (formats/yaml_reader.h). The reader chooses among them;
// tests compare against the same constants. "At line: %1 col: %2" carries the event's start
// mark counted from 1; the parser error carries libyaml's problem mark counted from 0.
#pragma once

namespace Brox::YamlMessages {

// A second document start (also after an empty first document).
inline constexpr char kMultiDocument[] = "Multi-document YAML is not supported.";
// A scalar in key position with a tag other than !!str; an alias in key position whose
// anchored value is neither key text nor a string. %1 line, %2 column.
inline constexpr char kInvalidMappingKey[] =
    "Invalid mapping key. Only string scalar keys are allowed. At line: %1 col: %2";
// %1: the tag, as libyaml resolved it.
inline constexpr char kUnsupportedTag[] = "Unsupported YAML tag '%1'.";
// A collection in key position. %1 line, %2 column.
inline constexpr char kUnexpectedSequence[] = "Unexpected start of sequence. At line: %1 col: %2";
inline constexpr char kUnexpectedMapping[] = "Unexpected start of mapping. At line: %1 col: %2";
// %1: the anchor name, %2 line, %3 column.
inline constexpr char kCyclicAlias[] =
    "Cannot deserialize cyclic aliases. Alias \"%1\". At line: %2 col: %3";
inline constexpr char kUndefinedAlias[] =
    "Undefined alias encountered: \"%1\". At line: %2 col: %3";
inline constexpr char kDuplicateAnchor[] =
    "Duplicate occurrence of anchor \"%1\". At line: %2 col: %3";
// %1: libyaml's problem text, %2 line, %3 column (libyaml's problem mark, from 0).
inline constexpr char kParserError[] = "YAML parser error: %1. At line: %2 col: %3";
// The problem text when libyaml reports an error without one (its own memory errors are
// raised as std::bad_alloc instead).
inline constexpr char kParserNoProblemText[] = "unknown error";

// Limits (formats/yaml_reader.h). %1: the limit, %2 line, %3 column.
inline constexpr char kNestingTooDeep[] =
    "Nesting deeper than %1 levels is not supported. At line: %2 col: %3";
// %1: the anchor name, %2: the budget, %3 line, %4 column.
inline constexpr char kAliasBudgetExceeded[] =
    "Alias \"%1\" expands the document beyond %2 values. At line: %3 col: %4";
// %1: the anchor name, %2: the text budget in bytes, %3 line, %4 column.
inline constexpr char kAliasTextBudgetExceeded[] =
    "Alias \"%1\" expands the document beyond %2 bytes of text. At line: %3 col: %4";

}  // namespace Brox::YamlMessages
