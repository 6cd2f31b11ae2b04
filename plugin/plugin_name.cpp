/*
 * Builds a plugin's full name by choosing a prefix from the type name and putting it before the
 * short name. MakePluginName keeps the short name and type beside the result. An unknown type name
 * is logged but still yields a name, so callers see no failure.
 */
#include "plugin/plugin_name.h"

#include "logging/log_print.h"

namespace Brox::Client {

const PluginType& BackendPluginType() noexcept {
    // Built on the first call and then shared, so the returned reference stays valid between
    // calls.
    static const PluginType type{"backend", {}};
    return type;
}

const PluginType& FrontendPluginType() noexcept {
    static const PluginType type{"frontend", {}};
    return type;
}

std::string GetFullNameFromShortNameAndType(std::string_view shortName, std::string_view typeName) {
    std::string_view prefix = "ovq-xx-";
    if (typeName == "backend") {
        prefix = "ovq-be-";
    } else if (typeName == "frontend") {
        prefix = "ovq-fe-";
    } else {
        const std::string line =
            Format("GetFullNameFromShortNameAndType(\"%1\", \"%2\") called with an unknown type",
                   shortName, typeName);
        LogPrint(LogLevel::Error, kLogGroupDbg, "            Plugin Manager| %s", line.c_str());
    }
    std::string fullName;
    fullName.reserve(prefix.size() + shortName.size());
    fullName.append(prefix).append(shortName);
    return fullName;
}

PluginName MakePluginName(std::string_view shortName, const PluginType& type) {
    return {GetFullNameFromShortNameAndType(shortName, type.typeName), std::string(shortName),
            type};
}

void DescribePluginType(const PluginType& type, FormatText& text) noexcept {
    text.Append(type.typeName);
    text.Append(":");
    // Appended even when empty, so the back-end type reads "backend:".
    text.Append(type.second);
}

}  // namespace Brox::Client
