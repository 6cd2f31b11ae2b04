// The fixed texts of the remoting surface: failures of host value conversion, argument binding,
// body decoding and dispatch. Messages are built from these with Brox::Format; "%1", "%2" and
// "%3" are filled by the code that reports them. Hosts may match on these texts, so they are
// kept exactly as written here, odd spellings included.
//
// Constants only; no state, usable from any thread.
#pragma once

namespace Brox::RemotingMessages {

// Host value conversion: %1 the path of the value, %2 the name of the offending tag.
inline constexpr char kIncompatibleHostValue[] =
    "Couldn't assign value to '%1' of type object because the input is of an incompatible type "
    "'%2'.";

// Routing.
inline constexpr char kInvalidFunction[] = "Invalid function";

// Argument binding: %1 the parameter (or key) name, %2 the function name.
inline constexpr char kUnknownArgument[] = "Unknown argument '%1' for '%2'.";
inline constexpr char kInvalidLocation[] =
    "Argument '%1' for '%2' was specified in an invalid location.";
inline constexpr char kExpectedValue[] = "Expected value for argument '%1'.";

// Dotted keys: %1 the index segment as written.
inline constexpr char kIndexIncorrectFormat[] = "Index %1 is in an incorrect format";
inline constexpr char kIndexOutOfRange[] = "Index %1 is out of range";
// Dotted keys nested deeper than kMaxDottedKeyDepth: %1 the whole key.
inline constexpr char kKeyTooDeep[] = "Key '%1' is nested too deeply";

// Bodies.
inline constexpr char kUnsupportedBodyContentType[] = "Unsupported body content type";
inline constexpr char kExtraMessagePackData[] = "Extra MessgePack data found in body";

// Argument texts: %1 the label, %2 the function name, %3 the decoder's own message.
inline constexpr char kMessagePackArgumentFailed[] =
    "Couldn't deserialize MessagePack value for parameter '%1' of '%2': %3";
inline constexpr char kJsonArgumentFailed[] =
    "Couldn't deserialize JSON value for parameter '%1' of '%2': %3";
inline constexpr char kYamlArgumentFailed[] =
    "Couldn't deserialize YAML value for parameter '%1' of '%2': %3";

// The endpoint callback's last line of defence: %1 the function name, %2 what failed.
inline constexpr char kInternalFailure[] = "Internal error while calling '%1': %2";
// What failed (%2 above) when the failure brings no text of its own: memory ran out, or
// something other than a standard exception was thrown.
inline constexpr char kCauseOutOfMemory[] = "out of memory";
inline constexpr char kCauseUnknownException[] = "unknown exception";
// Used when not even the message above can be allocated; never freed.
inline constexpr char kOutOfMemory[] = "Out of memory";

}  // namespace Brox::RemotingMessages
