// Calling an exposed function for the host: routing a host request to the function, binding its
// arguments (remoting/argument_binding.h), invoking it through its FunctionInvoker and writing
// the outcome into the host's response record.
//
//   DispatchEndpointCall(response, request, route)
//     1. the function's route, built once for the endpoint,
//     2. the response is released once and gets the response release function,
//     3. the route is selected for the request's method and the path before its first "?"
//        ("Invalid function", 404); the query after it binds query parameters,
//     4. InvokeFunction: headers, path parameters, query, the argument array, the body,
//        PrepareArguments, Invoke (with the raw request record when the function asks for it),
//        FillResponse, ReleaseArguments.
//   Every failure ends in the response's error text; the first one stops all binding.
//
// No exception leaves DispatchEndpointCall: anything thrown on the way (allocation and length
// errors included) becomes an error response with status 500 and a message naming the function
// and what failed. InvokeFunction itself lets such exceptions through to its caller. Running out
// of memory always gives the one answer, status 500 with "Internal error while calling '<name>':
// out of memory", also where only the copy of an answer's own message was refused.
//
// Threading: a call runs entirely on the calling thread; the binding, route and descriptors are
// only read.
#pragma once

#include <cstdint>

#include "core/abi/host_records.h"
#include "remoting/function_binding.h"
#include "remoting/route.h"

namespace Brox {

// The status of a response whose call failed inside the framework (an exception).
inline constexpr uint32_t kInternalErrorStatus = 500;
// The status of a request that no route accepts.
inline constexpr uint32_t kInvalidFunctionStatus = 404;

// The entry of every endpoint: dispatches the call on the route built beforehand for its
// binding (the API object builds one per endpoint, remoting/route.h BuildRemotingRoute).
void DispatchEndpointCall(HostResponse* response, const HostRequest* request,
                          const RemotingRoute& route) noexcept;

// When the error text of `response` is the static out-of-memory text (an answer's own message
// could not be copied), replaces the answer with the out-of-memory answer above for the function
// of `binding` (may be null). Leaves every other response as it is.
void SettleOutOfMemory(HostResponse* response, const FunctionBinding* binding) noexcept;

// Binds the arguments of the function chosen in `match`, invokes it and fills `response`
// (which must be released, with its release function set). Throws what the framework throws
// (std::bad_alloc, std::length_error, and whatever the function itself throws).
void InvokeFunction(HostResponse* response, const HostRequest* request, RemotingMatch& match);

}  // namespace Brox
