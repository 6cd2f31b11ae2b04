// The typed invokers: a Brox::FunctionInvoker made from a native callable, so that any function,
// lambda or function object can be exposed. Registration (remoting/binding_api.h) creates one
// per function with MakeTypedInvoker.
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
#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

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
namespace internal {

// The signature of a callable: its result and parameter types.
template <typename Signature>
struct SignatureParts;
template <typename R, typename... Args>
struct SignatureParts<R(Args...)> {
    using Result = R;
    using Parameters = std::tuple<Args...>;
};

template <typename F, typename = void>
struct CallableSignature;
template <typename R, typename... Args>
struct CallableSignature<R (*)(Args...)> : SignatureParts<R(Args...)> {};
template <typename R, typename... Args>
struct CallableSignature<R(Args...)> : SignatureParts<R(Args...)> {};
template <typename C, typename R, typename... Args>
struct CallableSignature<R (C::*)(Args...)> : SignatureParts<R(Args...)> {};
template <typename C, typename R, typename... Args>
struct CallableSignature<R (C::*)(Args...) const> : SignatureParts<R(Args...)> {};
template <typename C, typename R, typename... Args>
struct CallableSignature<R (C::*)(Args...) noexcept> : SignatureParts<R(Args...)> {};
template <typename C, typename R, typename... Args>
struct CallableSignature<R (C::*)(Args...) const noexcept> : SignatureParts<R(Args...)> {};
template <typename R, typename... Args>
struct CallableSignature<R (*)(Args...) noexcept> : SignatureParts<R(Args...)> {};
// Function objects and lambdas: the signature of their call operator.
template <typename F>
struct CallableSignature<F, std::void_t<decltype(&F::operator())>>
    : CallableSignature<decltype(&F::operator())> {};

template <typename T>
inline constexpr bool kIsRawRequest = std::is_same_v<std::remove_cvref_t<T>, RemotingRequest>;

template <typename T>
struct IsResourceAnswer : std::false_type {};
template <typename T>
struct IsResourceAnswer<std::variant<T, HttpResponse>> : std::true_type {
    using Value = T;
};

// What the pack stores for one parameter: the native value, or for the raw request record a
// pointer to the dispatcher's record.
template <typename Arg>
using StoredArgument =
    std::conditional_t<kIsRawRequest<Arg>, const RemotingRequest*, std::remove_cvref_t<Arg>>;

// The native value type behind a parameter or result type: the record of a resource answer, void
// for the kinds that describe no value (the raw request, results, HTTP responses).
template <typename T, typename = void>
struct DescribedValue {
    using Type = std::remove_cvref_t<T>;
};
template <typename T>
struct DescribedValue<T, std::enable_if_t<IsResourceAnswer<std::remove_cvref_t<T>>::value>> {
    using Type = typename IsResourceAnswer<std::remove_cvref_t<T>>::Value;
};
template <typename T>
using DescribedValueType = typename DescribedValue<T>::Type;

template <typename Native>
inline constexpr bool kDescribesNoValue =
    kIsRawRequest<Native> || std::is_void_v<Native> || std::is_same_v<Native, BindingResult> ||
    std::is_same_v<Native, RemotingResult> || std::is_same_v<Native, HttpResponse>;

// The type identifier a parameter or result of native type T is described with (as a field of
// that type would be, binding/type_builder.h).
template <typename T>
BindingTypeIdentifier TypeIdentifierOf(const BindingTypeRegistry* registry) {
    using Native = DescribedValueType<T>;
    if constexpr (kDescribesNoValue<Native>) {
        return {};
    } else {
        return registry ? BindingTypeIdentifierOf<Native>(*registry) : BindingTypeIdentifier{};
    }
}

// The innermost registered record or enumeration of T, which the conversions need.
template <typename T>
const BindingTypeDescriptor* LeafOf(const BindingTypeRegistry* registry) {
    using Native = DescribedValueType<T>;
    if constexpr (kDescribesNoValue<Native>) {
        return nullptr;
    } else {
        return FindLeaf<Native>(registry);
    }
}

// The identity reported by ResultType.
template <typename R>
const TypeIdentity* ResultIdentity() noexcept {
    if constexpr (std::is_void_v<R>) {
        return StaticType::Identity<void>();
    } else {
        return StaticType::Identity<std::remove_cvref_t<R>>();
    }
}

}  // namespace internal

