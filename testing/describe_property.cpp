// The compact text of dynamic values for test tables (testing/describe_property.h).
#include "testing/describe_property.h"

#include <cstdint>
#include <cstdio>

namespace Brox::TestSupport {

void AppendQuoted(std::string& out, std::string_view text) {
    out += '"';
    for (unsigned char c : text) {
        if (c >= 0x20 && c <= 0x7E && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            out += escape;
        }
    }
    out += '"';
}

void AppendDescription(std::string& out, const BindingProperty& value) {
    char number[40];
    switch (value.Kind()) {
        case BindingPropertyKind::Empty:
            out += "null";
            return;
        case BindingPropertyKind::Bool:
            out += value.GetBool() ? "true" : "false";
            return;
        case BindingPropertyKind::Signed:
            std::snprintf(number, sizeof number, "s%lld",
                          static_cast<long long>(value.GetSigned()));
            out += number;
            return;
        case BindingPropertyKind::Unsigned:
            std::snprintf(number, sizeof number, "u%llu",
                          static_cast<unsigned long long>(value.GetUnsigned()));
            out += number;
            return;
        case BindingPropertyKind::Float:
            std::snprintf(number, sizeof number, "f%.17g", value.GetFloat());
            out += number;
            return;
        case BindingPropertyKind::String:
            AppendQuoted(out, value.GetStringView());
            return;
        case BindingPropertyKind::Blob:
            out += "b'";
            for (std::uint8_t byte : value.GetBlob()) {
                std::snprintf(number, sizeof number, "%02x", byte);
                out += number;
            }
            out += '\'';
            return;
        case BindingPropertyKind::Enum:
            std::snprintf(number, sizeof number, "e%d", value.GetEnum().number);
            out += number;
            return;
        case BindingPropertyKind::Collection: {
            out += '[';
            bool first = true;
            for (const BindingProperty& element : value.Elements()) {
                if (!first) {
                    out += ',';
                }
                first = false;
                AppendDescription(out, element);
            }
            out += ']';
            return;
        }
        case BindingPropertyKind::Structure: {
            out += '{';
            bool first = true;
            for (const auto& [name, member] : value.Members()) {
                if (!first) {
                    out += ',';
                }
                first = false;
                AppendQuoted(out, name.View());
                out += ':';
                AppendDescription(out, member);
            }
            out += '}';
            return;
        }
    }
    out += "?";
}

std::string DescribeProperty(const BindingProperty& value) {
    std::string out;
    AppendDescription(out, value);
    return out;
}

}  // namespace Brox::TestSupport
