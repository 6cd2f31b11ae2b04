// The outcome of a request to the host: the request's result (nothing, a dynamic value or a
// native value) or a RequestError {code, message}. The code is an HTTP status where one is
// known: 400 when the request could not be built, the host's status when it answered with an
// error, 0 when the answer could not be read or converted.
//
//   RequestOutcome<int64_t> duration = module.GetAs<int64_t>(path);
//   if (!duration) LogPrint(..., "%s", Brox::Format("%1", duration).c_str());  // "msg (404)"
//
// Plain values, copyable and movable.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/formatting/format.h"

namespace Brox::Client {

struct RequestError {
    std::int32_t code = 0;
    std::string message;
};

template <typename T>
class RequestOutcome {
public:
    RequestOutcome(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    RequestOutcome(RequestError error) : state_(std::in_place_index<1>, std::move(error)) {}

    [[nodiscard]] bool Succeeded() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return Succeeded(); }

    // The result; only when Succeeded().
    T& Value() & { return std::get<0>(state_); }
    const T& Value() const& { return std::get<0>(state_); }
    T&& Value() && { return std::get<0>(std::move(state_)); }
    // The error; only when !Succeeded().
    const RequestError& Error() const { return std::get<1>(state_); }
    // The error, or null on success.
    const RequestError* ErrorOrNull() const noexcept { return std::get_if<1>(&state_); }

private:
    std::variant<T, RequestError> state_;
};

template <>
class RequestOutcome<void> {
public:
    RequestOutcome() = default;
    RequestOutcome(RequestError error) : error_(std::move(error)) {}

    [[nodiscard]] bool Succeeded() const noexcept { return !error_.has_value(); }
    explicit operator bool() const noexcept { return Succeeded(); }
    const RequestError& Error() const { return *error_; }
    const RequestError* ErrorOrNull() const noexcept { return error_ ? &*error_ : nullptr; }

private:
    std::optional<RequestError> error_;
};

// "Success" without an error; otherwise "message (code)", or the empty text when the message is
// empty.
inline void DescribeRequestError(const RequestError* error, FormatText& text) noexcept {
    if (error == nullptr) {
        text.Append("Success");
    } else if (!error->message.empty()) {
        // "%1 (%2)" of message and code; the message as a piece of its own, so that a long one
        // is not cut by the scratch space.
        text.Append(error->message);
        text.AppendFormat(" (%1)", error->code);
    }
}

template <typename T>
void DescribeRequestOutcome(const RequestOutcome<T>& outcome, FormatText& text) noexcept {
    DescribeRequestError(outcome.ErrorOrNull(), text);
}

}  // namespace Brox::Client

template <typename T>
struct Brox::FormatArgument<Brox::Client::RequestOutcome<T>>
    : Brox::FormatTextArgument<Brox::Client::RequestOutcome<T>,
                               &Brox::Client::DescribeRequestOutcome<T>> {};
