// The fixed message texts of the scalar, string and blob conversions (binding/
// scalar_conversion.h). Placeholders are filled by Brox::Format. Keep every text exactly as it
// is: callers, tests and the host compare them. The two numeric format and range messages end
// without a full stop; all others end with one.
//
// Constants only; usable from any thread.
#pragma once

namespace Brox::ScalarMessages {

// %1: the path. The input is empty.
inline constexpr const char kValueRequired[] = "A value for '%1' is required.";
// %1: the text, %2: the path, %3: the type name. A text that does not parse as a whole.
inline constexpr const char kIncorrectFormat[] =
    "Value %1 for '%2' of type %3 is in an incorrect format";
// %1: the number or the text, %2: the path, %3: the type name.
inline constexpr const char kOutOfRange[] = "Value %1 for '%2' of type %3 is out of range";
// %1: the path, %2: the type name, %3: the input's kind name. Numeric target, unsuitable kind.
inline constexpr const char kNumberInvalidType[] =
    "Couldn't assign value to '%1' of type %2 because the input is of an invalid type %3.";
// %1: the text, %2: the path. A text other than the four accepted words.
inline constexpr const char kBoolIncorrectFormat[] =
    "Value %1 for '%2' of type bool is in an incorrect format. Options are \"true\", \"false\", "
    "\"1\", \"0\".";
// %1: the path, %2: the input's kind name. Boolean target, unsuitable kind.
inline constexpr const char kBoolInvalidType[] =
    "Couldn't assign value to '%1' of type bool because the input is of an invalid type %2.";
// %1: the path. String target, unsuitable kind.
inline constexpr const char kNotAString[] =
    "Couldn't assign value to '%1' because the input is not a string.";
// %1: the number, %2: the path. String target, an enum value whose number has no name.
inline constexpr const char kInvalidEnumValue[] = "%1 is not a valid enumeration value for '%2'.";
// %1: the path. Blob target, a text with a character outside the base64 alphabet.
inline constexpr const char kInvalidBase64[] =
    "Couldn't assign string value to '%1' of type blob because the input has invalid base64 "
    "characters.";
// %1: the path. Blob target, unsuitable kind.
inline constexpr const char kNotABlob[] =
    "Couldn't assign value to '%1' of type blob because the input is not a blob.";

}  // namespace Brox::ScalarMessages
