// Test support (no GoogleTest): a compact, kind-exact text of a dynamic value, so that a test
// row can state the whole tree it expects in one string.
//
//   empty       null            bool        true / false
//   signed      s-5             unsigned    u5
//   float       f1.5 (%.17g)    string      "text" (bytes outside 0x20-0x7E as \xHH)
//   blob        b'00ff'         enum        e3
//   collection  [x,y]           structure   {"name":x,"other":y} (member order)
//
// Recursive: for the small trees of test tables, not for deep ones. The caller owns the value
// and the text; no state.
#pragma once

#include <string>
#include <string_view>

#include "binding/property.h"

namespace Brox::TestSupport {

// Appends `text` as the description quotes a string: in double quotes, bytes outside 0x20-0x7E
// and the quote and backslash as \xHH.
void AppendQuoted(std::string& out, std::string_view text);

// Appends the description of `value`.
void AppendDescription(std::string& out, const BindingProperty& value);

// The description of `value`.
std::string DescribeProperty(const BindingProperty& value);

}  // namespace Brox::TestSupport
