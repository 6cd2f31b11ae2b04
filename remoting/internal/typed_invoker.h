// The machinery of the typed invokers (remoting/typed_invoker.h): the signature of a callable,
// the argument pack it is called with, the value types its parameters and result are described
// and converted as, and the definitions of TypedInvoker's members. Included at the end of
// remoting/typed_invoker.h; include that header, not this one.
//
// Compile-time traits and templates only; no state of their own.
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
#include "remoting/typed_invoker.h"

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

template <typename F, typename>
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

// What the pack stores for each parameter, and whether any parameter is the raw request.
template <typename... Args>
struct ArgumentPack<std::tuple<Args...>> {
    using Type = std::tuple<StoredArgument<Args>...>;
    static constexpr bool kTakesRawRequest = (kIsRawRequest<Args> || ...);
};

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
inline TypedInvoker<F>::TypedInvoker(F callable, const BindingFunctionDescriptor* function,
                                     const BindingTypeRegistry* registry)
    : callable_(std::move(callable)), function_(function), registry_(registry) {
    ResolveLeaves(std::make_index_sequence<kArity>());
    resultLeaf_ = internal::LeafOf<Result>(registry_);
}

template <typename F>
inline void* TypedInvoker<F>::PrepareArguments(RemotingResult& result,
                                               std::vector<BindingProperty>& arguments,
                                               uint32_t callerContext) {
    if constexpr (kArity == 0) {
        return nullptr;
    } else {
        auto pack = std::make_unique<Pack>();
        Convert(result, *pack, arguments, callerContext, std::make_index_sequence<kArity>());
        return pack.release();
    }
}

template <typename F>
inline void TypedInvoker<F>::Invoke(RemotingResult& result, RemotingRequest* request,
                                    void* arguments, uint32_t) {
    if constexpr (kArity == 0) {
        (void)request;
        (void)arguments;
        Call(result, [&] { return std::invoke(callable_); });
    } else {
        static const RemotingRequest kNoRequest;
        Pack* pack = static_cast<Pack*>(arguments);
        Pack empty;
        if (!pack) {
            pack = &empty;
        }
        Call(result, [&] {
            return Apply(*pack, request ? request : &kNoRequest,
                         std::make_index_sequence<kArity>());
        });
    }
}

template <typename F>
inline void TypedInvoker<F>::ReleaseArguments(void* arguments) noexcept {
    delete static_cast<Pack*>(arguments);
}

template <typename F>
inline const TypeIdentity* TypedInvoker<F>::ResultType() const noexcept {
    return internal::ResultIdentity<Result>();
}

template <typename F>
inline const TypeIdentity* TypedInvoker<F>::RawRequestType() const noexcept {
    if constexpr (kTakesRawRequest) {
        return StaticType::Identity<RemotingRequest>();
    } else {
        return StaticType::Identity<void>();
    }
}

template <typename F>
inline auto TypedInvoker<F>::ParameterTypes(const BindingTypeRegistry* registry)
    -> std::array<BindingTypeIdentifier, kArity> {
    return ParameterTypesOf(registry, std::make_index_sequence<kArity>());
}

template <typename F>
inline BindingTypeIdentifier TypedInvoker<F>::ResultTypeIdentifier(
    const BindingTypeRegistry* registry) {
    return internal::TypeIdentifierOf<Result>(registry);
}

template <typename F>
template <std::size_t... I>
inline auto TypedInvoker<F>::ParameterTypesOf([[maybe_unused]] const BindingTypeRegistry* registry,
                                              std::index_sequence<I...>)
    -> std::array<BindingTypeIdentifier, kArity> {
    return {internal::TypeIdentifierOf<Parameter<I>>(registry)...};
}

template <typename F>
template <std::size_t... I>
inline void TypedInvoker<F>::ResolveLeaves(std::index_sequence<I...>) {
    ((leaves_[I] = internal::LeafOf<Parameter<I>>(registry_)), ...);
}

template <typename F>
template <std::size_t... I>
inline void TypedInvoker<F>::Convert(RemotingResult& result, Pack& pack,
                                     std::vector<BindingProperty>& arguments, uint32_t context,
                                     std::index_sequence<I...>) {
    (ConvertOne<I>(result, std::get<I>(pack), arguments, context), ...);
}

template <typename F>
template <std::size_t I>
inline void TypedInvoker<F>::ConvertOne(RemotingResult& result, Stored<I>& native,
                                        std::vector<BindingProperty>& arguments, uint32_t context) {
    if constexpr (!internal::kIsRawRequest<Parameter<I>>) {
        // After an earlier argument failed, the reading conversion does nothing (the pack is
        // released unused).
        const BindingProperty& input =
            I < arguments.size() ? arguments[I] : BindingProperty::SharedEmpty();
        const BindingParameterDescriptor* parameter =
            function_ && I < function_->parameters.size() ? &function_->parameters[I] : nullptr;
        if (input.IsEmpty() && parameter && parameter->optional) {
            return;
        }
        if constexpr (std::is_same_v<Stored<I>, BindingProperty> && !kTakesRawRequest) {
            // A dynamic value parameter takes its bound value over instead of a copy of it: the
            // bound values are the call's own and nothing reads them after this (unless the
            // function also takes the raw request, whose record hands them on).
            if (I < arguments.size()) {
                if (result.result.Succeeded()) {
                    native = std::move(arguments[I]);
                } else {
                    native.Clear();
                }
                return;
            }
        }
        ValueFromProperty(result.result, native, input, kTopLevelPath, registry_, context,
                          leaves_[I]);
    } else {
        (void)result;
        (void)native;
        (void)arguments;
        (void)context;
    }
}

template <typename F>
template <std::size_t... I>
inline decltype(auto) TypedInvoker<F>::Apply(Pack& pack, const RemotingRequest* request,
                                             std::index_sequence<I...>) {
    return std::invoke(callable_, Pass<I>(pack, request)...);
}

template <typename F>
template <std::size_t I>
inline decltype(auto) TypedInvoker<F>::Pass(Pack& pack, const RemotingRequest* request) {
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

template <typename F>
template <typename Fn>
inline void TypedInvoker<F>::Call(RemotingResult& result, Fn&& call) {
    if constexpr (std::is_void_v<Result>) {
        call();
    } else {
        Deliver(result, call());
    }
}

template <typename F>
template <typename Value>
inline void TypedInvoker<F>::Deliver(RemotingResult& result, Value&& value) {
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

}  // namespace Brox
