#include "remoting/binding_api.h"

#include <memory>
#include <utility>
#include <vector>

#include "remoting/dispatch.h"
#include "remoting/host_description.h"
#include "remoting/host_response.h"
#include "remoting/remoting_messages.h"

namespace Brox {

BindingApi::BindingApi() {
    RegisterBuiltins();
}

BindingApi::~BindingApi() {
    // Teardown follows the pointers: the description's records point at endpoint data, which in
    // turn points at bindings, so whatever holds a pointer goes before its target.
    description_.reset();
    endpointData_.clear();
    std::lock_guard<std::mutex> lock(bindingMutex_);
    bindings_.clear();
}

// The returned pointer outlives the lock. It stays usable until CreateBinding replaces the entry
// or the API object is destroyed.
FunctionBinding* BindingApi::FindBinding(const BindingFunctionDescriptor* function) const {
    std::lock_guard<std::mutex> lock(bindingMutex_);
    const auto found = bindings_.find(function);
    return found == bindings_.end() ? nullptr : found->second.binding.get();
}

FunctionBinding* BindingApi::CreateBinding(const BindingFunctionDescriptor* function) {
    auto binding = std::make_unique<FunctionBinding>();
    binding->function = function;
    // A null function gets no locations and an empty name. The allocations for the binding and its
    // name are done before the lock is taken, which keeps the locked part short.
    binding->locations.assign(function ? function->parameters.size() : 0, ArgumentLocation::Any);
    std::string name = function ? function->name : std::string();
    std::unique_ptr<FunctionBinding> replaced;
    std::lock_guard<std::mutex> lock(bindingMutex_);
    BindingEntry& entry = bindings_[function];
    replaced = std::move(entry.binding);  // destroyed after the lock is released
    entry.binding = std::move(binding);
    entry.functionName = std::move(name);
    // A replacement takes a fresh number and so moves to the end: with A at 0 and B at 1, creating
    // A again gives it 2, and snapshots then list B before A.
    entry.order = nextBindingOrder_++;
    return entry.binding.get();
}

std::vector<BindingApi::NamedBinding> BindingApi::SnapshotNamedBindings() const {
    std::vector<std::pair<uint64_t, NamedBinding>> ordered;
    {
        std::lock_guard<std::mutex> lock(bindingMutex_);
        ordered.reserve(bindings_.size());
        for (const auto& [function, entry] : bindings_) {
            ordered.push_back({entry.order, {entry.functionName, entry.binding.get()}});
        }
    }
    std::sort(ordered.begin(), ordered.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<NamedBinding> snapshot;
    snapshot.reserve(ordered.size());
    for (auto& item : ordered) {
        snapshot.push_back(std::move(item.second));
    }
    return snapshot;
}

std::vector<std::pair<const BindingFunctionDescriptor*, FunctionBinding*>>
BindingApi::SnapshotBindings() const {
    std::vector<std::pair<uint64_t, std::pair<const BindingFunctionDescriptor*, FunctionBinding*>>>
        ordered;
    {
        std::lock_guard<std::mutex> lock(bindingMutex_);
        ordered.reserve(bindings_.size());
        for (const auto& [function, entry] : bindings_) {
            ordered.push_back({entry.order, {function, entry.binding.get()}});
        }
    }
    std::sort(ordered.begin(), ordered.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<const BindingFunctionDescriptor*, FunctionBinding*>> snapshot;
    snapshot.reserve(ordered.size());
    for (const auto& item : ordered) {
        snapshot.push_back(item.second);
    }
    return snapshot;
}

FunctionBinding* BindingApi::BindingFor(const BindingFunctionDescriptor* function) {
    {
        // A binding left behind by an unregistered function whose description had the same
        // address is taken over: registration refills every field, and the name here.
        std::lock_guard<std::mutex> lock(bindingMutex_);
        // A binding taken over keeps its order number, and with it its old place in the snapshots.
        const auto found = bindings_.find(function);
        if (found != bindings_.end()) {
            found->second.functionName = function->name;
            return found->second.binding.get();
        }
    }
    // The block above has released the mutex by now; CreateBinding locks it again, and a
    // std::mutex must not be locked twice by one thread.
    return CreateBinding(function);
}

HostApiInterface BindingApi::BuildHostApi() {
    // The bindings by function name; a later binding of an equal name replaces an earlier one.
    // Names come from the binding map, so no description is read here.
    HostDescription::BindingsByName byName;
    for (NamedBinding& entry : SnapshotNamedBindings()) {
        byName.insert_or_assign(std::move(entry.functionName), entry.binding);
    }
    std::unique_ptr<HostDescription> description =
        HostDescription::Build(SnapshotFunctions(), SnapshotTypes(), SnapshotEvents(), byName);

    // Endpoint data, one entry per function name, kept across builds (records handed out
    // earlier may still point at it); then each endpoint's link, endpoint data and callback.
    std::vector<HostApiEndpoint>& endpoints = description->Endpoints();
    endpointData_.reserve(endpointData_.size() + endpoints.size());
    auto binding = byName.begin();
    for (std::size_t i = 0; i < endpoints.size(); ++i, ++binding) {
        HostApiEndpoint& record = endpoints[i];
        const std::string& name = binding->first;
        EndpointData& data = endpointData_[name];
        if (data.binding != binding->second || !data.route) {
            data.api = this;
            data.binding = binding->second;
            data.functionName = name;
            data.route = std::make_unique<RemotingRoute>(
                BuildRemotingRoute(data.binding->function, name, data.binding));
        }
        record.function.next = i + 1 < endpoints.size() ? &endpoints[i + 1].function : nullptr;
        record.function.endpointData = &data;
        record.callback = endpointCallback_;
    }

    description_ = std::move(description);
    interface_ = description_->Interface();
    return interface_;
}

void BindingApi::Dispatch(HostResponse* response, const HostRequest* request,
                          const EndpointData& endpoint) const noexcept {
    // A binding whose function has been unregistered since the description was built (a reset
    // of the registry) must not be called: its description is gone.
    bool live = false;
    // The lookup is guarded because an exception leaving a noexcept function would end the
    // process; a failed lookup counts as not registered.
    try {
        // Looks up by the copied name and compares addresses, so a possibly dead description is
        // never read.
        live = endpoint.binding && endpoint.binding->function &&
               FindFunction(endpoint.functionName) == endpoint.binding->function;
    } catch (...) {
        live = false;
    }
    if (!live) {
        ResetResponse(response);
        SetResponseError(response, RemotingMessages::kInvalidFunction);
        response->statusCode = kInvalidFunctionStatus;
        SettleOutOfMemory(response, nullptr);
        return;
    }
    DispatchEndpointCall(response, request, *endpoint.route);
}

uint32_t BROX_HOST_CALL BindingApi::EndpointCallback(HostResponse* response,
                                                     HostRequest* request) noexcept {
    if (!response) {
        return 0;
    }
    const auto* endpoint =
        request ? static_cast<const EndpointData*>(request->endpointData) : nullptr;
    if (!endpoint || !endpoint->api || !endpoint->route) {
        ResetResponse(response);
        SetResponseError(response, RemotingMessages::kInvalidFunction);
        response->statusCode = kInvalidFunctionStatus;
        SettleOutOfMemory(response, nullptr);
        return 0;
    }
    endpoint->api->Dispatch(response, request, *endpoint);
    return 0;
}

}  // namespace Brox
