/*
 * Turns a dynamic value into JSON text by walking it recursively. ToJsonText sets up a buffer and
 * a writer for one value, and WriteJsonValue picks the writer's call by the value's kind, calling
 * itself for elements and members. Nothing outlives a call; a caller with its own writer can place
 * a value inside a larger document.
 */
#include "tools/gux-host/json_output.h"

#include <cmath>

namespace Brox::GuxHost {

void WriteJsonValue(JsonWriter& writer, const BindingProperty& value) {
    switch (value.Kind()) {
        case BindingPropertyKind::Empty:
            writer.Null();
            break;
        case BindingPropertyKind::Bool:
            writer.Bool(value.GetBool());
            break;
        case BindingPropertyKind::Signed:
            writer.Int64(value.GetSigned());
            break;
        case BindingPropertyKind::Unsigned:
            writer.Uint64(value.GetUnsigned());
            break;
        case BindingPropertyKind::Float:
            // JSON has no NaN or infinity. RapidJSON's Double returns false for them and writes no
            // number, which would leave a member without its value.
            if (std::isfinite(value.GetFloat())) {
                writer.Double(value.GetFloat());
            } else {
                writer.Null();
            }
            break;
        case BindingPropertyKind::String: {
            const std::string_view text = value.GetStringView();
            writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
            break;
        }
        case BindingPropertyKind::Blob:
            writer.StartArray();
            for (uint8_t byte : value.GetBlob()) {
                writer.Uint(byte);
            }
            writer.EndArray();
            break;
        case BindingPropertyKind::Enum:
            writer.Int(value.GetEnum().number);
            break;
        case BindingPropertyKind::Collection:
            writer.StartArray();
            for (const BindingProperty& element : value.Elements()) {
                WriteJsonValue(writer, element);
            }
            writer.EndArray();
            break;
        case BindingPropertyKind::Structure:
            writer.StartObject();
            for (const auto& [name, member] : value.Members()) {
                const std::string_view key = name.View();
                // The length goes along, so the name need not end in a null byte.
                writer.Key(key.data(), static_cast<rapidjson::SizeType>(key.size()));
                WriteJsonValue(writer, member);
            }
            writer.EndObject();
            break;
        // Keeps the document well-formed for any other kind: a key already written still gets a
        // value.
        default:
            writer.Null();
            break;
    }
}

std::string ToJsonText(const BindingProperty& value) {
    rapidjson::StringBuffer buffer;
    JsonWriter writer(buffer);
    WriteJsonValue(writer, value);
    return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace Brox::GuxHost
