// The fixed message texts of the record, enumeration, vector and map conversions
// (binding/record_conversion.h). Placeholders "%1", "%2", "%3" are filled by Brox::Format.
// The texts are kept exactly as the system reports them, their grammar included.
#pragma once

namespace Brox::RecordConversionMessages {

// Writing a record whose descriptor is missing.
inline constexpr const char* kUnregisteredStructureOut =
    "Couldn't convert native value because it's an unregistered structure.";
// Reading a record whose descriptor is missing. %1 path.
inline constexpr const char* kUnregisteredStructureIn =
    "Couldn't assign value to '%1' because the input is an unregistered structure or not a "
    "structure at all.";
// Reading a record from a value that is not a structure. %1 path, %2 the record's name.
inline constexpr const char* kRecordNotStructure =
    "Couldn't assign value to '%1' of type %2 because the input not a structure.";
// Reading a record whose input lacks a required field. %1 path, %2 record name, %3 field name.
inline constexpr const char* kRequiredFieldMissing =
    "Couldn't assign value to '%1' of type %2 because the input structure doesn't have required "
    "field '%3'.";
// Reading an enumeration: a number or name it does not declare. %1 the number or text, %2 the
// enumeration's name, %3 path.
inline constexpr const char* kInvalidEnumValue = "%1 is not a valid %2 enumeration value for '%3'.";
// Reading an enumeration from an unsuitable kind. %1 path, %2 the input's kind name.
inline constexpr const char* kEnumInvalidType =
    "Couldn't assign value to '%1' of enum type because the input is of an invalid type %2.";
// Reading a vector from a value that is not a collection. %1 path.
inline constexpr const char* kVectorNotCollection =
    "Couldn't assign value to '%1' of type vector because the input not a collection.";
// Reading a map from a value that is not a structure. %1 path.
inline constexpr const char* kMapNotStructure =
    "Couldn't assign value to '%1' of type map because the input not a structure.";
// Reading a record (through its converter), a vector of booleans or an enumeration from the
// empty value. %1 path.
inline constexpr const char* kValueRequired = "A value for '%1' is required.";
// Writing a record nested inside more records than kMaxRecordNesting. %1 the limit.
inline constexpr const char* kNestedTooDeepOut =
    "Couldn't convert native value because it nests structures deeper than %1 levels.";
// Reading a record nested inside more records than kMaxRecordNesting. %1 path, %2 the limit.
inline constexpr const char* kNestedTooDeepIn =
    "Couldn't assign value to '%1' because the input nests structures deeper than %2 levels.";

}  // namespace Brox::RecordConversionMessages
