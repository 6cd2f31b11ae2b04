// A plugin's identity: its type (back end or front end), its short name and the full name the
// host knows it by ("ovq-be-" or "ovq-fe-" followed by the short name).
//
//   GetFullNameFromShortNameAndType("gux-shutdown", "backend")   // "ovq-be-gux-shutdown"
//
// Plain data; the two type records are process-wide constants.
#pragma once

#include <string>
#include <string_view>

#include "core/formatting/format.h"

namespace Brox::Client {

struct PluginType {
    std::string typeName;
    std::string second;
};

// {"backend", ""} and {"frontend", ""}.
[[nodiscard]] const PluginType& BackendPluginType() noexcept;
[[nodiscard]] const PluginType& FrontendPluginType() noexcept;

struct PluginName {
    std::string fullName;
    std::string shortName;
    PluginType type;
};

// "ovq-be-" + shortName for the type name "backend", "ovq-fe-" + shortName for "frontend" (both
// exactly); any other type name gives "ovq-xx-" + shortName and logs an Error line saying so.
[[nodiscard]] std::string GetFullNameFromShortNameAndType(std::string_view shortName,
                                                          std::string_view typeName);

// The name of a plugin of `type` called `shortName`.
[[nodiscard]] PluginName MakePluginName(std::string_view shortName, const PluginType& type);

// "typeName:second".
void DescribePluginType(const PluginType& type, FormatText& text) noexcept;

}  // namespace Brox::Client

template <>
struct Brox::FormatArgument<Brox::Client::PluginType>
    : Brox::FormatTextArgument<Brox::Client::PluginType, &Brox::Client::DescribePluginType> {};
