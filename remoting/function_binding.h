// The remoting side of one exposed function (Brox::FunctionBinding): how the host reaches it
// (path template, declared method) and where each of its parameters may take its value from
// (Brox::ArgumentLocation).
//
// Plain data. A binding is owned by the API object, which creates it zeroed for a function
// description, lets registration fill it, and hands the host the endpoint record built from it.
// The function description and the invoker are not owned by the binding: the description (and
// the invoker it holds) belongs to the API registry and outlives every binding of it.
//
// Threads: filled on the loading thread while functions are registered; read without locking
// by remoting calls afterwards, when it no longer changes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "remoting/http_method.h"

namespace Brox {

// Defined by the API registry; its first member is the function's name.
struct BindingFunctionDescriptor;
// Converts bound argument values into a native call (defined with the invocation code).
class FunctionInvoker;

// Where a parameter accepts its value from. Entries of the request's argument array bind
// regardless of the location.
enum class ArgumentLocation : std::uint32_t {
    Any = 0,    // headers, path parameters, query parameters (not the body)
    Query = 1,  // query parameters
    Path = 2,   // path parameters
    // 3: the argument array only
    Header = 4,  // headers
    Body = 5,    // the body
};

struct FunctionBinding {
    // The bound function's description (not owned).
    const BindingFunctionDescriptor* function = nullptr;
    // The function's invoker (not owned; the description holds it).
    FunctionInvoker* invoker = nullptr;
    // The route template; when empty, the function is routed by its name.
    std::string pathTemplate;
    // HttpMethod::None accepts every method.
    HttpMethod method = HttpMethod::None;
    // Compared with the request's method name; used with HttpMethod::Other.
    std::string methodName;
    // Passed on to the host in the endpoint record.
    std::uint8_t flags = 0;
    // One entry per parameter of the function, in parameter order.
    std::vector<ArgumentLocation> locations;
    // String lists handed to the host in the endpoint record; the dispatcher does not use them.
    std::vector<std::vector<std::string>> stringLists;
};

}  // namespace Brox
