// Brox::FunctionInvoker: the bridge between the bound argument values of a remoting call and a
// native callable. One invoker is created for each exposed function when the function is
// registered (the typed invokers are in remoting/typed_invoker.h); the function's descriptor
// owns it.
//
// The dispatcher (remoting/dispatch.h) drives an invoker in this order: PrepareArguments turns
// the bound values into a native argument pack, Invoke calls the function with that pack and
// writes its outcome into the remoting result, ReleaseArguments frees the pack. The virtual
// operations keep this slot order: PrepareArguments, Invoke, ReleaseArguments, ResultType,
// RawRequestType, the destructor.
//
// Invokers hold no per-call state: one invoker may serve calls on several threads at once.
#pragma once

#include <cstdint>
#include <vector>

#include "binding/property.h"
#include "binding/type_identity.h"

namespace Brox {

struct RemotingResult;
struct RemotingRequest;

class FunctionInvoker {
public:
    // Converts `arguments` (one value per parameter) into the native arguments; failures go
    // into `result`. Returns the argument pack, or null when the function takes no arguments.
    // A pack returned together with a failure is still released through ReleaseArguments.
    virtual void* PrepareArguments(RemotingResult& result, std::vector<BindingProperty>& arguments,
                                   uint32_t callerContext) = 0;
    // Calls the function with the pack and fills `result`. `request` is the raw request record
    // when RawRequestType names the raw request type, otherwise null.
    virtual void Invoke(RemotingResult& result, RemotingRequest* request, void* arguments,
                        uint32_t callerContext) = 0;
    // Frees a pack made by PrepareArguments.
    virtual void ReleaseArguments(void* arguments) noexcept = 0;
    // The identity of the function's native result type (void for none). Not used by the
    // dispatcher.
    virtual const TypeIdentity* ResultType() const noexcept = 0;
    // The identity of the function's raw request parameter type: StaticType::Identity of
    // Brox::RemotingRequest when it declares one, of void otherwise.
    virtual const TypeIdentity* RawRequestType() const noexcept = 0;
    virtual ~FunctionInvoker() = default;
};

}  // namespace Brox
