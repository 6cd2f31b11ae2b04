// URL helpers of the remoting surface: decoding a path parameter or query text, deriving a
// function name from a method and a resource path, and normalising a resource path.
//
//   UrlDecode("b%20c+d")                                   -> "b c d"
//   FunctionNameFromPath(HttpMethod::Get, "/items/{id}")   -> "GetItemsById"
//   NormalizeResourcePath("/gux-shutdown/v1/notification/") -> "/gux-shutdown/v1/notification"
//
// Pure functions of their arguments, safe from any thread; results are new strings.
#pragma once

#include <string>
#include <string_view>

#include "remoting/http_method.h"

namespace Brox {

// Decodes byte by byte: "+" becomes a space; "%" and two hexadecimal digits (either case)
// become that byte; a "%" with fewer than two characters after it is dropped; a "%" whose two
// characters are not both hexadecimal digits is kept as it stands, and the characters after it
// are decoded normally. Every other byte is copied.
[[nodiscard]] std::string UrlDecode(std::string_view text);

// The name of a function registered for a resource: the method name with its first letter kept
// and the rest lower-cased, a "/", and the path; then, walking that text with a "capitalise the
// next character" flag that starts set, "!", "+", "-", ".", "/" and "_" set the flag and are
// dropped, "{" appends "By" and sets the flag, "}" is dropped, and every other character is
// appended, upper-cased (ASCII) when the flag is set, which clears the flag.
// GET and "/gux-shutdown/v1/notification" give "GetGuxShutdownV1Notification".
[[nodiscard]] std::string FunctionNameFromPath(HttpMethod method, std::string_view path);
// The same with the method given by name.
[[nodiscard]] std::string FunctionNameFromPath(std::string_view methodName, std::string_view path);

// A resource path longer than one character loses one trailing "/"; "/" stays "/".
[[nodiscard]] std::string NormalizeResourcePath(std::string_view path);

}  // namespace Brox
