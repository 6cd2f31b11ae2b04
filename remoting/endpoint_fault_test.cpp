// Endpoint calls with every allocation refused in turn (testing/allocation_failure_driver.h):
// bodies of each content type of a few kilobytes, typed and dynamic, parameters in every
// location, a path no route matches and a request for no endpoint. Each refusal ends in an
// answer that the release function frees completely: the one out-of-memory answer (status 500,
// "Internal error while calling '<function>': out of memory"), or, where the code copes
// without the refused block, exactly the answer of the run without refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/formatting/format.h"
#include "remoting/binding_api.h"
#include "remoting/dispatch.h"
#include "remoting/host_response.h"
#include "remoting/remoting_messages.h"
#include "testing/allocation_failure_driver.h"
#include "testing/host_call.h"
#include "testing/read_field.h"

namespace Brox {
namespace {

using TestSupport::FailureScope;
using TestSupport::HostCall;
using TestSupport::Read;  // a packed host record's field by value
using TestSupport::Refusal;

// The calls below put these numbers in HostCall::method, while the registrations in SetUp name
// HttpMethod values.
constexpr uint32_t kGet = 2;
constexpr uint32_t kPost = 6;

struct Part {
    int32_t id = 0;
    std::string name;
    std::vector<double> sizes;
    bool active = false;
};

// What a response said, read out of it before its release.
using Answer = TestSupport::HostAnswer;

bool Same(const Answer& a, const Answer& b) {
    return a.failed == b.failed && a.error == b.error && a.status == b.status &&
           a.contentType == b.contentType && a.headers == b.headers &&
           TestSupport::Holds(a.value, b.value) && TestSupport::Holds(b.value, a.value);
}

// A body of `count` parts in each format, a few kilobytes each.
std::string JsonParts(int count) {
    // For two parts the text is [{"id":0,"name":"part number
    // 0","sizes":[1.5,2.5,0],"active":false},{"id":1, ... "active":true}]; a count of zero gives
    // [].
    std::string text = "[";
    for (int i = 0; i < count; ++i) {
        text += (i ? "," : "");
        text += R"({"id":)" + std::to_string(i) + R"(,"name":"part number )" + std::to_string(i) +
                R"(","sizes":[1.5,2.5,)" + std::to_string(i) + R"(],"active":)" +
                (i % 2 ? "true" : "false") + "}";
    }
    return text + "]";
}

// Each part is one item of a block sequence and ends in a newline, so text appended to the result
// starts a new line at column zero. The bad YAML row relies on this.
std::string YamlParts(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += "- id: " + std::to_string(i) + "\n  name: part number " + std::to_string(i) +
                "\n  sizes: [1.5, 2.5, " + std::to_string(i) +
                "]\n  active: " + (i % 2 ? "true" : "false") + "\n";
    }
    return text;
}

std::string MessagePackParts(int count) {
    std::string bytes;
    // The length shares a byte with the tag: "name" gives 0xA4. A length of 32 would set a bit the
    // tag already has and read as an empty string. The longest text here, "part number 59", has 14
    // bytes.
    auto text = [&bytes](const std::string& s) {
        bytes.push_back(static_cast<char>(0xA0 | s.size()));  // fixstr, under 32 bytes
        bytes += s;
    };
    // The count follows as two bytes, high byte first, so it must fit in 16 bits: 60 parts give DC
    // 00 3C.
    bytes.push_back('\xDC');  // array 16
    bytes.push_back(static_cast<char>(count >> 8));
    bytes.push_back(static_cast<char>(count & 0xFF));
    for (int i = 0; i < count; ++i) {
        bytes.push_back('\x84');  // fixmap of 4
        text("id");
        // The id has the two-byte form even where one byte would do, so 5 is written CD 00 05.
        bytes.push_back('\xCD');  // uint 16
        bytes.push_back(static_cast<char>(i >> 8));
        bytes.push_back(static_cast<char>(i & 0xFF));
        text("name");
        text("part number " + std::to_string(i));
        text("sizes");
        // An array of three one-byte integers, so the typed reader has to turn integers into the
        // doubles of Part::sizes. The mask keeps the last one below 128, where a byte stands for
        // its own value.
        bytes.push_back('\x93');
        bytes.push_back('\x01');
        bytes.push_back('\x02');
        bytes.push_back(static_cast<char>(i & 0x7F));
        text("active");
        bytes.push_back(i % 2 ? '\xC3' : '\xC2');
    }
    return bytes;
}

class EndpointFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        api_.RegisterStruct<Part>("Part")
            .AddField(&Part::id, "id")
            .AddField(&Part::name, "name")
            .AddField(&Part::sizes, "sizes")
            .AddField(&Part::active, "active");
        // A typed body, a path parameter, a query parameter and a header.
        api_.RegisterFunction(
            "PutParts",
            [](uint32_t shelf, std::vector<Part> parts, const std::string& tag, int32_t limit) {
                if (limit > 0 && parts.size() > static_cast<std::size_t>(limit)) {
                    parts.resize(static_cast<std::size_t>(limit));
                }
                for (Part& part : parts) {
                    part.name += tag + std::to_string(shelf);
                }
                return parts;
            },
            {"/shelves/{shelf}/parts", HttpMethod::Post},
            {{"shelf", ArgumentLocation::Path},
             {"parts", ArgumentLocation::Body},
             {"tag", ArgumentLocation::Query, true},
             {"limit", ArgumentLocation::Header, true}});
        // A dynamic body, given back as it was read.
        api_.RegisterFunction("Echo", [](BindingProperty value) { return value; },
                              {"/echo", HttpMethod::Post}, {{"value", ArgumentLocation::Body}});
        // The argument array, routed by name.
        api_.RegisterFunction("Describe",
                              [](const std::string& name, int64_t count, BindingProperty extra) {
                                  BindingProperty out;
                                  out.Member("name").SetString(name + " x" + std::to_string(count));
                                  out.Member("extra") = std::move(extra);
                                  return out;
                              },
                              {},
                              {{"name"}, {"count"}, {"extra", static_cast<ArgumentLocation>(3)}});
        // A function that answers with an HTTP status of its own.
        api_.RegisterFunction("Refuse",
                              [](const std::string& why) -> ResourceAnswer<Part> {
                                  return HttpResponse{409, "Refused: " + why};
                              },
                              {"/refuse/{why}", HttpMethod::Get},
                              {{"why", ArgumentLocation::Path}});
        api_.BuildHostApi();
    }

    // The refusal sweep of one call; returns what it counted.
    TestSupport::FailureSweep Sweep(const char* function, const HostCall& call,
                                    bool forNoEndpoint = false) {
        const HostApiEndpoint* endpoint = TestSupport::FindEndpoint(api_.HostInterface(), function);
        EXPECT_NE(endpoint, nullptr) << function;
        if (!endpoint) {
            return {};
        }
        std::vector<HostHeader> headers;
        HostRequest request;
        TestSupport::FillRequest(call, headers, request);
        request.endpointData = forNoEndpoint ? nullptr : endpoint->function.endpointData;
        const std::string outOfMemory = Format(RemotingMessages::kInternalFailure,
                                               forNoEndpoint ? "" : function, "out of memory");
        return TestSupport::SweepAllocationFailures(
            [&](FailureScope& scope) {
                HostResponse response{};
                HostRequest sent = request;
                scope([&] { endpoint->callback(&response, &sent); });
                EXPECT_EQ(Read(response.release), &ReleaseResponse);
                return TestSupport::ReadAnswer(response);  // and releases it
            },
            [&](const Answer& got, const Answer& reference, const Refusal& refusal) {
                if (!refusal.refused || !got.failed ||
                    (reference.failed && got.error == reference.error)) {
                    // No refusal, or one the code coped with: the same answer.
                    EXPECT_TRUE(Same(got, reference))
                        << "got \"" << got.error << "\" (" << got.status << "), expected \""
                        << reference.error << "\" (" << reference.status << ")";
                    return;
                }
                EXPECT_EQ(got.error, outOfMemory);
                EXPECT_EQ(got.status, kInternalErrorStatus) << got.error;
                EXPECT_TRUE(got.value.IsEmpty());
            });
    }

    // A field of a packed record by value.
    BindingApi api_;
};

TEST_F(EndpointFaultTest, EachBodyTypeAnswersEveryRefusalWithTheOneOutOfMemoryAnswer) {
    struct Row {
        const char* name;
        const char* function;
        const char* contentType;
        std::string body;
        const char* path;
    };
    const Row kRows[] = {
        {"typed JSON", "PutParts", "application/json", JsonParts(40), "/shelves/3/parts?tag=t"},
        {"typed vnd.api+json", "PutParts", "application/vnd.api+json", JsonParts(40),
         "/shelves/3/parts"},
        {"typed YAML", "PutParts", "application/x-yaml", YamlParts(40), "/shelves/4/parts?tag=y"},
        {"typed MessagePack", "PutParts", "application/x-msgpack", MessagePackParts(60),
         "/shelves/5/parts"},
        {"dynamic JSON", "Echo", "application/json; charset=utf-8", JsonParts(40), "/echo"},
        {"dynamic YAML", "Echo", "application/x-yaml", YamlParts(40), "/echo"},
        {"dynamic MessagePack", "Echo", "application/x-msgpack", MessagePackParts(60), "/echo"},
        // A body that fails to read: the reader's message survives or memory ran out.
        {"bad JSON", "Echo", "application/json", JsonParts(40) + "]", "/echo"},
        {"bad YAML", "Echo", "application/x-yaml", YamlParts(40) + "- [", "/echo"},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        ASSERT_GT(row.body.size(), 2000u);
        HostCall call;
        call.method = kPost;
        call.path = row.path;
        call.headers = {{"limit", "30"}};
        call.contentType = row.contentType;
        call.body = reinterpret_cast<const uint8_t*>(row.body.data());
        call.bodyLength = static_cast<uint32_t>(row.body.size());
        const TestSupport::FailureSweep sweep = Sweep(row.function, call);
        EXPECT_GT(sweep.refusals, 100u);
    }
}

TEST_F(EndpointFaultTest, ArgumentsMissedRoutesAndOwnStatusesAnswerEveryRefusalAlike) {
    HostCall describe;
    describe.method = kGet;
    describe.path = "Describe?count=3";
    describe.headers = {{"name", "header name"}};
    describe.arguments = {TestSupport::StringArgument("extra", "an extra text")};
    HostCall missed;
    missed.method = kGet;
    missed.path = "/shelves/x/y/z";
    HostCall refused;
    refused.method = kGet;
    refused.path = "/refuse/busy";
    struct Row {
        const char* name;
        const char* function;
        const HostCall* call;
        bool noEndpoint;
    };
    const Row kRows[] = {
        {"argument array, header and query", "Describe", &describe, false},
        {"no route matches", "PutParts", &missed, false},
        {"the function's own status", "Refuse", &refused, false},
        {"no endpoint", "Echo", &missed, true},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        const TestSupport::FailureSweep sweep = Sweep(row.function, *row.call, row.noEndpoint);
        EXPECT_GT(sweep.refusals, 0u);
    }
}

}  // namespace
}  // namespace Brox
