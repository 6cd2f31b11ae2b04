// HostRequestClient: filling, sending and answering the module's requests to the host.
#include "plugin/host_requests.h"

#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "binding/binding_result.h"
#include "formats/json_reader.h"
#include "plugin/app_module.h"
#include "plugin/internal/host_value_guard.h"
#include "remoting/host_response.h"
#include "remoting/host_value_conversion.h"

namespace Brox::Client {
namespace {

// Size of one read from a streamed response.
constexpr std::uint32_t kStreamChunk = 4096;

// The message forms of the failures (%1 the method, %2 the path, %3 why).
constexpr const char* kParameterForm =
    "Request not sent: Error converting parameters for %1 %2: %3";
constexpr const char* kConversionForm = "Error converting response for %1 %2: %3";
constexpr const char* kStreamForm = "Error reading streamed response for %1 %2: %3";
// Why a streamed answer was not read to its end.
constexpr const char* kShuttingDown = "The plugin is shutting down.";

// Calls the response's release function when it goes out of scope.
class ResponseGuard {
public:
    explicit ResponseGuard(HostResponse& response) noexcept : response_(response) {}
    ~ResponseGuard() {
        // Read through the reference at destruction, so it is the response's final state that
        // counts. A null pointer means there is nothing to release.
        if (response_.release != nullptr) {
            response_.release(&response_);
        }
    }
    ResponseGuard(const ResponseGuard&) = delete;
    ResponseGuard& operator=(const ResponseGuard&) = delete;

private:
    HostResponse& response_;
};

// Calls the stream release function when it goes out of scope, for every answer that carries a
// stream (whatever the request, and also on an error answer).
class StreamGuard {
public:
    explicit StreamGuard(const HostResponse& response) noexcept
        : release_(response.stream != nullptr || response.streamRead != nullptr
                       ? response.streamRelease
                       : nullptr),
          stream_(response.stream) {}
    ~StreamGuard() {
        if (release_ != nullptr) {
            release_(stream_);
        }
    }
    StreamGuard(const StreamGuard&) = delete;
    StreamGuard& operator=(const StreamGuard&) = delete;

private:
    StreamReleaseFunction release_;
    void* stream_;
};

// Codes 1 to 8 pass unchanged and others become 0, so 9 and -1 both give 0.
std::uint32_t MethodCode(HttpMethod method) noexcept {
    const auto code = static_cast<std::int32_t>(method);
    return code >= 1 && code <= 8 ? static_cast<std::uint32_t>(code) : 0;
}

}  // namespace

RequestError HostRequestClient::ResponseConversionError(HttpMethod method, std::string_view path,
                                                        const BindingResult& result) {
    return {0, Format("Error converting response for %1 %2: %3", HttpMethodName(method), path,
                      result.ErrorMessage())};
}

RequestError HostRequestClient::FailureError(const char* form, std::int32_t code, HttpMethod method,
                                             std::string_view path, const char* reason) noexcept {
    try {
        return {code, Format(form, HttpMethodName(method), path, reason)};
    } catch (...) {
        // No memory for the message: a text short enough to need none.
        return {code, std::string("out of memory")};
    }
}

RequestOutcome<void> HostRequestClient::Send(AppModule& module, HttpMethod method,
                                             std::string_view path) {
    return SendArguments(module, method, path, nullptr, 0, nullptr);
}

RequestOutcome<BindingProperty> HostRequestClient::Get(AppModule& module, std::string_view path) {
    try {
        BindingProperty answer;
        RequestOutcome<void> sent =
            SendArguments(module, HttpMethod::Get, path, nullptr, 0, &answer);
        if (!sent) {
            return sent.Error();
        }
        return answer;
    } catch (const std::exception& error) {
        return FailureError(kConversionForm, 0, HttpMethod::Get, path, error.what());
    }
}

RequestOutcome<void> HostRequestClient::SendPayload(AppModule& module, HttpMethod method,
                                                    std::string_view path,
                                                    const BindingResult& payload) {
    try {
        if (!payload.Succeeded()) {
            return RequestError{
                400, Format(kParameterForm, HttpMethodName(method), path, payload.ErrorMessage())};
        }
        HostArgument argument{};
        const internal::HostValueGuard release(&argument.value);
        ToHostValue(&argument.value, payload.Value(), module.Registry());
        return SendArguments(module, method, path, &argument, 1, nullptr);
    } catch (const std::exception& error) {
        return FailureError(kParameterForm, 400, method, path, error.what());
    }
}

RequestOutcome<void> HostRequestClient::ReadStream(AppModule& module, HttpMethod method,
                                                   std::string_view path,
                                                   const HostResponse& response,
                                                   BindingProperty& answer) {
    std::string text;
    if (response.streamLength > 15 && response.streamLength < (std::uint64_t{1} << 30)) {
        text.reserve(static_cast<std::size_t>(response.streamLength));
    }
    char buffer[kStreamChunk];
    bool more = true;
    do {
        // A read is a host call: none once the module is shutting down (the host may have shut
        // it down inside the request, or at the last yield).
        if (module.ShuttingDown()) {
            return FailureError(kStreamForm, 0, method, path, kShuttingDown);
        }
        std::uint32_t length = kStreamChunk;
        if (!response.streamRead(response.stream, buffer, &length, &more)) {
            return FailureError(kStreamForm, 0, method, path, "Stream read error");
        }
        // A host that reports more than the buffer holds delivered the buffer at most.
        const std::uint32_t delivered = length < kStreamChunk ? length : kStreamChunk;
        text.append(buffer, delivered);
        if (delivered < kStreamChunk && more) {
            module.WaitYield();
        }
    } while (more);
    BindingResult parsed = PropertyFromJson(text);
    if (!parsed.Succeeded()) {
        return RequestError{
            0, Format(kStreamForm, HttpMethodName(method), path, parsed.ErrorMessage())};
    }
    answer = std::move(parsed.Value());
    return {};
}

RequestOutcome<void> HostRequestClient::SendArguments(AppModule& module, HttpMethod method,
                                                      std::string_view path,
                                                      const HostArgument* arguments,
                                                      std::uint32_t count,
                                                      BindingProperty* answer) {
    try {
        const std::string pathText(path);
        HostRequest request{};
        request.method = MethodCode(method);
        request.path = pathText.c_str();
        request.arguments = arguments;
        request.argumentCount = count;
        request.callerContext = module.HostContext();

        HostResponse response{};
        module.HostSendRequest(&response, &request);
        // Both released on every way out: the stream first, then the response.
        const ResponseGuard guard(response);
        const StreamGuard streamGuard(response);

        if (response.error != nullptr) {
            return RequestError{static_cast<std::int32_t>(response.statusCode),
                                Format("Error response for %1 %2: %3", HttpMethodName(method), path,
                                       response.error)};
        }
        if (answer == nullptr) {
            return {};
        }
        if (response.streamRead != nullptr) {
            return ReadStream(module, method, path, response, *answer);
        }
        BindingResult converted;
        if (!FromHostValue(converted, *answer, response.value, "<result>")) {
            return ResponseConversionError(method, path, converted);
        }
        return {};
    } catch (const std::bad_alloc&) {
        return FailureError(kConversionForm, 0, method, path, "out of memory");
    } catch (const std::exception& error) {
        return FailureError(kConversionForm, 0, method, path, error.what());
    }
}

}  // namespace Brox::Client
