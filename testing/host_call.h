// Test support (GoogleTest): calling an endpoint of a built API object the way the host does (a
// HostRequest with the endpoint's data, the endpoint's callback, then the response's release
// function), and comparing dynamic values, for the tests of remoting and of what is built on it.
//
//   const HostAnswer answer = CallEndpoint(api, "GetWidget", {.path = "/widgets/3"});
//   EXPECT_TRUE(Holds(answer.value, Json(R"({"count":3})")));
//
// A HostCall borrows the texts its arguments point at; a HostAnswer owns copies of what the
// response held (the response is released before CallEndpoint returns). Single-threaded.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "binding/binding_result.h"
#include "binding/property_holds.h"
#include "core/abi/host_records.h"
#include "formats/json_reader.h"
#include "remoting/binding_api.h"
#include "remoting/host_value_conversion.h"

namespace Brox::TestSupport {

// One call as the host makes it.
struct HostCall {
    uint32_t method = 2;  // GET
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<HostArgument> arguments;  // names and values must outlive the call
    const char* contentType = nullptr;
    const uint8_t* body = nullptr;
    uint32_t bodyLength = 0;
    uint32_t callerContext = 0;
    const char* methodName = nullptr;
};

// What came back, read out of the response before its release.
struct HostAnswer {
    bool failed = false;  // the error text was set
    std::string error;    // the error text
    uint32_t status = 0;
    BindingProperty value;  // the response's value, converted back
    std::string contentType;
    std::vector<std::pair<std::string, std::string>> headers;
};

// The endpoint record of `name`, or null.
const HostApiEndpoint* FindEndpoint(const HostApiInterface& api, std::string_view name);

// Fills `request` with the call's fields; `headers` holds the header records it points at.
void FillRequest(const HostCall& call, std::vector<HostHeader>& headers, HostRequest& request);

// Reads the response (converting its value back), then releases it.
HostAnswer ReadAnswer(HostResponse& response);

// Calls the endpoint `name` of the API object's last built description.
HostAnswer CallEndpoint(const BindingApi& api, std::string_view name, const HostCall& call);

// A JSON text as a dynamic value (for expectations).
BindingProperty Json(std::string_view text);

// Whether `actual` holds `expected` (binding/property_holds.h), numbers by the exact rule:
// signed and unsigned integers by value, an integer never equal to a float.
inline bool Holds(const BindingProperty& actual, const BindingProperty& expected) {
    return PropertyHolds(actual, expected, NumberRule::Exact);
}

// A host value argument; the value is borrowed (tags 5 and 7 point at the caller's data).
HostArgument SignedArgument(const char* name, int64_t value);
HostArgument StringArgument(const char* name, const char* text);

}  // namespace Brox::TestSupport
