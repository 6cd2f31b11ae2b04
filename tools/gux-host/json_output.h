// Dynamic values written as JSON with RapidJSON's writer, for the host simulator's output.
//
//   empty -> null, bool, signed, unsigned, float (NaN and infinities -> null), string, blob ->
//   an array of its byte values, enum -> its number, collection -> array, structure -> object
//   (members in the value's own name order).
//
// Stateless; reentrant.
#pragma once

#include <string>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "binding/property.h"

namespace Brox::GuxHost {

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// Writes `value` as one JSON value.
void WriteJsonValue(JsonWriter& writer, const BindingProperty& value);

// `value` as compact JSON text.
[[nodiscard]] std::string ToJsonText(const BindingProperty& value);

}  // namespace Brox::GuxHost
