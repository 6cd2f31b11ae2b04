#include "remoting/dispatch.h"

#include <exception>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "api/function_descriptor.h"
#include "api/function_invoker.h"
#include "api/registry.h"
#include "binding/binding_result.h"
#include "core/formatting/format.h"
#include "core/formatting/string_helpers.h"
#include "core/platform/platform.h"
#include "remoting/argument_binding.h"
#include "remoting/host_response.h"
#include "remoting/host_value_conversion.h"
#include "remoting/remoting_messages.h"
#include "remoting/remoting_request.h"
#include "remoting/remoting_result.h"

namespace Brox {
namespace {

// Releases an argument pack however the call ends.
class ArgumentPack {
public:
    explicit ArgumentPack(FunctionInvoker* invoker) noexcept : invoker_(invoker) {}
    ~ArgumentPack() {
        if (pack_) {
            invoker_->ReleaseArguments(pack_);
        }
    }
    ArgumentPack(const ArgumentPack&) = delete;
    ArgumentPack& operator=(const ArgumentPack&) = delete;

    void Set(void* pack) noexcept { pack_ = pack; }
    void* Get() const noexcept { return pack_; }

private:
    FunctionInvoker* invoker_;
    void* pack_ = nullptr;
};

// The request headers by name as received; a repeated name keeps its last value.
TextArguments CollectHeaders(const HostRequest& request) {
    TextArguments headers;
    if (!request.headers) {
        return headers;
    }
    for (uint32_t i = 0; i < request.headerCount; ++i) {
        const HostHeader& header = request.headers[i];
        if (!header.name) {
            continue;
        }
        headers.insert_or_assign(header.name, header.value ? header.value : "");
    }
    return headers;
}

// Builds `source` into `target` the way a host value is converted into a value that already
// holds something: a collection into a collection keeps the elements beyond the source's count
// and builds each of the source's elements into the element at its index; a structure into a
// structure keeps the members the source does not name and builds each named member into the
// member of that name; anything else replaces `target`. Iterative (a pending list on the heap),
// since an argument may be nested as deeply as a host value can be.
void BuildInto(BindingProperty& target, BindingProperty& source) {
    struct Pending {
        BindingProperty* target;
        BindingProperty* source;
    };
    std::vector<Pending> pending{{&target, &source}};
    while (!pending.empty()) {
        const Pending next = pending.back();
        pending.pop_back();
        BindingProperty& to = *next.target;
        BindingProperty& from = *next.source;
        if (from.Kind() == BindingPropertyKind::Collection &&
            to.Kind() == BindingPropertyKind::Collection) {
            const std::span<BindingProperty> elements = from.Elements();
            if (elements.empty()) {
                continue;
            }
            // Grown once, before references to its elements are taken; building into an
            // element never changes the array that holds it.
            to.Element(elements.size() - 1);
            for (std::size_t i = 0; i < elements.size(); ++i) {
                pending.push_back({&to.Element(i), &elements[i]});
            }
        } else if (from.Kind() == BindingPropertyKind::Structure &&
                   to.Kind() == BindingPropertyKind::Structure) {
            // References to members stay valid while other members are added.
            for (auto& [name, value] : from.Members()) {
                pending.push_back({&to.Member(name.View()), &value});
            }
        } else {
            to = std::move(from);
        }
    }
}

// Converts an entry of the request's argument array into its parameter's value. A collection
// or structure entry is built into a collection or structure that the headers, path or query
// bound before (`?ids.2=x` and an entry ids = [7] give [7, empty, "x"]); any other entry
// replaces the value.
void BindArgumentEntry(BindingResult& status, BindingProperty& target, const HostValue& entry,
                       std::string_view name) {
    const bool buildsInto =
        (entry.tag == BROX_HOST_VALUE_COLLECTION &&
         target.Kind() == BindingPropertyKind::Collection) ||
        (entry.tag == BROX_HOST_VALUE_STRUCTURE && target.Kind() == BindingPropertyKind::Structure);
    if (!buildsInto) {
        (void)FromHostValue(status, target, entry, name);
        return;
    }
    BindingProperty converted;
    if (FromHostValue(status, converted, entry, name)) {
        BuildInto(target, converted);
    }
}

bool IsRawRequestType(const TypeIdentity* type) noexcept {
    return type && (type->hash == StaticType::Identity<RemotingRequest>()->hash ||
                    type->hash == StaticType::Identity<HttpBaseTransport::Request>()->hash);
}

// Turns whatever escaped the call into an error response (status 500). Must not throw: every
// step that allocates has a fallback that does not.
void AnswerWithInternalError(HostResponse* response, const FunctionBinding* binding,
                             const char* what) noexcept {
    if (response->stream) {
        StreamRelease(response->stream);
    }
    ResetResponse(response);
    const char* name = "";
    if (binding && binding->function) {
        name = binding->function->name.c_str();
    }
    try {
        SetResponseError(response, Format(RemotingMessages::kInternalFailure, name, what));
    } catch (...) {
        SetResponseError(response, RemotingMessages::kOutOfMemory);
    }
    response->statusCode = kInternalErrorStatus;
}

void DispatchWithRoute(HostResponse* response, const HostRequest* request,
                       const RemotingRoute& route) {
    ResetResponse(response);
    RemotingMatch match;
    match.method = HttpMethodFromHost(request->method);
    if (match.method == HttpMethod::Other && request->methodName) {
        match.methodName = request->methodName;
    }
    // Routing looks at the path before the first "?"; the query is read from the text after it
    // (InvokeFunction), and the match record keeps the path as received.
    const std::string_view received = request->path ? request->path : "";
    const std::size_t questionMark = received.find('?');
    match.path = received.substr(0, questionMark);
    const bool chosen = SelectRoute(match, std::span<const RemotingRoute>(&route, 1));
    if (!chosen) {
        SetResponseError(response, RemotingMessages::kInvalidFunction);
        response->statusCode = kInvalidFunctionStatus;
        return;
    }
    if (questionMark != std::string_view::npos) {
        match.path = received;
    }
    InvokeFunction(response, request, match);
}

template <typename Dispatch>
void Guarded(HostResponse* response, const FunctionBinding* binding, Dispatch&& dispatch) noexcept {
    if (!response) {
        return;
    }
    try {
        dispatch();
        SettleOutOfMemory(response, binding);
    } catch (const std::bad_alloc&) {
        AnswerWithInternalError(response, binding, RemotingMessages::kCauseOutOfMemory);
    } catch (const std::exception& error) {
        AnswerWithInternalError(response, binding, error.what());
    } catch (...) {
        AnswerWithInternalError(response, binding, RemotingMessages::kCauseUnknownException);
    }
}

}  // namespace

void SettleOutOfMemory(HostResponse* response, const FunctionBinding* binding) noexcept {
    if (response && response->error == RemotingMessages::kOutOfMemory) {
        AnswerWithInternalError(response, binding, RemotingMessages::kCauseOutOfMemory);
    }
}

void DispatchEndpointCall(HostResponse* response, const HostRequest* request,
                          const RemotingRoute& route) noexcept {
    Guarded(response, route.binding, [&] {
        if (!request || !route.binding || !route.function) {
            ResetResponse(response);
            SetResponseError(response, RemotingMessages::kInvalidFunction);
            response->statusCode = kInvalidFunctionStatus;
            return;
        }
        DispatchWithRoute(response, request, route);
    });
}

void InvokeFunction(HostResponse* response, const HostRequest* request, RemotingMatch& match) {
    const BindingFunctionDescriptor& function = *match.function;
    const FunctionBinding& binding = *match.binding;
    FunctionInvoker* invoker = binding.invoker ? binding.invoker : function.invoker.get();
    const std::size_t parameterCount = function.parameters.size();

    RemotingResult result;
    RemotingRequest raw;
    std::vector<BindingProperty>& arguments = raw.arguments;
    BindingResult& status = result.result;

    // Headers: a parameter that accepts headers takes the header named as its name lowered.
    TextArguments headerArguments;
    TextArguments requestHeaders = CollectHeaders(*request);
    if (!requestHeaders.empty()) {
        for (std::size_t i = 0; i < parameterCount; ++i) {
            const ArgumentLocation location =
                i < binding.locations.size() ? binding.locations[i] : ArgumentLocation::Any;
            if (location != ArgumentLocation::Any && location != ArgumentLocation::Header) {
                continue;
            }
            const std::string& name = function.parameters[i].name;
            const auto found = requestHeaders.find(ToLower(name));
            if (found != requestHeaders.end()) {
                headerArguments.insert_or_assign(name, found->second);
            }
        }
    }

    // Query: the text after the first "?".
    TextArguments query;
    const std::size_t questionMark = match.path.find('?');
    if (questionMark != std::string::npos) {
        query = ParseQuery(std::string_view(match.path).substr(questionMark + 1));
    }

    BindTextArguments(status, arguments, function, binding, headerArguments, match.parameters,
                      query);

    // The argument array: named entries by name, unnamed ones by position after the captured
    // path parameters.
    if (status.Succeeded() && request->arguments) {
        const std::size_t captured = match.parameters.size();
        for (uint32_t j = 0; j < request->argumentCount && status.Succeeded(); ++j) {
            const HostArgument& argument = request->arguments[j];
            std::size_t target = parameterCount;
            if (argument.name) {
                for (std::size_t i = 0; i < parameterCount; ++i) {
                    if (function.parameters[i].name == argument.name) {
                        target = i;
                        break;
                    }
                }
            } else {
                target = j + captured;
            }
            if (target >= parameterCount) {
                const std::string label =
                    argument.name ? std::string(argument.name) : std::to_string(j + captured);
                status.SetError(Format(RemotingMessages::kUnknownArgument, label, function.name));
                break;
            }
            BindArgumentEntry(status, arguments[target], argument.value,
                              function.parameters[target].name);
        }
    }

    // The body, for the first parameter located in it.
    if (status.Succeeded() && request->body) {
        for (std::size_t i = 0; i < parameterCount && i < binding.locations.size(); ++i) {
            if (binding.locations[i] != ArgumentLocation::Body) {
                continue;
            }
            DecodeBody(status, arguments[i], request->contentType, request->body,
                       request->bodyLength);
            break;
        }
    }

    ArgumentPack pack(invoker);
    if (status.Succeeded() && invoker) {
        pack.Set(invoker->PrepareArguments(result, arguments, request->callerContext));
    }
    if (status.Succeeded() && invoker) {
        if (IsRawRequestType(invoker->RawRequestType())) {
            raw.callerContext = request->callerContext;
            raw.registry = function.registry;
            raw.receivedAt = Platform::CurrentUnixTime100ns();
            raw.method = match.method;
            if (match.method == HttpMethod::Other) {
                raw.methodName = match.methodName;
            }
            raw.path = match.path;
            raw.headers = std::move(requestHeaders);
            invoker->Invoke(result, &raw, pack.Get(), request->callerContext);
        } else {
            invoker->Invoke(result, nullptr, pack.Get(), request->callerContext);
        }
    }

    FillResponse(response, result, function.registry);
}

}  // namespace Brox
