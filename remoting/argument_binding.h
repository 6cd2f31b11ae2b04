// Argument binding: how a remoting call's texts (headers, path parameters, query parameters)
// and body become the argument values of the called function, one Brox::BindingProperty per
// parameter. The dispatcher (remoting/dispatch.h) calls these in order; the argument array of
// the host request is bound there too.
//
// Keys and dotted keys. A text argument's key names a parameter: "verbose" binds the parameter
// verbose; a dotted key descends into it: "filter.name" makes filter a structure and sets its
// member name; "ids.2" makes ids a collection of three elements and sets the last. An index
// segment begins with a decimal digit and is read in the base its prefix selects ("0x"
// hexadecimal, a leading "0" octal, else decimal).
//
// Limits (the failures use the "Index %1 is out of range" and "Key '%1' is nested too deeply"
// texts of remoting/remoting_messages.h):
//   kMaxDottedKeyIndex     an index segment may not exceed 65,535;
//   kMaxDottedKeyElements  one call's dotted keys may add at most 65,536 elements in all;
//   kMaxDottedKeyDepth     a dotted key may have at most 32 segments after the name.
// They keep a short query from growing a value towards gigabytes or nesting it without bound.
//
// Failures go into the given result (the first one stops all binding); texts are the
// constants of remoting/remoting_messages.h. Allocation failures propagate as std::bad_alloc.
// No state: every function works on its arguments, on the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "binding/binding_result.h"
#include "binding/property.h"
#include "remoting/function_binding.h"

namespace Brox {

struct BindingFunctionDescriptor;
struct BindingParameterDescriptor;

inline constexpr std::uint64_t kMaxDottedKeyIndex = 65535;
inline constexpr std::size_t kMaxDottedKeyElements = 65536;
inline constexpr std::size_t kMaxDottedKeyDepth = 32;

// Name -> text, for headers, path parameters and query parameters.
using TextArguments = std::map<std::string, std::string>;
// Parameter name -> index in the function's parameter list (the first of an equal name). A
// view of the function's parameters, searched in order (a function has few parameters), so that
// a call builds no table; the function must outlive it.
class ParameterIndex {
public:
    static constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

    explicit ParameterIndex(const BindingFunctionDescriptor& function) noexcept
        : function_(&function) {}
    // The index of the first parameter named `name`, or kNotFound.
    [[nodiscard]] std::size_t Find(std::string_view name) const noexcept;

private:
    const BindingFunctionDescriptor* function_;
};

// What one call's dotted keys have used of kMaxDottedKeyElements so far.
struct DottedKeyBudget {
    std::size_t elementsAdded = 0;
};

// Splits `query` (the text after the first "?") at every "&"; in each piece the first "="
// separates name and value, a piece without "=" is a name with an empty value. Name and value
// are URL-decoded; a repeated name keeps its last value. Empty pieces give the empty name.
[[nodiscard]] TextArguments ParseQuery(std::string_view query);

// Sizes `arguments` to the parameter count (all empty), starts every non-optional bool
// parameter as false, then binds `headers` (source Header), `pathParameters` (source Path) and
// `query` (source Query), each through BindNamedText, until the first failure.
void BindTextArguments(BindingResult& result, std::vector<BindingProperty>& arguments,
                       const BindingFunctionDescriptor& function, const FunctionBinding& binding,
                       const TextArguments& headers, const TextArguments& pathParameters,
                       const TextArguments& query);

// The name index of a function's parameters.
[[nodiscard]] ParameterIndex IndexParameters(const BindingFunctionDescriptor& function);

// Binds one key and its text from `source`: the key's part before the first "." names the
// parameter (unknown: "Unknown argument"; a location other than Any or `source`: "specified
// in an invalid location"); without a "." the text goes through BindText, with one through
// BindPath.
void BindNamedText(BindingResult& result, std::vector<BindingProperty>& arguments,
                   const ParameterIndex& index, const BindingFunctionDescriptor& function,
                   const FunctionBinding& binding, std::string_view key, std::string_view text,
                   ArgumentLocation source, DottedKeyBudget& budget);

// A parameter's value from a text: a non-empty text is decoded with DecodeArgumentText
// (structured for parameters of type vector, struct or object); the empty text gives true for
// bool, an empty structure for object and struct, an empty collection for vector, and fails
// with "Expected value for argument '%1'." otherwise.
void BindText(BindingResult& result, BindingProperty& target,
              const BindingParameterDescriptor& parameter,
              const BindingFunctionDescriptor& function, std::string_view text);

// A nested value from the rest of a dotted key (what follows the parameter name and its "."):
// each segment before the last descends into an element (index segments) or a member (other
// segments), creating it; the last one receives the text, decoded unstructured.
void BindPath(BindingResult& result, BindingProperty& target,
              const BindingFunctionDescriptor& function, std::string_view rest,
              std::string_view text, DottedKeyBudget& budget);

// Decodes an argument text into `target`. Structured texts may be MessagePack (first byte a
// container header 0x80-0x9F or 0xDC-0xDF; bytes after the first value are ignored), JSON
// (first non-space character "{" or "[") or YAML (beginning with "---" after spaces); any
// other text, and every unstructured one, becomes a string value. A decoder failure is
// reported with the decoder's message inside the format-specific text (%1 = `label`, %2 = the
// function name).
void DecodeArgumentText(BindingResult& result, BindingProperty& target,
                        const BindingFunctionDescriptor& function, std::string_view label,
                        std::string_view text, bool structured);

// Body content-type classes, chosen by a case-insensitive prefix of the request's content type.
enum class BodyContentClass {
    Unsupported,
    Json,         // "application/json", "application/vnd.api+json"
    Yaml,         // "application/x-yaml"
    MessagePack,  // "application/x-msgpack"
};
[[nodiscard]] BodyContentClass ClassifyBodyContentType(std::string_view contentType) noexcept;

// Decodes a request body of `length` bytes into `target` according to `contentType`. JSON and
// YAML texts end at their first NUL byte or at `length`, whichever comes first; a MessagePack
// body must be one value exactly ("Extra MessgePack data found in body" otherwise). Failures:
// "Unsupported body content type", or the decoder's own message.
void DecodeBody(BindingResult& result, BindingProperty& target, const char* contentType,
                const std::uint8_t* body, std::size_t length);

}  // namespace Brox
