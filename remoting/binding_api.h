// Brox::BindingApi: the API object through which the host sees the plugin. It is the API
// registry (api/registry.h: functions, events, types) plus the remoting side: one
// Brox::FunctionBinding per exposed function (route template, method, argument locations) and
// the flat description of the whole API that the host reads (BuildHostApi, built by
// remoting/host_description.h), whose endpoint records carry the callback the host calls.
//
//   Brox::BindingApi api;                               // registers the "$builtin" items
//   api.RegisterStruct<Item>("Item").AddField(&Item::id, "id");
//   api.RegisterFunction("GetItem", [](uint32_t id) { return Item{id}; },
//                        {"/items/{id}", Brox::HttpMethod::Get},
//                        {{"id", Brox::ArgumentLocation::Path}});
//   api.RegisterResource("/example/v1/status", [this] { return Status(); });
//   const Brox::HostApiInterface description = api.BuildHostApi();   // handed to the host
//
// Ownership: the API object owns the bindings, the endpoint data and the host description (the
// arrays of records and the arrays they point into); texts in the records point at the
// registry's own strings. The description stays valid until BuildHostApi runs again or the
// object is destroyed. Registering anything after BuildHostApi does not reach the host until
// it is built again.
//
// Threading: registration and BuildHostApi run on the loading thread. The binding map has its
// own plain mutex (FindBinding, CreateBinding, SnapshotBindings take it, never together with the
// registry's); endpoint calls read bindings, routes and records without locking and may arrive
// on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "api/registry.h"
#include "core/abi/host_records.h"
#include "remoting/function_binding.h"
#include "remoting/route.h"
#include "remoting/typed_invoker.h"
#include "remoting/url_helpers.h"

namespace Brox {

class HostDescription;

// How the host reaches a function registered with the typed RegisterFunction.
struct FunctionRouteOptions {
    FunctionRouteOptions() = default;
    FunctionRouteOptions(std::string routePath, HttpMethod routeMethod = HttpMethod::None,
                         std::string routeMethodName = {}, uint8_t routeFlags = 0)
        : path(std::move(routePath)),
          method(routeMethod),
          methodName(std::move(routeMethodName)),
          flags(routeFlags) {}

    // The route template; empty: the function is routed by its name.
    std::string path;
    // HttpMethod::None accepts every method.
    HttpMethod method = HttpMethod::None;
    // The method's name, for HttpMethod::Other.
    std::string methodName;
    // Passed on to the host in the endpoint record.
    uint8_t flags = 0;
};

// One parameter of a function registered with the typed RegisterFunction, in call order.
struct FunctionParameterOptions {
    FunctionParameterOptions(std::string parameterName,
                             ArgumentLocation parameterLocation = ArgumentLocation::Any,
                             bool isOptional = false, std::string parameterDescription = {})
        : name(std::move(parameterName)),
          location(parameterLocation),
          optional(isOptional),
          description(std::move(parameterDescription)) {}

    std::string name;
    ArgumentLocation location = ArgumentLocation::Any;
    bool optional = false;
    std::string description;
};

class BindingApi : public BindingRegistry {
public:
    // The registry, the empty maps and description, then the "$builtin" items.
    BindingApi();
    // Releases the description, the endpoint data and the bindings, then the registry.
    ~BindingApi() override;

    // ---- bindings ------------------------------------------------------------------------

    // The binding of `function`, or null.
    FunctionBinding* FindBinding(const BindingFunctionDescriptor* function) const;
    // A new zeroed binding of `function` with one location (Any) per parameter, replacing an
    // earlier binding of the same description.
    FunctionBinding* CreateBinding(const BindingFunctionDescriptor* function);
    // A copy of the binding map, in the order the bindings were created. Descriptions of
    // functions unregistered since are listed too; do not dereference them.
    std::vector<std::pair<const BindingFunctionDescriptor*, FunctionBinding*>> SnapshotBindings()
        const;

    // ---- registration --------------------------------------------------------------------

    using BindingRegistry::RegisterFunction;

    // Registers `callable` under `name` (find-or-add: when the name exists the earlier function
    // stands and nothing changes) with a typed invoker (remoting/typed_invoker.h). Its
    // parameters are described by `parameters`, one entry per parameter of the callable in
    // call order (missing entries stay unnamed, location Any); its binding gets `route`.
    template <typename F>
    requires(!std::is_convertible_v<F, std::unique_ptr<FunctionInvoker>>)
        BindingFunctionRegistration
        RegisterFunction(std::string_view name, F callable, const FunctionRouteOptions& route = {},
                         std::initializer_list<FunctionParameterOptions> parameters = {});

    // Registers a resource: a function for method GET on exactly `path` (one trailing "/"
    // removed, NormalizeResourcePath), named by FunctionNameFromPath, whose getter takes no
    // arguments and returns the resource's record or a Brox::ResourceAnswer<T> (the record or
    // an HTTP response with a status and a message). `tags` are added to a new function.
    template <typename Getter>
    BindingFunctionRegistration RegisterResource(std::string_view path, Getter getter,
                                                 std::initializer_list<std::string_view> tags = {});

