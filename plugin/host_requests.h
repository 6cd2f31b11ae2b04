// HostRequestClient: a module's requests to the host. Each request is filled from the
// module's host context, sent synchronously through the module's HostSendRequest, turned into
// a result or a RequestError (plugin/request_outcome.h), and its response released exactly
// once, whatever happened in between; a stream that comes with any answer (an error answer, or
// the answer to a request that reads nothing) is released as well. A streamed answer is read in
// chunks, letting the host run (the module's WaitYield) while more is to come, and no longer
// once the module is shutting down.
//
//   RequestOutcome<BindingProperty> value = requests.Get(module, "/a/v1/value");
//
// Ownership: the client owns no state; each operation borrows the module (which owns the
// client) for the host, the host context and the registry. Nothing it does throws: every
// failure is a RequestError, out of memory included.
//
// Threads: used on the host's thread; it takes no lock (the host call may run other plugin
// work before it returns, so the client keeps nothing across it but its own locals).
#pragma once

#include <cstdint>
#include <string_view>

#include "binding/binding_result.h"
#include "binding/property.h"
#include "core/abi/host_records.h"
#include "plugin/request_outcome.h"
#include "remoting/http_method.h"

namespace Brox::Client {

class AppModule;

class HostRequestClient {
public:
    HostRequestClient() = default;
    HostRequestClient(const HostRequestClient&) = delete;
    HostRequestClient& operator=(const HostRequestClient&) = delete;

    // A request without arguments.
    RequestOutcome<void> Send(AppModule& module, HttpMethod method, std::string_view path);
    // A GET without arguments; the answer as a dynamic value.
    RequestOutcome<BindingProperty> Get(AppModule& module, std::string_view path);
    // A request whose only argument is `payload`, the payload already converted to a dynamic
    // value: a conversion that failed is a 400 and nothing is sent.
    RequestOutcome<void> SendPayload(AppModule& module, HttpMethod method, std::string_view path,
                                     const BindingResult& payload);

    // The error of an answer that did not convert to what the caller asked for.
    static RequestError ResponseConversionError(HttpMethod method, std::string_view path,
                                                const BindingResult& result);
    // The error `form` (%1 the method, %2 the path, %3 `reason`) with `code`; without memory
    // for the message, "out of memory". Never throws.
    static RequestError FailureError(const char* form, std::int32_t code, HttpMethod method,
                                     std::string_view path, const char* reason) noexcept;

private:
    // Reads a streamed answer to its end (yielding while more is to come) and parses it.
    static RequestOutcome<void> ReadStream(AppModule& module, HttpMethod method,
                                           std::string_view path, const HostResponse& response,
                                           BindingProperty& answer);
    // The argument array (none or one); the answer's reading when `answer` is given.
    static RequestOutcome<void> SendArguments(AppModule& module, HttpMethod method,
                                              std::string_view path, const HostArgument* arguments,
                                              std::uint32_t count, BindingProperty* answer);
};

}  // namespace Brox::Client
