// Calling endpoints the way the host does, for tests (testing/host_call.h).
#include "testing/host_call.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>

namespace Brox::TestSupport {

// The endpoint record of `name`, or null.
const HostApiEndpoint* FindEndpoint(const HostApiInterface& api, std::string_view name) {
    for (const HostApiEndpoint* endpoint = api.endpoints; endpoint;
         endpoint = reinterpret_cast<const HostApiEndpoint*>(endpoint->function.next)) {
        if (endpoint->function.name && name == endpoint->function.name) {
            return endpoint;
        }
    }
    return nullptr;
}

void FillRequest(const HostCall& call, std::vector<HostHeader>& headers, HostRequest& request) {
    headers.clear();
    for (const auto& [name, value] : call.headers) {
        headers.push_back({name.c_str(), value.c_str()});
    }
    request = HostRequest{};
    request.method = call.method;
    request.path = call.path.c_str();
    request.arguments = call.arguments.empty() ? nullptr : call.arguments.data();
    request.argumentCount = static_cast<uint32_t>(call.arguments.size());
    request.headers = headers.empty() ? nullptr : headers.data();
    request.headerCount = static_cast<uint32_t>(headers.size());
    request.contentType = call.contentType;
    request.body = call.body;
    request.bodyLength = call.bodyLength;
    request.callerContext = call.callerContext;
    request.methodName = call.methodName;
}

HostAnswer ReadAnswer(HostResponse& response) {
    HostAnswer answer;
    answer.failed = response.error != nullptr;
    if (response.error) {
        answer.error = response.error;
    }
    answer.status = response.statusCode;
    if (response.contentType) {
        answer.contentType = response.contentType;
    }
    for (uint32_t i = 0; i < response.headerCount; ++i) {
        answer.headers.emplace_back(response.headers[i].name, response.headers[i].value);
    }
    HostResponse scratch{};
    EXPECT_TRUE(FromHostValue(&scratch, answer.value, response.value, "<result>"));
    if (response.release) {
        response.release(&response);
    }
    return answer;
}

// Calls the endpoint `name` of the API object's last built description.
HostAnswer CallEndpoint(const BindingApi& api, std::string_view name, const HostCall& call) {
    const HostApiEndpoint* endpoint = FindEndpoint(api.HostInterface(), name);
    EXPECT_NE(endpoint, nullptr) << "no endpoint " << name;
    if (!endpoint) {
        return {};
    }
    std::vector<HostHeader> headers;
    HostRequest request;
    FillRequest(call, headers, request);
    request.endpointData = endpoint->function.endpointData;
    HostResponse response{};
    endpoint->callback(&response, &request);
    return ReadAnswer(response);
}

// A JSON text as a dynamic value (for expectations).
BindingProperty Json(std::string_view text) {
    BindingResult parsed = PropertyFromJson(text);
    EXPECT_TRUE(parsed.Succeeded()) << parsed.ErrorMessage() << " in " << text;
    return BindingProperty(std::move(parsed.Value()));
}

// A host value argument; the value is borrowed (tags 5 and 7 point at the caller's data).
HostArgument SignedArgument(const char* name, int64_t value) {
    HostArgument argument{};
    argument.name = name;
    argument.value.tag = BROX_HOST_VALUE_SIGNED;
    argument.value.payload.signedValue = value;
    return argument;
}
HostArgument StringArgument(const char* name, const char* text) {
    HostArgument argument{};
    argument.name = name;
    argument.value.tag = BROX_HOST_VALUE_STRING;
    argument.value.payload.text.data = text;
    argument.value.payload.text.length = static_cast<uint32_t>(std::strlen(text));
    return argument;
}

}  // namespace Brox::TestSupport
