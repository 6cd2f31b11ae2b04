// The function side of the API registry: Brox::BindingFunctionDescriptor (one exposed
// function: name, parameters, return type, tags, texts, flags, its invoker) and
// Brox::BindingParameterDescriptor (one parameter), and Brox::BindingFunctionRegistration, what
// registering a function returns.
//
//   Brox::BindingFunctionRegistration r = registry.RegisterFunction("GetItems", ...);
//   if (!r.existed) { /* describe r.descriptor's parameters */ }
//   const Brox::BindingFunctionDescriptor* f = registry.FindFunction("GetItems");
//
// Ownership: descriptors are created and owned by the registry (api/registry.h); a descriptor
// owns its invoker. Pointers handed out stay valid until the function is unregistered (only
// when the registry is reset or destroyed).
//
// Threading: a descriptor is filled on the registering thread and complete when registration
// returns; it never changes afterwards and may be read from any thread without locking.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "api/function_invoker.h"
#include "binding/type_identity.h"

namespace Brox {

class BindingRegistry;

struct BindingParameterDescriptor {
    std::string name;
    std::string description;
    bool optional = false;
    BindingTypeIdentifier type;
    // Shown by the host description in place of `type` when its kind is not None.
    BindingTypeIdentifier secondType;
};

struct BindingFunctionDescriptor {
    // The function's name: the key of the function index and the name remoting routes by.
    std::string name;
    // In call order.
    std::vector<BindingParameterDescriptor> parameters;
    // For the plugin's functions a registered structure: {Struct, None, its descriptor}.
    BindingTypeIdentifier returnType;
    // Shown by the host description in place of `returnType` when its kind is not None.
    BindingTypeIdentifier secondReturnType;
    std::vector<std::string> tags;
    std::string nameSpace;
    std::string description;
    std::string help;
    bool threadSafe = false;
    // When set, `returnType` is the type of what the asynchronous operation finally delivers.
    bool asynchronous = false;
    // Created at registration from the native callable; owned.
    std::unique_ptr<FunctionInvoker> invoker;
    // The registry that owns the descriptor.
    BindingRegistry* registry = nullptr;
};

// The result of registering a function. The caller keeps it only while it describes the new
// function; when `existed` is true the earlier registration stands and must not be changed.
struct BindingFunctionRegistration {
    BindingFunctionDescriptor* descriptor = nullptr;
    bool existed = false;
};

}  // namespace Brox