template <typename F>
class TypedInvoker final : public FunctionInvoker {
    using Signature = internal::CallableSignature<std::remove_cvref_t<F>>;
    using Result = typename Signature::Result;
    using Parameters = typename Signature::Parameters;
    static constexpr std::size_t kArity = std::tuple_size_v<Parameters>;

    template <std::size_t I>
    using Parameter = std::tuple_element_t<I, Parameters>;

    template <typename Tuple>
    struct PackOf;
    template <typename... Args>
    struct PackOf<std::tuple<Args...>> {
        using Type = std::tuple<internal::StoredArgument<Args>...>;
    };
    using Pack = typename PackOf<Parameters>::Type;

    template <typename Tuple>
    struct RawIndex;
    template <typename... Args>
    struct RawIndex<std::tuple<Args...>> {
        static constexpr bool kAny = (internal::kIsRawRequest<Args> || ...);
    };

public:
    static constexpr bool kTakesRawRequest = RawIndex<Parameters>::kAny;

    TypedInvoker(F callable, const BindingFunctionDescriptor* function,
                 const BindingTypeRegistry* registry)
        : callable_(std::move(callable)), function_(function), registry_(registry) {
        ResolveLeaves(std::make_index_sequence<kArity>());
        resultLeaf_ = internal::LeafOf<Result>(registry_);
    }

    void* PrepareArguments(RemotingResult& result, std::vector<BindingProperty>& arguments,
                           uint32_t callerContext) override {
        if constexpr (kArity == 0) {
            return nullptr;
        } else {
            auto pack = std::make_unique<Pack>();
            Convert(result, *pack, arguments, callerContext, std::make_index_sequence<kArity>());
            return pack.release();
        }
    }

    void Invoke(RemotingResult& result, RemotingRequest* request, void* arguments,
                uint32_t) override {
        if constexpr (kArity == 0) {
            (void)request;
            (void)arguments;
            Call(result, [&] { return std::invoke(callable_); });
        } else {
            static const RemotingRequest kNoRequest;
            Pack* pack = static_cast<Pack*>(arguments);
            Pack empty;
            if (!pack)
                pack = &empty;
            Call(result, [&] {
                return Apply(*pack, request ? request : &kNoRequest,
                             std::make_index_sequence<kArity>());
            });
        }
    }

    void ReleaseArguments(void* arguments) noexcept override {
        delete static_cast<Pack*>(arguments);
    }

    const TypeIdentity* ResultType() const noexcept override {
        return internal::ResultIdentity<Result>();
    }

    const TypeIdentity* RawRequestType() const noexcept override {
        if constexpr (kTakesRawRequest) {
            return StaticType::Identity<RemotingRequest>();
        } else {
            return StaticType::Identity<void>();
        }
    }

    // The descriptor the invoker serves (parameter names and optional flags); set by
    // registration once the descriptor exists.
    void SetFunction(const BindingFunctionDescriptor* function) noexcept { function_ = function; }

    // The type identifiers of the callable's parameters and result, for its descriptor.
    static std::array<BindingTypeIdentifier, kArity> ParameterTypes(
        const BindingTypeRegistry* registry) {
        return ParameterTypesOf(registry, std::make_index_sequence<kArity>());
    }
    static BindingTypeIdentifier ResultTypeIdentifier(const BindingTypeRegistry* registry) {
        return internal::TypeIdentifierOf<Result>(registry);
    }

private:
    template <std::size_t... I>
    static std::array<BindingTypeIdentifier, kArity> ParameterTypesOf(
        [[maybe_unused]] const BindingTypeRegistry* registry, std::index_sequence<I...>) {
        return {internal::TypeIdentifierOf<Parameter<I>>(registry)...};
    }

