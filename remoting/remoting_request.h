// Brox::RemotingRequest: the raw request record handed to an exposed function that declares a
// parameter of this type (or of Brox::HttpBaseTransport::Request, the same record). The
// dispatcher fills it from the host's request just before the call; the function reads it.
//
// The record owns copies of everything it holds (texts, headers, the bound argument values). The
// registry pointer is not owned: it is the registry that owns the invoked function.
//
// A record is built and read on the calling thread during one call.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "binding/property.h"
#include "remoting/http_method.h"

namespace Brox {

class BindingRegistry;

struct RemotingRequest {
    // The request's caller context (offset 40 of the host request).
    uint32_t callerContext = 0;
    // Left empty by the dispatcher.
    std::string label;
    uint32_t labelValue = 0;
    // The registry that owns the invoked function.
    const BindingRegistry* registry = nullptr;
    // Time of receipt: 100-nanosecond units since 1970-01-01 00:00 UTC.
    uint64_t receivedAt = 0;
    HttpMethod method = HttpMethod::None;
    // Filled only for HttpMethod::Other.
    std::string methodName;
    // The request's path text as received, query included.
    std::string path;
    // The bound argument values, one per parameter of the function.
    std::vector<BindingProperty> arguments;
    // Left empty by the dispatcher.
    std::shared_ptr<void> attachment;
    // The request headers, as received (a repeated name keeps its last value).
    std::map<std::string, std::string> headers;
    // Left empty by the dispatcher.
    std::map<std::string, std::string> properties;
    std::string note;
    // Always 1.
    uint32_t version = 1;
};

// The transport's name for the same record.
namespace HttpBaseTransport {
using Request = RemotingRequest;
}  // namespace HttpBaseTransport

}  // namespace Brox