    // ---- the host description ------------------------------------------------------------

    // Builds the flat description of the API (endpoint, type and event records) and returns
    // the 24-byte interface record that points into it.
    HostApiInterface BuildHostApi();
    // The interface record of the last BuildHostApi (all zero before).
    const HostApiInterface& HostInterface() const noexcept { return interface_; }

    // The callback of every endpoint record: dispatches the request to the binding named by
    // its endpoint data (offset 16). Never throws; the return value carries no meaning.
    static uint32_t BROX_HOST_CALL EndpointCallback(HostResponse* response,
                                                    HostRequest* request) noexcept;
    // The callback written into the endpoint records from the next BuildHostApi on (null:
    // EndpointCallback). An owner that must know when the host calls in (a plugin module that
    // counts the calls running in it) gives its own, which ends in EndpointCallback.
    void SetEndpointCallback(BroxEndpointCallback callback) noexcept {
        endpointCallback_ = callback != nullptr ? callback : &BindingApi::EndpointCallback;
    }

    // What an endpoint record's endpoint data points at: the API object, the binding and the
    // binding's route, built once when the description is built.
    struct EndpointData {
        BindingApi* api = nullptr;
        FunctionBinding* binding = nullptr;
        std::string functionName;
        std::unique_ptr<RemotingRoute> route;
    };

private:
    struct BindingEntry {
        std::unique_ptr<FunctionBinding> binding;
        // The function's name, copied while its description was known to be alive, so that the
        // description is never read after its function may have been unregistered.
        std::string functionName;
        uint64_t order = 0;
    };
    struct NamedBinding {
        std::string functionName;
        FunctionBinding* binding;
    };
    // The bindings with their names, in creation order.
    std::vector<NamedBinding> SnapshotNamedBindings() const;
    // FindBinding, else CreateBinding: the binding registration fills.
    FunctionBinding* BindingFor(const BindingFunctionDescriptor* function);
    void Dispatch(HostResponse* response, const HostRequest* request,
                  const EndpointData& endpoint) const noexcept;

    mutable std::mutex bindingMutex_;
    std::unordered_map<const BindingFunctionDescriptor*, BindingEntry> bindings_;
    uint64_t nextBindingOrder_ = 0;
    std::unordered_map<std::string, EndpointData> endpointData_;
    std::unique_ptr<HostDescription> description_;
    HostApiInterface interface_{};
    BroxEndpointCallback endpointCallback_ = &BindingApi::EndpointCallback;
};

// ---- template definitions -------------------------------------------------------------------

template <typename F>
requires(!std::is_convertible_v<F, std::unique_ptr<FunctionInvoker>>) BindingFunctionRegistration
    BindingApi::RegisterFunction(std::string_view name, F callable,
                                 const FunctionRouteOptions& route,
                                 std::initializer_list<FunctionParameterOptions> parameters) {
    using Invoker = TypedInvoker<F>;
    auto invoker = std::make_unique<Invoker>(std::move(callable), nullptr, this);
    Invoker* typed = invoker.get();
    const auto parameterTypes = Invoker::ParameterTypes(this);
    BindingFunctionRegistration registration = BindingRegistry::RegisterFunction(
        name, std::move(invoker), parameterTypes.size(), Invoker::ResultTypeIdentifier(this));
    if (registration.existed) {
        return registration;
    }

    BindingFunctionDescriptor& function = *registration.descriptor;
    typed->SetFunction(&function);
    std::vector<ArgumentLocation> locations(parameterTypes.size(), ArgumentLocation::Any);
    auto given = parameters.begin();
    for (std::size_t i = 0; i < parameterTypes.size(); ++i) {
        BindingParameterDescriptor& parameter = function.parameters[i];
        parameter.type = parameterTypes[i];
        if (given != parameters.end()) {
            parameter.name = given->name;
            parameter.description = given->description;
            parameter.optional = given->optional;
            locations[i] = given->location;
            ++given;
        }
    }

    FunctionBinding* binding = BindingFor(&function);
    binding->function = &function;
    binding->invoker = function.invoker.get();
    binding->pathTemplate = route.path;
    binding->method = route.method;
    binding->methodName = route.methodName;
    binding->flags = route.flags;
    binding->locations = std::move(locations);
    return registration;
}

template <typename Getter>
BindingFunctionRegistration BindingApi::RegisterResource(
    std::string_view path, Getter getter, std::initializer_list<std::string_view> tags) {
    static_assert(std::tuple_size_v<typename internal::CallableSignature<Getter>::Parameters> == 0,
                  "a resource getter takes no arguments");
    const std::string resourcePath = NormalizeResourcePath(path);
    FunctionRouteOptions route;
    route.path = resourcePath;
    route.method = HttpMethod::Get;
    BindingFunctionRegistration registration = RegisterFunction(
        FunctionNameFromPath(HttpMethod::Get, resourcePath), std::move(getter), route);
    if (!registration.existed) {
        for (std::string_view tag : tags) {
            if (!tag.empty()) {
                registration.descriptor->tags.emplace_back(tag);
            }
        }
    }
    return registration;
}

}  // namespace Brox
