// Brox::HttpResponse: an answer of an exposed function that is not a value, but an HTTP status
// and a message, such as 404 "No shutdown notifications are currently active.". It reaches the
// host as an error response: the message in the response's error text and the status code.
//
// A resource getter returns either its record or such a response: Brox::ResourceAnswer<T>.
//
// Plain data.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace Brox {

struct HttpResponse {
    uint32_t statusCode = 0;
    std::string message;
};

// What a resource getter returns: the resource's record, or an HTTP response.
template <typename T>
using ResourceAnswer = std::variant<T, HttpResponse>;

}  // namespace Brox
