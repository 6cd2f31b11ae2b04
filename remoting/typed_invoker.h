// The typed invokers: a Brox::FunctionInvoker made from a native callable, so that any function,
// lambda or function object can be exposed. Registration (remoting/binding_api.h) creates one
// per function.
//
// Parameters. Every parameter type is a native field type of the binding layer
// (binding/field_type.h: bool, integers, float, double, std::string, Brox::BindingProperty,
// blobs, registered enumerations and records, vectors and maps of them), taken by value or by
// (const) reference, or the raw request record (Brox::RemotingRequest, also known as
// Brox::HttpBaseTransport::Request), which receives the dispatcher's record of the call instead
// of a bound value. PrepareArguments converts each bound value with ValueFromProperty
// (binding/record_conversion.h) as a top-level value: the path in its messages is "<value>"
// ("A value for '<value>' is required."; fields of records still name themselves). An
// optional parameter whose value is empty is not converted and keeps its native default (the
// value-initialised parameter type: 0, false, the empty text, a default-constructed record),
// so leaving out an optional record or number is not a failure.
//
// Results. The callable may return:
//   void                         an empty value
//   a native field type T        converted with ValueToProperty (enumerations keep their type,
//                                records need their type registered)
//   Brox::BindingResult          taken as the call's value or failure
//   Brox::RemotingResult         taken whole (status, content type, headers, body stream)
//   Brox::HttpResponse           an error response with its status and message
//   Brox::ResourceAnswer<T>      either of the two above
//
// Ownership: the invoker owns a copy of the callable. It keeps pointers to its function's
// descriptor and registry (for parameter names, optional flags and type lookups); both outlive
// it. The argument pack is a heap tuple owned between PrepareArguments and ReleaseArguments.
//
// Threading: the invoker holds no per-call state; calls on several threads are safe when the
// callable's own state allows them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "api/function_descriptor.h"
#include "api/function_invoker.h"
#include "binding/binding_result.h"
#include "binding/field_type.h"
#include "binding/record_conversion.h"
#include "binding/type_builder.h"
#include "binding/type_registry.h"
#include "remoting/http_response.h"
#include "remoting/remoting_request.h"
#include "remoting/remoting_result.h"

namespace Brox {

// Defined in remoting/internal/typed_invoker.h.
namespace internal {
// The result type (Result) and the parameter types (Parameters, a std::tuple) of a callable.
template <typename F, typename = void>
struct CallableSignature;
// The argument pack of a parameter tuple (Type) and whether one parameter is the raw request.
template <typename Parameters>
struct ArgumentPack;
}  // namespace internal

template <typename F>
class TypedInvoker final : public FunctionInvoker {
    using Signature = internal::CallableSignature<std::remove_cvref_t<F>>;
    using Result = typename Signature::Result;
    using Parameters = typename Signature::Parameters;
    using Pack = typename internal::ArgumentPack<Parameters>::Type;
    static constexpr std::size_t kArity = std::tuple_size_v<Parameters>;

public:
    // Whether one of the callable's parameters is the raw request record.
    static constexpr bool kTakesRawRequest = internal::ArgumentPack<Parameters>::kTakesRawRequest;

    // `function` may be null until registration sets it (SetFunction); `registry` may be null
    // when no parameter or result needs a type lookup.
    TypedInvoker(F callable, const BindingFunctionDescriptor* function,
                 const BindingTypeRegistry* registry);

    // FunctionInvoker: converts the bound arguments into a new pack (null for no parameters);
    // calls the callable with the pack and delivers its result; deletes a pack.
    void* PrepareArguments(RemotingResult& result, std::vector<BindingProperty>& arguments,
                           uint32_t callerContext) override;
    void Invoke(RemotingResult& result, RemotingRequest* request, void* arguments,
                uint32_t callerContext) override;
    void ReleaseArguments(void* arguments) noexcept override;
    const TypeIdentity* ResultType() const noexcept override;
    const TypeIdentity* RawRequestType() const noexcept override;

    // The descriptor the invoker serves (parameter names and optional flags); set by
    // registration once the descriptor exists.
    void SetFunction(const BindingFunctionDescriptor* function) noexcept { function_ = function; }

    // The type identifiers of the callable's parameters and result, for its descriptor.
    static std::array<BindingTypeIdentifier, kArity> ParameterTypes(
        const BindingTypeRegistry* registry);
    static BindingTypeIdentifier ResultTypeIdentifier(const BindingTypeRegistry* registry);

private:
    template <std::size_t I>
    using Parameter = std::tuple_element_t<I, Parameters>;
    template <std::size_t I>
    using Stored = std::tuple_element_t<I, Pack>;

    template <std::size_t... I>
    static std::array<BindingTypeIdentifier, kArity> ParameterTypesOf(
        const BindingTypeRegistry* registry, std::index_sequence<I...>);
    template <std::size_t... I>
    void ResolveLeaves(std::index_sequence<I...>);
    template <std::size_t... I>
    void Convert(RemotingResult& result, Pack& pack, std::vector<BindingProperty>& arguments,
                 uint32_t context, std::index_sequence<I...>);
    template <std::size_t I>
    void ConvertOne(RemotingResult& result, Stored<I>& native,
                    std::vector<BindingProperty>& arguments, uint32_t context);
    template <std::size_t... I>
    decltype(auto) Apply(Pack& pack, const RemotingRequest* request, std::index_sequence<I...>);
    template <std::size_t I>
    decltype(auto) Pass(Pack& pack, const RemotingRequest* request);
    template <typename Fn>
    void Call(RemotingResult& result, Fn&& call);
    template <typename Value>
    void Deliver(RemotingResult& result, Value&& value);

    // The path of a top-level value in conversion messages.
    static constexpr const char* kTopLevelPath = "<value>";

    F callable_;
    const BindingFunctionDescriptor* function_;
    const BindingTypeRegistry* registry_;
    std::array<const BindingTypeDescriptor*, kArity> leaves_{};
    const BindingTypeDescriptor* resultLeaf_ = nullptr;
};

}  // namespace Brox

// The signature and argument-pack traits and the definitions of TypedInvoker's members.
#include "remoting/internal/typed_invoker.h"
