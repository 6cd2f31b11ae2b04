// The fixed texts of route building, with their "%1" placeholders (see core/formatting/format.h).
#pragma once

namespace Brox::RouteMessages {

// %1 = the template's length, %2 = kMaxRouteTemplateLength.
inline constexpr const char kTemplateTooLong[] =
    "Route template of %1 characters is longer than the limit of %2 characters.";
// %1 = the template, %2 = the regular-expression engine's message.
inline constexpr const char kTemplateNotCompiled[] = "Route template '%1' cannot be compiled: %2";

}  // namespace Brox::RouteMessages
