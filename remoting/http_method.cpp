#include "remoting/http_method.h"

namespace Brox {
namespace {

// Indexed by method code; the names of None and Other are empty.
constexpr const char* kMethodNames[] = {"",      "DELETE", "GET", "HEAD", "OPTIONS",
                                        "PATCH", "POST",   "PUT", ""};
constexpr std::uint32_t kLastMethodCode = static_cast<std::uint32_t>(HttpMethod::Other);

}  // namespace

const char* HttpMethodName(HttpMethod method) noexcept {
    const auto code = static_cast<std::uint32_t>(method);
    return code <= kLastMethodCode ? kMethodNames[code] : "";
}

HttpMethod HttpMethodFromHost(std::uint32_t code) noexcept {
    return code >= 1 && code <= kLastMethodCode ? static_cast<HttpMethod>(code) : HttpMethod::None;
}

}  // namespace Brox
