// The plugin's API description, read from its 24-byte interface record and the endpoint, type
// and event records it points to, printed for a person (text), as JSON, or as an OpenAPI 3.0
// document.
//
// OpenAPI: one path item per endpoint path, one operation per endpoint under its method (an
// endpoint that accepts every method is listed under "post" and says so; a method outside the
// seven standard ones goes under an "x-" extension of that name). Parameters in their
// locations: path, query (also for "any" location) and header; a body parameter becomes the
// request body (JSON). "{+name}" and "{#name}" templates are written "{name}". Schemas under
// components/schemas: structures as objects with typed properties and descriptions (fields
// flagged Required listed as required), enumerations as string enums of their value names,
// vectors as arrays, maps as objects with additionalProperties, "object" as any value, blobs as
// base64 strings; and "ErrorResponse", the shape of an error answer (status and error text).
//
// Reads only the records; writes with RapidJSON's writers. Reentrant.
#pragma once

#include <string>

#include "core/abi/host_records.h"

namespace Brox::GuxHost {

struct PluginTitle {
    std::string fullName;
    std::string version;      // the plugin's interface version, "18.0.0"
    std::string serverUrl{};  // OpenAPI: the server's URL ("servers"); empty: none listed
};

[[nodiscard]] std::string DescribeText(const HostApiInterface& api, const PluginTitle& title);
[[nodiscard]] std::string DescribeJson(const HostApiInterface& api, const PluginTitle& title);
[[nodiscard]] std::string DescribeOpenApi(const HostApiInterface& api, const PluginTitle& title);

}  // namespace Brox::GuxHost
