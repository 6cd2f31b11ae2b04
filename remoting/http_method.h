// The request methods of the host interface (Brox::HttpMethod), their names, and the reading of
// a method code that arrives from the host.
//
//   HttpMethodName(HttpMethod::Get)      -> "GET"
//   HttpMethodFromHost(9)                -> HttpMethod::None
//
// Stateless; every function is reentrant. The names are static texts.
#pragma once

#include <cstdint>

namespace Brox {

// Travels as a 32-bit integer in Brox::HostRequest::method.
enum class HttpMethod : std::int32_t {
    None = 0,
    Delete = 1,
    Get = 2,
    Head = 3,
    Options = 4,
    Patch = 5,
    Post = 6,
    Put = 7,
    // Another method, whose name travels beside it (Brox::HostRequest::methodName).
    Other = 8,
};

// "DELETE" ... "PUT" for the codes 1 to 7; "" for None, Other and every value outside the
// enumeration. Never null.
[[nodiscard]] const char* HttpMethodName(HttpMethod method) noexcept;

// A method code read from the host: kept when it lies in 1 to 8, None otherwise.
[[nodiscard]] HttpMethod HttpMethodFromHost(std::uint32_t code) noexcept;

}  // namespace Brox