    template <std::size_t... I>
    void ResolveLeaves(std::index_sequence<I...>) {
        ((leaves_[I] = internal::LeafOf<Parameter<I>>(registry_)), ...);
    }

    template <std::size_t... I>
    void Convert(RemotingResult& result, Pack& pack, std::vector<BindingProperty>& arguments,
                 uint32_t context, std::index_sequence<I...>) {
        (ConvertOne<I>(result, std::get<I>(pack), arguments, context), ...);
    }

    template <std::size_t I>
    void ConvertOne(RemotingResult& result, internal::StoredArgument<Parameter<I>>& native,
                    std::vector<BindingProperty>& arguments, uint32_t context) {
        if constexpr (!internal::kIsRawRequest<Parameter<I>>) {
            if (!result.Succeeded())
                return;
            const BindingProperty& input =
                I < arguments.size() ? arguments[I] : BindingProperty::SharedEmpty();
            const BindingParameterDescriptor* parameter =
                function_ && I < function_->parameters.size() ? &function_->parameters[I] : nullptr;
            if (input.IsEmpty() && parameter && parameter->optional)
                return;
            ValueFromProperty(result.result, native, input, kTopLevelPath, registry_, context,
                              leaves_[I]);
        } else {
            (void)result;
            (void)native;
            (void)arguments;
            (void)context;
        }
    }

    template <std::size_t... I>
    decltype(auto) Apply(Pack& pack, const RemotingRequest* request, std::index_sequence<I...>) {
        return std::invoke(callable_, Pass<I>(pack, request)...);
    }

    template <std::size_t I>
    decltype(auto) Pass(Pack& pack, const RemotingRequest* request) {
        using Arg = Parameter<I>;
        if constexpr (internal::kIsRawRequest<Arg>) {
            if constexpr (std::is_lvalue_reference_v<Arg> &&
                          !std::is_const_v<std::remove_reference_t<Arg>>) {
                return const_cast<RemotingRequest&>(*request);
            } else {
                return static_cast<const RemotingRequest&>(*request);
            }
        } else if constexpr (std::is_lvalue_reference_v<Arg>) {
            return static_cast<Arg>(std::get<I>(pack));
        } else {
            return std::move(std::get<I>(pack));
        }
    }

    template <typename Fn>
    void Call(RemotingResult& result, Fn&& call) {
        if constexpr (std::is_void_v<Result>) {
            call();
        } else {
            Deliver(result, call());
        }
    }

    template <typename Value>
    void Deliver(RemotingResult& result, Value&& value) {
        using Native = std::remove_cvref_t<Value>;
        if constexpr (std::is_same_v<Native, RemotingResult>) {
            result = std::forward<Value>(value);
        } else if constexpr (std::is_same_v<Native, BindingResult>) {
            result.result = std::forward<Value>(value);
        } else if constexpr (std::is_same_v<Native, HttpResponse>) {
            result.statusCode = value.statusCode;
            result.SetError(value.message);
        } else if constexpr (internal::IsResourceAnswer<Native>::value) {
            std::visit([&](auto&& alternative) { Deliver(result, std::move(alternative)); },
                       std::forward<Value>(value));
        } else {
            ValueToProperty(result.result, value, registry_, resultLeaf_);
        }
    }

    // The path of a top-level value in conversion messages.
    static constexpr const char* kTopLevelPath = "<value>";

    F callable_;
    const BindingFunctionDescriptor* function_;
    const BindingTypeRegistry* registry_;
    std::array<const BindingTypeDescriptor*, kArity> leaves_{};
    const BindingTypeDescriptor* resultLeaf_ = nullptr;
};

}  // namespace Brox
