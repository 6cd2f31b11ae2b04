// Test support for the readers: a compact, kind-exact text of a dynamic value, so that a test
// row can state the whole tree it expects in one string.
//
//   empty       null            bool        true / false
//   signed      s-5             unsigned    u5
//   float       f1.5 (%.17g)    string      "text" (bytes outside 0x20-0x7E as \xHH)
//   blob        b'00ff'         enum        e3
//   collection  [x,y]           structure   {"name":x,"other":y} (member order)
//
// Recursive: for the small trees of test tables, not for deep ones. Header-only; no state.
#pragma once

#include <cstdio>
#include <string>

#include "binding/property.h"

namespace Brox::internal {

inline void AppendQuoted(std::string& out, std::string_view text) {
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

inline void AppendDescription(std::string& out, const BindingProperty& value) {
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
                if (!first)
                    out += ',';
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
                if (!first)
                    out += ',';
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

inline std::string DescribeProperty(const BindingProperty& value) {
    std::string out;
    AppendDescription(out, value);
    return out;
}

}  // namespace Brox::internal
