#include "remoting/dispatch.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/formatting/format.h"
#include "core/memory/counting_allocator.h"
#include "core/platform/platform.h"
#include "formats/json_reader.h"
#include "formats/message_pack_reader.h"
#include "formats/yaml_reader.h"
#include "remoting/binding_api.h"
#include "remoting/host_response.h"
#include "remoting/remoting_messages.h"
#include "remoting/remoting_request.h"
#include "testing/allocation_failure_driver.h"
#include "testing/host_call.h"
#include "testing/read_field.h"
#include "testing/same_value.h"
#include "testing/small_stack.h"

namespace Brox {
namespace {

using TestSupport::Read;  // a packed host record's field by value

using TestSupport::CallEndpoint;
using TestSupport::HostAnswer;
using TestSupport::HostCall;
using TestSupport::Json;

// The method code with which a request reaches a route declared for HttpMethod::Get. The tests
// also use 8, which goes together with a method name, and 9, which no route declared for Get
// accepts.
constexpr uint32_t kGet = 2;
constexpr uint32_t kPost = 6;

// A record with defaults of its own, for optional parameters.
struct Paging {
    // Neither default is zero or empty, so an answer with 25 and "newest" proves that the record's
    // own initialisers survived binding; a value converted from nothing would show up as 0 and "".
    int32_t limit = 25;
    std::string order = "newest";
};

// Echoes its arguments back as a structure.
BindingProperty EchoSearch(bool verbose, const std::string& name, int32_t count,
                           const BindingProperty& filter, const BindingProperty& ids) {
    // The five members are written whether or not the request supplied them, so an argument nobody
    // sent appears with its default, such as count 0. The tables can still name just the member a
    // row is about, because Holds ignores members that the expected JSON leaves out.
    BindingProperty out;
    out.Member("verbose").SetBool(verbose);
    out.Member("name").SetString(name);
    out.Member("count").SetSigned(count);
    out.Member("filter") = filter;
    out.Member("ids") = ids;
    return out;
}

// GoogleTest makes a new fixture object for each test, so functions registered by one test and the
// record kept in seen_ do not reach the next.
class DispatchTest : public ::testing::Test {
protected:
    // Parameter descriptors are listed in the order of the C++ parameters, and the trailing true
    // marks a parameter as optional. In Search the flag "verbose" is not optional and yet a
    // request without it succeeds, because a missing bool binds as false.
    void SetUp() override {
        // Query and path parameters and text decoding.
        api_.RegisterFunction("Search", &EchoSearch, {"/search", HttpMethod::Get},
                              {{"verbose"},
                               {"name", ArgumentLocation::Any, true},
                               {"count", ArgumentLocation::Any, true},
                               {"filter", ArgumentLocation::Any, true},
                               {"ids", ArgumentLocation::Any, true}});
        // Headers.
        api_.RegisterFunction(
            "Agent",
            [](const std::string& userAgent, const std::string& token, const std::string& q) {
                // The three parameters differ in where they accept a value: userAgent from
                // headers, token from any location, q from the query. The route names no method,
                // so the function also answers a request with the Post code.
                BindingProperty out;
                out.Member("userAgent").SetString(userAgent);
                out.Member("token").SetString(token);
                out.Member("q").SetString(q);
                return out;
            },
            {"/agent"},
            {{"userAgent", ArgumentLocation::Header, true},
             {"token", ArgumentLocation::Any, true},
             {"q", ArgumentLocation::Query, true}});
        // Path parameters and the argument array.
        api_.RegisterFunction(
            "GetItem",
            [](const std::string& a, const std::string& b, int32_t c, const std::string& d) {
                // The order a, b, c, d matters beyond the signature: unnamed entries of the
                // argument array are assigned by position, after the two parameters that the path
                // template captures.
                BindingProperty out;
                out.Member("a").SetString(a);
                out.Member("b").SetString(b);
                out.Member("c").SetSigned(c);
                out.Member("d").SetString(d);
                return out;
            },
            {"/items/{a}/{b}", HttpMethod::Get},
            {{"a", ArgumentLocation::Path},
             {"b", ArgumentLocation::Path},
             {"c", ArgumentLocation::Any, true},
             {"d", ArgumentLocation::Query, true}});
        // Bodies.
        api_.RegisterFunction(
            "PutThing",
            [](const BindingProperty& body, const std::string& note) {
                // The body is echoed as it was decoded, without conversion to a native type, so a
                // row can compare the decoder's whole result, nested values included.
                BindingProperty out;
                out.Member("body") = body;
                out.Member("note").SetString(note);
                return out;
            },
            {"/things", HttpMethod::Post},
            {{"body", ArgumentLocation::Body, true}, {"note", ArgumentLocation::Any, true}});
        // Has no parameter at all, which lets a test send a body that nothing is going to consume.
        api_.RegisterFunction("NoBody", [] { return std::string("ok"); }, {"/nobody"});
        // The raw request record.
        api_.RegisterFunction("Raw",
                              [this](const RemotingRequest& request, const std::string& x) {
                                  // Copies the whole record, so the test can examine it after the
                                  // call has returned. The returned x shows that ordinary
                                  // parameters still bind beside the raw record.
                                  seen_ = request;
                                  return x;
                              },
                              {"/raw"}, {{"request"}, {"x", ArgumentLocation::Any, true}});
        // Unlike Raw it keeps nothing in the fixture. A copy left in seen_ would stay allocated
        // after the response is released and upset the live block counts of the allocation test.
        api_.RegisterFunction("RawPath",
                              [](const RemotingRequest& request, const std::string& x) {
                                  // Needs a request with at least one header, since begin() of an
                                  // empty map must not be dereferenced; the allocation test sends
                                  // "h: v" for this reason. The concatenation allocates inside the
                                  // function, so refused allocations hit user code as well as the
                                  // dispatcher.
                                  return request.path + x + request.headers.begin()->second;
                              },
                              {"/rawpath"}, {{"request"}, {"x", ArgumentLocation::Any, true}});
        // Declares no route and no parameter names, so it is reached by its own name, and it takes
        // the record by value where the other functions take a reference.
        api_.RegisterFunction("RawTransport",
                              [](HttpBaseTransport::Request request) { return request.path; }, {});
        // Another method, named.
        api_.RegisterFunction("Purge", [] { return true; }, {"/purge", HttpMethod::Other, "PURGE"});
        // Failures raised by the function.
        api_.RegisterFunction("Boom", []() -> int32_t { throw std::runtime_error("boom"); },
                              {"/boom"});
        // Throws std::bad_alloc without any real shortage, which reaches the out-of-memory answer
        // by way of the function rather than through the framework's own allocations.
        api_.RegisterFunction("Exhausted", []() -> int32_t { throw std::bad_alloc(); },
                              {"/exhausted"});
        // std::length_error is no std::bad_alloc, so its own text, "vector", ends up in the
        // message instead of "out of memory".
        api_.RegisterFunction("TooLong", []() -> int32_t { throw std::length_error("vector"); },
                              {"/toolong"});
        // Neither parameter is optional. The sum makes both visible in one number: n=1 with s=abc
        // gives 1 + 3 = 4.
        api_.RegisterFunction(
            "Need",
            [](int32_t n, const std::string& s) { return n + static_cast<int32_t>(s.size()); },
            {"/need"}, {{"n"}, {"s"}});
        // The names given here are the ones a request uses after the dot: "page.limit" sets
        // Paging::limit through the field "limit", and a conversion error in it names 'limit'.
        api_.RegisterStruct<Paging>("Paging")
            .AddField(&Paging::limit, "limit")
            .AddField(&Paging::order, "order");
        // "page" is the one parameter that is not optional, so a request that should succeed has
        // to bring at least page.limit. "paging" has the same type but is optional, which lets one
        // answer show both treatments side by side.
        api_.RegisterFunction(
            "List",
            [](const Paging& paging, int32_t offset, const std::string& tag, const Paging& page) {
                BindingProperty out;
                out.Member("limit").SetSigned(paging.limit);
                out.Member("order").SetString(paging.order);
                out.Member("offset").SetSigned(offset);
                out.Member("tag").SetString(tag);
                out.Member("pageLimit").SetSigned(page.limit);
                return out;
            },
            {"/list"},
            {{"paging", ArgumentLocation::Any, true},
             {"offset", ArgumentLocation::Any, true},
             {"tag", ArgumentLocation::Any, true},
             {"page"}});
        // Reports a failure by its return value and not by an exception, so the status and text
        // reach the host without the "Internal error" prefix.
        api_.RegisterFunction("Teapot",
                              [] {
                                  return HttpResponse{418, "I'm a teapot"};
                              },
                              {"/teapot"});
        // Has to follow the registrations, because the calls look their endpoints up in the
        // interface built here. A test that registers another function builds again before calling
        // it.
        api_.BuildHostApi();
    }

    // Leaves the method at HostCall's default, which the raw record test sees as HttpMethod::Get.
    // Functions declared for Post need a HostCall with kPost instead.
    HostAnswer Get(std::string_view name, std::string path) {
        HostCall call;
        call.path = std::move(path);
        return CallEndpoint(api_, name, call);
    }

    BindingApi api_;
    // Written by the function "Raw" while it runs and read by the test afterwards; it stays
    // default-constructed in tests that do not call "Raw".
    RemotingRequest seen_;
};

// ---- query binding ----------------------------------------------------------------------------

struct QueryRow {
    const char* name;
    const char* path;
    const char* expected;  // JSON the echo must hold, or null when the call fails
    const char* error;     // the exact message when it fails
};

TEST_F(DispatchTest, QueryBinding) {
    const std::string deep = "/search?filter" + [] {
        std::string dots;
        for (int i = 0; i < 33; ++i) {
            dots += ".a";
        }
        return dots;
    }() + "=x";
    const std::string deepError = Format(RemotingMessages::kKeyTooDeep, [] {
        std::string dots = "a";
        for (int i = 1; i < 33; ++i) {
            dots += ".a";
        }
        return dots;
    }());
    const QueryRow kRows[] = {
        {"a flag without a value is true", "/search?verbose", R"({"verbose":true})", nullptr},
        {"a non-optional bool without a value is false", "/search", R"({"verbose":false})",
         nullptr},
        {"explicit false", "/search?verbose=false", R"({"verbose":false})", nullptr},
        {"an empty piece is a key without a parameter", "/search?verbose=1&", nullptr,
         "Unknown argument '' for 'Search'."},
        {"an empty piece between two", "/search?name=a&&count=2", nullptr,
         "Unknown argument '' for 'Search'."},
        {"unknown key", "/search?nope=1", nullptr, "Unknown argument 'nope' for 'Search'."},
        {"unknown dotted key names its parameter part", "/search?nope.x=1", nullptr,
         "Unknown argument 'nope' for 'Search'."},
        {"URL-decoded name and value", "/search?na%6De=a+b%20c", R"({"name":"a b c"})", nullptr},
        {"a repeated name keeps its last value", "/search?name=a&name=b", R"({"name":"b"})",
         nullptr},
        {"integer text", "/search?count=-12", R"({"count":-12})", nullptr},
        {"integer text in hexadecimal", "/search?count=0x10", R"({"count":16})", nullptr},
        {"bad integer text", "/search?count=abc", nullptr,
         "Value abc for '<value>' of type int32 is in an incorrect format"},
        {"empty text for a string", "/search?name=", nullptr,
         "Expected value for argument 'name'."},
        {"empty text for an object is an empty structure", "/search?filter=", R"({"filter":{}})",
         nullptr},
        {"a dotted key makes a structure", "/search?filter.name=abc",
         R"({"filter":{"name":"abc"}})", nullptr},
        {"nested dotted keys", "/search?filter.a.b=1&filter.a.c=2",
         R"({"filter":{"a":{"b":"1","c":"2"}}})", nullptr},
        {"an index appends empty elements", "/search?ids.2=x", R"({"ids":[null,null,"x"]})",
         nullptr},
        {"a hexadecimal index", "/search?ids.0x1=x", R"({"ids":[null,"x"]})", nullptr},
        {"an octal index", "/search?ids.010=x",
         R"({"ids":[null,null,null,null,null,null,null,null,"x"]})", nullptr},
        {"index zero", "/search?ids.0=x", R"({"ids":["x"]})", nullptr},
        {"indexes and members mixed", "/search?ids.1.k=v", R"({"ids":[null,{"k":"v"}]})", nullptr},
        {"characters after an index", "/search?ids.1a=x", nullptr,
         "Index 1a is in an incorrect format"},
        {"an octal index with a digit 8", "/search?ids.08=x", nullptr,
         "Index 08 is in an incorrect format"},
        {"a hexadecimal prefix without digits", "/search?ids.0x=x", nullptr,
         "Index 0x is in an incorrect format"},
        {"the largest index", "/search?ids.0xffff=x", nullptr, nullptr},
        {"one past the largest index", "/search?ids.65536=x", nullptr,
         "Index 65536 is out of range"},
        {"an index beyond 31 bits", "/search?ids.2147483648=x", nullptr,
         "Index 2147483648 is out of range"},
        {"an index beyond 64 bits", "/search?ids.99999999999999999999999=x", nullptr,
         "Index 99999999999999999999999 is out of range"},
        {"dotted keys share one element budget", "/search?filter.z.1=y&ids.65535=x", nullptr,
         "Index 65535 is out of range"},
        {"too many segments", deep.c_str(), nullptr, deepError.c_str()},
        {"JSON text for an object", "/search?filter=%7B%22a%22%3A%5B1%2C2%5D%7D",
         R"({"filter":{"a":[1,2]}})", nullptr},
        {"JSON after spaces", "/search?filter=++%5B1%5D", R"({"filter":[1]})", nullptr},
        {"YAML text for an object", "/search?filter=---%0Aa%3A+1", R"({"filter":{"a":1}})",
         nullptr},
        {"JSON-looking text for a string stays text", "/search?name=%7B%7D", R"({"name":"{}"})",
         nullptr},
        {"plain text for an object is a string", "/search?filter=abc", R"({"filter":"abc"})",
         nullptr},
        {"a nested value is never decoded", "/search?filter.a=%7B%7D", R"({"filter":{"a":"{}"}})",
         nullptr},
    };
    for (const QueryRow& row : kRows) {
        SCOPED_TRACE(row.name);
        const HostAnswer answer = Get("Search", row.path);
        if (row.error) {
            EXPECT_TRUE(answer.failed);
            EXPECT_EQ(answer.error, row.error);
            EXPECT_EQ(answer.status, 0u);
        } else {
            EXPECT_FALSE(answer.failed) << answer.error;
            if (row.expected) {
                EXPECT_TRUE(TestSupport::Holds(answer.value, Json(row.expected)));
            }
        }
    }
}

TEST_F(DispatchTest, TheLargestIndexMakesAllItsElements) {
    // Index 65535 calls for 65536 elements, the 65535 empty ones in front included. Checking the
    // count and the last two elements catches an index that is off by one in either direction.
    const HostAnswer answer = Get("Search", "/search?ids.65535=x");
    ASSERT_FALSE(answer.failed) << answer.error;
    const BindingProperty& ids = answer.value.FindMember("ids");
    ASSERT_EQ(ids.Size(), 65536u);
    EXPECT_TRUE(ids.ElementAt(65534).IsEmpty());
    EXPECT_EQ(ids.ElementAt(65535).GetStringView(), "x");
}

// The expected messages are taken from the decoders themselves, run on the URL-decoded form of the
// query value: "%5B1%2C" is "[1,". The two spellings in a row must be changed together, or the
// test compares the errors of two different texts.
TEST_F(DispatchTest, StructuredTextThatDoesNotDecodeNamesTheParameterAndTheDecoder) {
    struct Row {
        const char* name;
        const char* path;
        const char* format;
        std::string decoderMessage;
    };
    const std::string msgpack = "\x92\x01\xC1";  // an array whose second item is never-used 0xC1
    std::size_t consumed = 0;
    const Row kRows[] = {
        {"JSON", "/search?filter=%5B1%2C", RemotingMessages::kJsonArgumentFailed,
         PropertyFromJson("[1,").ErrorMessage()},
        {"YAML", "/search?filter=---%0Aa%3A+%5B1", RemotingMessages::kYamlArgumentFailed,
         PropertyFromYaml("---\na: [1").ErrorMessage()},
        {"MessagePack", "/search?filter=%92%01%C1", RemotingMessages::kMessagePackArgumentFailed,
         PropertyFromMessagePack(msgpack.data(), msgpack.size(), &consumed).ErrorMessage()},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        // An empty message would mean that the sample decoded after all, and the comparison below
        // would then no longer be about a decoder failure.
        ASSERT_FALSE(row.decoderMessage.empty());
        const HostAnswer answer = Get("Search", row.path);
        EXPECT_TRUE(answer.failed);
        EXPECT_EQ(answer.error, Format(row.format, "filter", "Search", row.decoderMessage));
    }
}

TEST_F(DispatchTest, MessagePackArgumentTextIgnoresTrailingBytes) {
    // fixarray [1, 2] followed by a stray byte: argument texts take the first value only.
    const HostAnswer answer = Get("Search", "/search?filter=%92%01%02%FF");
    ASSERT_FALSE(answer.failed) << answer.error;
    EXPECT_TRUE(TestSupport::Holds(answer.value, Json(R"({"filter":[1,2]})")));
}

// A YAML query argument that repeats a 1 MiB anchored key 10,000 times used to block the call
// for 14 s; the reader's text budget now refuses it, and the call answers with the decoder's
// message.
TEST_F(DispatchTest, YamlArgumentRepeatingALongKeyIsRefusedByTheTextBudget) {
    // The anchored key is 1,048,576 bytes long. Writing it out for each of the 10,000 aliases
    // would come to about 10 GB of text, while the document itself stays little more than 1 MiB.
    std::string yaml = "---\n- ? &k " + std::string(std::size_t{1} << 20, 'k') + "\n  : 0\n";
    for (int i = 0; i < 10000; ++i) {
        yaml += "- *k : 1\n";
    }
    std::string path = "/search?filter=";
    // Everything except a to z and '-' is percent-encoded, because a raw '&' would end the query
    // piece at the anchor and a raw '%' or '+' would be decoded to something else. A newline, for
    // example, becomes "%0A". Encoding the digits too does no harm, as they decode to themselves.
    for (const char c : yaml) {
        const bool plain = (c >= 'a' && c <= 'z') || c == '-';
        path += plain ? std::string(1, c) : Format("%%%02X", static_cast<unsigned char>(c));
    }
    const std::string decoderMessage = PropertyFromYaml(yaml).ErrorMessage();
    // Makes sure that the reader refused the text for its size. Without this check a plain syntax
    // error in the generated YAML would also satisfy the comparison below.
    ASSERT_NE(decoderMessage.find("bytes of text"), std::string::npos) << decoderMessage;
    const HostAnswer answer = Get("Search", path);
    EXPECT_TRUE(answer.failed);
    EXPECT_EQ(answer.error,
              Format(RemotingMessages::kYamlArgumentFailed, "filter", "Search", decoderMessage));
}

// ---- headers ------------------------------------------------------------------------------

TEST_F(DispatchTest, HeaderParametersMatchTheLowerCasedName) {
    struct Row {
        const char* name;
        std::vector<std::pair<std::string, std::string>> headers;
        const char* query;
        const char* expected;
        const char* error;
    };
    const Row kRows[] = {
        {"lower-case header name", {{"useragent", "UA/1"}}, "", R"({"userAgent":"UA/1"})", nullptr},
        {"the name as declared does not match",
         {{"userAgent", "UA/1"}},
         "",
         R"({"userAgent":""})",
         nullptr},
        {"upper case does not match", {{"USERAGENT", "UA/1"}}, "", R"({"userAgent":""})", nullptr},
        {"a repeated header keeps its last value",
         {{"useragent", "a"}, {"useragent", "b"}},
         "",
         R"({"userAgent":"b"})",
         nullptr},
        {"a location Any parameter takes headers",
         {{"token", "t1"}},
         "",
         R"({"token":"t1"})",
         nullptr},
        {"a query-only parameter ignores headers",
         {{"q", "from header"}},
         "",
         R"({"q":""})",
         nullptr},
        {"a header-only parameter refuses the query",
         {},
         "?userAgent=x",
         nullptr,
         "Argument 'userAgent' for 'Agent' was specified in an invalid location."},
        {"a query parameter from the query", {}, "?q=x", R"({"q":"x"})", nullptr},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        HostCall call;
        call.path = std::string("/agent") + row.query;
        call.headers = row.headers;
        const HostAnswer answer = CallEndpoint(api_, "Agent", call);
        if (row.error) {
            EXPECT_EQ(answer.error, row.error);
        } else {
            EXPECT_FALSE(answer.failed) << answer.error;
            EXPECT_TRUE(TestSupport::Holds(answer.value, Json(row.expected)));
        }
    }
}

// ---- path parameters and the argument array -----------------------------------------------

TEST_F(DispatchTest, PathParametersAndArguments) {
    struct Row {
        const char* name;
        const char* path;
        std::vector<HostArgument> arguments;
        const char* expected;
        const char* error;
    };
    HostArgument badTag{};
    badTag.name = "c";
    badTag.value.tag = 11;
    const Row kRows[] = {
        {"decoded path parameters", "/items/x%20y/z", {}, R"({"a":"x y","b":"z"})", nullptr},
        {"an unnamed argument follows the captured parameters",
         "/items/x/y",
         {TestSupport::SignedArgument(nullptr, 5)},
         R"({"a":"x","b":"y","c":5})",
         nullptr},
        {"a second unnamed argument takes the next parameter",
         "/items/x/y",
         {TestSupport::SignedArgument(nullptr, 5), TestSupport::StringArgument(nullptr, "dd")},
         R"({"c":5,"d":"dd"})",
         nullptr},
        {"an unnamed argument past the parameters",
         "/items/x/y",
         {TestSupport::SignedArgument(nullptr, 5), TestSupport::StringArgument(nullptr, "dd"),
          TestSupport::SignedArgument(nullptr, 6)},
         nullptr,
         "Unknown argument '4' for 'GetItem'."},
        {"a named argument ignores locations",
         "/items/x/y",
         {TestSupport::StringArgument("d", "named")},
         R"({"d":"named"})",
         nullptr},
        {"a named argument overrides a path parameter",
         "/items/x/y",
         {TestSupport::StringArgument("a", "override")},
         R"({"a":"override"})",
         nullptr},
        {"an unknown named argument",
         "/items/x/y",
         {TestSupport::SignedArgument("zz", 1)},
         nullptr,
         "Unknown argument 'zz' for 'GetItem'."},
        {"an argument of an unknown tag",
         "/items/x/y",
         {badTag},
         nullptr,
         "Couldn't assign value to 'c' of type object because the input is of an incompatible "
         "type ''."},
        {"a path parameter for a query-only parameter is refused",
         "/items/x/y?d=1&a=2",
         {},
         nullptr,
         "Argument 'a' for 'GetItem' was specified in an invalid location."},
        {"a string argument converted to the native type",
         "/items/x/y",
         {TestSupport::StringArgument("c", "42")},
         R"({"c":42})",
         nullptr},
        {"a conversion failure of an argument",
         "/items/x/y",
         {TestSupport::StringArgument("c", "4x")},
         nullptr,
         "Value 4x for '<value>' of type int32 is in an incorrect format"},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        HostCall call;
        call.path = row.path;
        call.arguments = row.arguments;
        const HostAnswer answer = CallEndpoint(api_, "GetItem", call);
        if (row.error) {
            EXPECT_TRUE(answer.failed);
            EXPECT_EQ(answer.error, row.error);
        } else {
            EXPECT_FALSE(answer.failed) << answer.error;
            EXPECT_TRUE(TestSupport::Holds(answer.value, Json(row.expected)));
        }
    }
}

// ---- bodies -------------------------------------------------------------------------------

TEST_F(DispatchTest, BodyContentTypes) {
    struct Row {
        const char* name;
        const char* contentType;
        std::string body;
        const char* expected;
        std::string error;
    };
    const std::string msgpackOne("\x82\xA1\x61\x01\xA1\x62\x92\xC3\xC0", 9);
    std::size_t consumed = 0;
    const Row kRows[] = {
        {"JSON", "application/json", R"({"a":[1,"x"]})", R"({"body":{"a":[1,"x"]}})", ""},
        {"JSON with parameters", "application/json; charset=utf-8", "[true]", R"({"body":[true]})",
         ""},
        {"JSON in upper case", "APPLICATION/JSON", "1", R"({"body":1})", ""},
        {"JSON API", "application/vnd.api+json", R"({"data":null})", R"({"body":{"data":null}})",
         ""},
        {"YAML", "application/x-yaml", "a: 1\nb: [x, z]\n", R"({"body":{"a":1,"b":["x","z"]}})",
         ""},
        {"MessagePack", "application/x-msgpack", msgpackOne, R"({"body":{"a":1,"b":[true,null]}})",
         ""},
        {"text/json is not JSON", "text/json", "{}", nullptr, "Unsupported body content type"},
        {"no content type", nullptr, "{}", nullptr, "Unsupported body content type"},
        {"a prefix of a known type", "application/js", "{}", nullptr,
         "Unsupported body content type"},
        {"two MessagePack values", "application/x-msgpack", std::string("\x01\x02", 2), nullptr,
         "Extra MessgePack data found in body"},
        {"MessagePack that does not decode", "application/x-msgpack", "\xC1", nullptr,
         PropertyFromMessagePack("\xC1", 1, &consumed).ErrorMessage()},
        {"JSON that does not decode", "application/json", "[1,", nullptr,
         PropertyFromJson("[1,").ErrorMessage()},
        {"YAML that does not decode", "application/x-yaml", "a: [1", nullptr,
         PropertyFromYaml("a: [1").ErrorMessage()},
        {"a JSON body ends at its first NUL", "application/json", std::string("[1]\0[2", 6),
         R"({"body":[1]})", ""},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        HostCall call;
        call.method = kPost;
        call.path = "/things";
        call.contentType = row.contentType;
        call.body = reinterpret_cast<const uint8_t*>(row.body.data());
        call.bodyLength = static_cast<uint32_t>(row.body.size());
        const HostAnswer answer = CallEndpoint(api_, "PutThing", call);
        if (!row.error.empty()) {
            EXPECT_TRUE(answer.failed);
            EXPECT_EQ(answer.error, row.error);
            EXPECT_EQ(answer.status, 0u);
        } else {
            EXPECT_FALSE(answer.failed) << answer.error;
            EXPECT_TRUE(TestSupport::Holds(answer.value, Json(row.expected)));
        }
    }
}

TEST_F(DispatchTest, TextBodiesAreReadWithinTheirLength) {
    // The bytes after the body's length hold more text and no NUL; a reader that ran past the
    // length would see "[1,2]]]]" and fail, or read beyond the buffer.
    struct Row {
        const char* name;
        const char* contentType;
        const char* buffer;
        uint32_t length;
        const char* expected;
    };
    constexpr Row kRows[] = {
        {"JSON", "application/json", "[1,2]]]]", 5, R"({"body":[1,2]})"},
        {"YAML", "application/x-yaml", "[1, 2]]]]", 6, R"({"body":[1,2]})"},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        // Copied into a buffer of exactly `length` bytes, so that AddressSanitizer would see a
        // read past it.
        std::vector<uint8_t> exact(row.buffer, row.buffer + row.length);
        HostCall call;
        call.method = kPost;
        call.path = "/things";
        call.contentType = row.contentType;
        call.body = exact.data();
        call.bodyLength = row.length;
        const HostAnswer answer = CallEndpoint(api_, "PutThing", call);
        EXPECT_FALSE(answer.failed) << answer.error;
        EXPECT_TRUE(TestSupport::Holds(answer.value, Json(row.expected)));
    }
}

// The content type "text/plain" would be refused for a function with a body parameter. Success
// here shows that neither the type nor the bytes are looked at when no parameter wants the body.
TEST_F(DispatchTest, BodyWithoutABodyParameterIsIgnored) {
    const uint8_t body[] = {'{'};
    HostCall call;
    call.path = "/nobody";
    call.contentType = "text/plain";
    call.body = body;
    call.bodyLength = 1;
    const HostAnswer answer = CallEndpoint(api_, "NoBody", call);
    EXPECT_FALSE(answer.failed) << answer.error;
    EXPECT_EQ(answer.value.GetStringView(), "ok");
}

// ---- routing and the method -----------------------------------------------------------------

TEST_F(DispatchTest, RoutingFailuresAnswerInvalidFunction) {
    struct Row {
        const char* name;
        const char* function;
        uint32_t method;
        const char* methodName;
        const char* path;
        bool routed;
    };
    constexpr Row kRows[] = {
        {"the declared method", "Search", kGet, nullptr, "/search", true},
        {"another method", "Search", kPost, nullptr, "/search", false},
        {"method code 9 is none", "Search", 9, nullptr, "/search", false},
        {"another path", "Search", kGet, nullptr, "/searchx", false},
        {"a function without a method accepts every method", "Agent", kPost, nullptr, "/agent",
         true},
        {"a template route needs its segments", "GetItem", kGet, nullptr, "/items/x", false},
        {"a named method", "Purge", 8, "PURGE", "/purge", true},
        {"a named method with another name", "Purge", 8, "PURGEALL", "/purge", false},
        {"a named method without its name", "Purge", 8, nullptr, "/purge", false},
        {"a named method's name with another code", "Purge", kGet, "PURGE", "/purge", false},
        {"no path", "Search", kGet, nullptr, nullptr, false},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        HostCall call;
        call.method = row.method;
        call.methodName = row.methodName;
        if (row.path) {
            call.path = row.path;
        }
        const HostApiEndpoint* endpoint =
            TestSupport::FindEndpoint(api_.HostInterface(), row.function);
        ASSERT_NE(endpoint, nullptr);
        std::vector<HostHeader> headers;
        HostRequest request;
        TestSupport::FillRequest(call, headers, request);
        if (!row.path) {
            request.path = nullptr;
        }
        request.endpointData = endpoint->function.endpointData;
        HostResponse response{};
        endpoint->callback(&response, &request);
        const HostAnswer answer = TestSupport::ReadAnswer(response);
        if (row.routed) {
            EXPECT_FALSE(answer.failed) << answer.error;
        } else {
            EXPECT_TRUE(answer.failed);
            EXPECT_EQ(answer.error, "Invalid function");
            EXPECT_EQ(answer.status, 404u);
        }
    }
}

TEST_F(DispatchTest, EndpointCallbackWithoutEndpointData) {
    HostRequest request{};
    request.path = "/search";
    HostResponse response{};
    BindingApi::EndpointCallback(&response, &request);
    const HostAnswer answer = TestSupport::ReadAnswer(response);
    EXPECT_EQ(answer.error, "Invalid function");
    EXPECT_EQ(answer.status, 404u);
    BindingApi::EndpointCallback(nullptr, &request);  // nothing to answer into: nothing happens
}

// ---- the raw request record -------------------------------------------------------------

TEST_F(DispatchTest, RawRequestRecordIsFilledForTheFunction) {
    HostCall call;
    call.path = "/raw?x=1";
    call.headers = {{"A", "1"}, {"b", "2"}, {"A", "3"}};
    call.callerContext = 0xC0FFEE;
    // Read on both sides of the call, so that the time in the record can be checked against a
    // closed interval without assuming how long the call takes.
    const uint64_t before = Platform::CurrentUnixTime100ns();
    const HostAnswer answer = CallEndpoint(api_, "Raw", call);
    const uint64_t after = Platform::CurrentUnixTime100ns();
    ASSERT_FALSE(answer.failed) << answer.error;
    EXPECT_EQ(answer.value.GetStringView(), "1");
    EXPECT_EQ(seen_.callerContext, 0xC0FFEEu);
    EXPECT_EQ(seen_.registry, &api_);
    EXPECT_EQ(seen_.method, HttpMethod::Get);
    EXPECT_EQ(seen_.methodName, "");
    // Routing compares the part before "?", but the record keeps the path as the host sent it,
    // query included.
    EXPECT_EQ(seen_.path, "/raw?x=1");
    // The record keeps header names in their original case, and a repeated name ends with its last
    // value: "A" was sent with 1 and then 3.
    EXPECT_EQ(seen_.headers, (std::map<std::string, std::string>{{"A", "3"}, {"b", "2"}}));
    // The array has a slot for each parameter, the raw record's own included, so x is found at
    // index 1 and not at 0.
    ASSERT_EQ(seen_.arguments.size(), 2u);
    EXPECT_EQ(seen_.arguments[1].GetStringView(), "1");
    EXPECT_EQ(seen_.version, 1u);
    // Nothing in the request supplies the fields from here to note, so they must still have their
    // empty defaults.
    EXPECT_TRUE(seen_.label.empty());
    EXPECT_EQ(seen_.labelValue, 0u);
    EXPECT_EQ(seen_.attachment, nullptr);
    EXPECT_TRUE(seen_.properties.empty());
    EXPECT_TRUE(seen_.note.empty());
    // 100-nanosecond units since 1970 (2024-01-01 is 17,040,672,000,000,000), read during the
    // call from the platform's wall clock.
    EXPECT_GT(seen_.receivedAt, 17040672000000000ull);
    EXPECT_GE(seen_.receivedAt, before);
    EXPECT_LE(seen_.receivedAt, after);
}

TEST_F(DispatchTest, RawRequestRecordCarriesAnotherMethodsName) {
    api_.RegisterFunction("RawOther",
                          [](const RemotingRequest& request) { return request.methodName; },
                          {"/rawother"});
    // The fixture has already built the interface once; building again is what gives the function
    // registered just above an endpoint to call.
    api_.BuildHostApi();
    HostCall call;
    // The route declares no method and so accepts this code. The name reaches the function as
    // text, whereas for a Get request the same field is empty.
    call.method = 8;
    call.methodName = "LINK";
    call.path = "/rawother";
    const HostAnswer answer = CallEndpoint(api_, "RawOther", call);
    ASSERT_FALSE(answer.failed) << answer.error;
    EXPECT_EQ(answer.value.GetStringView(), "LINK");
}

// A function without a declared route answers to its bare name, with no leading slash, and the
// record's path shows that same text.
TEST_F(DispatchTest, TransportRequestIsTheSameRecord) {
    HostCall call;
    call.path = "RawTransport";  // routed by its name
    const HostAnswer answer = CallEndpoint(api_, "RawTransport", call);
    ASSERT_FALSE(answer.failed) << answer.error;
    EXPECT_EQ(answer.value.GetStringView(), "RawTransport");
}

// ---- failures of the function and of the framework ---------------------------------------

TEST_F(DispatchTest, FailuresRaisedByTheFunction) {
    struct Row {
        const char* function;
        const char* path;
        uint32_t status;
        const char* error;
    };
    // The status and text of Teapot come from the function unchanged. The three that throw get 500
    // and a message with the function's name, followed by the exception's text or, for
    // std::bad_alloc, by "out of memory".
    constexpr Row kRows[] = {
        {"Teapot", "/teapot", 418, "I'm a teapot"},
        {"Boom", "/boom", 500, "Internal error while calling 'Boom': boom"},
        {"Exhausted", "/exhausted", 500, "Internal error while calling 'Exhausted': out of memory"},
        {"TooLong", "/toolong", 500, "Internal error while calling 'TooLong': vector"},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.function);
        const HostAnswer answer = Get(row.function, row.path);
        EXPECT_TRUE(answer.failed);
        EXPECT_EQ(answer.error, row.error);
        EXPECT_EQ(answer.status, row.status);
        // A failed call must not hand the host a result beside the error.
        EXPECT_TRUE(answer.value.IsEmpty());
    }
}

TEST_F(DispatchTest, ParametersThatAreNotOptionalNeedAValue) {
    struct Row {
        const char* path;
        const char* error;
    };
    // The missing value is reported as '<value>' and not by the parameter's name, so the request
    // without n and the one without s give the same text.
    constexpr Row kRows[] = {
        {"/need", "A value for '<value>' is required."},
        {"/need?n=1", "A value for '<value>' is required."},
        {"/need?n=1&s=abc", nullptr},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.path);
        const HostAnswer answer = Get("Need", row.path);
        if (row.error) {
            EXPECT_EQ(answer.error, row.error);
        } else {
            EXPECT_FALSE(answer.failed) << answer.error;
            EXPECT_EQ(answer.value.GetSigned(), 4);
        }
    }
}

// An optional parameter that gets no value is not converted from the empty value: it keeps the
// native default of its type (a record its own member defaults, a number 0, a text ""). A
// parameter that is not optional needs a value, and the message names it as a top-level value.
TEST_F(DispatchTest, OptionalParametersWithoutAValueKeepTheirNativeDefault) {
    struct Row {
        const char* path;
        const char* expected;  // JSON the answer must hold, or null when the call fails
        const char* error;
    };
    constexpr Row kRows[] = {
        {"/list?page.limit=5", R"({"limit":25,"order":"newest","offset":0,"tag":"","pageLimit":5})",
         nullptr},
        {"/list?page.limit=5&paging.limit=3&offset=2&tag=t",
         R"({"limit":3,"order":"newest","offset":2,"tag":"t","pageLimit":5})", nullptr},
        {"/list", nullptr, "A value for '<value>' is required."},
        // A record's own fields still name themselves.
        {"/list?page.limit=x", nullptr,
         "Value x for 'limit' of type int32 is in an incorrect format"},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.path);
        const HostAnswer answer = Get("List", row.path);
        if (row.error) {
            EXPECT_TRUE(answer.failed);
            EXPECT_EQ(answer.error, row.error);
        } else {
            ASSERT_FALSE(answer.failed) << answer.error;
            EXPECT_TRUE(TestSupport::Holds(answer.value, Json(row.expected)));
        }
    }
}

// An entry of the argument array holding a collection or structure is built into the
// collection or structure that the headers, path or query bound before for the same parameter:
// elements past the entry's count and members it does not name stay. Any other entry, or an
// entry of the other container kind, replaces the value.
TEST_F(DispatchTest, ArgumentEntriesBuildIntoContainersBoundBefore) {
    struct Entry {
        const char* name;
        const char* json;
    };
    struct Row {
        const char* name;
        const char* path;
        std::vector<Entry> entries;
        const char* parameter;
        const char* expected;  // the parameter's whole value, as JSON
    };
    const Row kRows[] = {
        {"elements past the entry's count stay",
         "/search?ids.2=x",
         {{"ids", "[7]"}},
         "ids",
         R"([7,null,"x"])"},
        {"members the entry does not name stay",
         "/search?filter.a=1",
         {{"filter", R"({"b":2})"}},
         "filter",
         R"({"a":"1","b":2})"},
        {"nested containers are built into as well",
         "/search?filter.a.x=1&filter.c=3",
         {{"filter", R"({"a":{"y":2},"c":4})"}},
         "filter",
         R"({"a":{"x":"1","y":2},"c":4})"},
        {"elements of a collection are built into",
         "/search?ids.0.k=v",
         {{"ids", R"([{"j":1}])"}},
         "ids",
         R"([{"j":1,"k":"v"}])"},
        {"a second entry builds into the first",
         "/search",
         {{"ids", "[1,2,3]"}, {"ids", "[9]"}},
         "ids",
         "[9,2,3]"},
        {"a structure replaces a collection",
         "/search?ids.1=x",
         {{"ids", R"({"k":1})"}},
         "ids",
         R"({"k":1})"},
        {"a collection replaces a structure",
         "/search?filter.a=1",
         {{"filter", "[1]"}},
         "filter",
         "[1]"},
        {"a scalar replaces a collection", "/search?ids.2=x", {{"ids", "5"}}, "ids", "5"},
        {"a collection replaces a text", "/search?ids=abc", {{"ids", "[1]"}}, "ids", "[1]"},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        HostCall call;
        call.path = row.path;
        for (const Entry& entry : row.entries) {
            HostArgument argument{};
            argument.name = entry.name;
            ToHostValue(&argument.value, Json(entry.json), nullptr);
            call.arguments.push_back(argument);
        }
        const HostAnswer answer = CallEndpoint(api_, "Search", call);
        for (HostArgument& argument : call.arguments) {
            ReleaseHostValue(&argument.value);
        }
        ASSERT_FALSE(answer.failed) << answer.error;
        const BindingProperty& actual = answer.value.FindMember(row.parameter);
        const BindingProperty expected = Json(row.expected);
        EXPECT_TRUE(TestSupport::Holds(actual, expected));
        // Holds does not look at members that are not expected: the counts must agree too.
        EXPECT_EQ(actual.Size(), expected.Size());
    }
}

TEST_F(DispatchTest, ReleasedOnceBeforeFilling) {
    // A response the host hands in again after a first call is released by the dispatcher
    // before it is filled (the leak check of the sanitizer build sees the first contents go).
    HostCall call;
    call.path = "/search?name=first";
    const HostApiEndpoint* endpoint = TestSupport::FindEndpoint(api_.HostInterface(), "Search");
    std::vector<HostHeader> headers;
    HostRequest request;
    TestSupport::FillRequest(call, headers, request);
    request.endpointData = endpoint->function.endpointData;
    HostResponse response{};
    // One call first, so that what is made once per process (identities, the page source's
    // bookkeeping) is not counted.
    endpoint->callback(&response, &request);
    response.release(&response);
    const Memory::CounterSnapshot before = Memory::ReadCounters();
    endpoint->callback(&response, &request);
    endpoint->callback(&response, &request);
    response.release(&response);
    const Memory::CounterSnapshot after = Memory::ReadCounters();
    EXPECT_EQ(after.LiveBlocks(), before.LiveBlocks());
}

TEST_F(DispatchTest, EveryAllocationFailureAnswersWithoutCrashOrLeak) {
    struct Row {
        const char* function;
        HostCall call;
    };
    const std::string json = R"({"a":[1,2,{"b":"c"}]})";
    HostCall search;
    search.path = "/search?verbose&name=n&filter.a.1=x&ids=%5B1%2C2%5D";
    HostCall item;
    item.path = "/items/a%20b/c?d=4";
    item.headers = {{"x-any", "1"}};
    item.arguments = {TestSupport::SignedArgument(nullptr, 7)};
    HostCall thing;
    thing.method = kPost;
    thing.path = "/things";
    thing.contentType = "application/json";
    thing.body = reinterpret_cast<const uint8_t*>(json.data());
    thing.bodyLength = static_cast<uint32_t>(json.size());
    HostCall raw;
    raw.path = "/rawpath?x=1";
    raw.headers = {{"h", "v"}};
    const Row kRows[] = {
        {"Search", search}, {"GetItem", item}, {"PutThing", thing}, {"RawPath", raw}};
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.function);
        const HostApiEndpoint* endpoint =
            TestSupport::FindEndpoint(api_.HostInterface(), row.function);
        ASSERT_NE(endpoint, nullptr);
        std::vector<HostHeader> headers;
        HostRequest request;
        TestSupport::FillRequest(row.call, headers, request);
        request.endpointData = endpoint->function.endpointData;
        const std::string outOfMemory =
            Format(RemotingMessages::kInternalFailure, row.function, "out of memory");
        const auto sweep = TestSupport::SweepAllocationFailures(
            [&](TestSupport::FailureScope& scope) {
                HostResponse response{};
                HostRequest sent = request;
                scope([&] { endpoint->callback(&response, &sent); });
                EXPECT_EQ(Read(response.release), &ReleaseResponse);
                return TestSupport::ReadAnswer(response);  // releases it too
            },
            [&](const HostAnswer& got, const HostAnswer& reference,
                const TestSupport::Refusal& refusal) {
                ASSERT_FALSE(reference.failed) << reference.error;
                if (!refusal.refused || got.status != kInternalErrorStatus) {
                    // No refusal, or one refused on a path that has a fallback: the function's
                    // own answer.
                    EXPECT_FALSE(got.failed) << got.error;
                    EXPECT_EQ(got.status, reference.status);
                    EXPECT_TRUE(TestSupport::Same(got.value, reference.value));
                    return;
                }
                // Otherwise the call answers with the internal error.
                EXPECT_TRUE(got.failed);
                EXPECT_TRUE(got.error == RemotingMessages::kOutOfMemory || got.error == outOfMemory)
                    << got.error;
            });
        // Every call allocates (its response at least, and its trees): the sweep reached them.
        EXPECT_GT(sweep.refusals, 5u);
    }
}

// ---- long paths on a small stack -----------------------------------------------------------

using TestSupport::RunOnSmallStack;

TEST_F(DispatchTest, BodyNestedDeeplyIsEchoedOnAOneMebibyteStack) {
    // The MessagePack reader takes any depth; the echo hands the value back to the host, so the
    // call converts it to host values, and the host's release frees them, all on a 1 MiB
    // stack.
    constexpr std::size_t kLevels = 200000;
    std::string body(kLevels, '\x91');  // fixarray of one, nested
    body.push_back('\x07');             // the innermost value: 7
    ASSERT_TRUE(RunOnSmallStack([&] {
        HostCall call;
        call.method = kPost;
        call.path = "/things";
        call.contentType = "application/x-msgpack";
        call.body = reinterpret_cast<const uint8_t*>(body.data());
        call.bodyLength = static_cast<uint32_t>(body.size());
        const HostAnswer answer = CallEndpoint(api_, "PutThing", call);
        ASSERT_FALSE(answer.failed) << answer.error;
        const BindingProperty* current = &answer.value.FindMember("body");
        for (std::size_t level = 0; level < kLevels; ++level) {
            ASSERT_EQ(current->Kind(), BindingPropertyKind::Collection) << level;
            ASSERT_EQ(current->Size(), 1u) << level;
            current = &current->ElementAt(0);
        }
        EXPECT_TRUE(TestSupport::Holds(*current, Json("7")));
    }));
}

TEST_F(DispatchTest, PathsUpToOneMebibyteOnAOneMebibyteStack) {
    ASSERT_TRUE(RunOnSmallStack([this] {
        for (const std::size_t length :
             {std::size_t{1} << 10, std::size_t{1} << 16, std::size_t{1} << 20}) {
            SCOPED_TRACE(length);
            const std::string body(length, 'v');
            // A template route capturing a long segment.
            HostAnswer answer = Get("GetItem", "/items/" + body + "/b");
            EXPECT_FALSE(answer.failed) << answer.error;
            EXPECT_EQ(answer.value.FindMember("a").Size(), length);
            // A long path that matches neither route.
            answer = Get("GetItem", "/items/" + body);
            EXPECT_EQ(answer.error, "Invalid function");
            answer = Get("Search", "/search" + body);
            EXPECT_EQ(answer.error, "Invalid function");
            // Long queries: one long value, many pieces, one deep key.
            answer = Get("Search", "/search?name=" + body);
            EXPECT_FALSE(answer.failed) << answer.error;
            EXPECT_EQ(answer.value.FindMember("name").Size(), length);
            answer = Get("Search", "/search?" + std::string(length, '&'));
            EXPECT_EQ(answer.error, "Unknown argument '' for 'Search'.");
            std::string dots = "/search?filter";
            while (dots.size() < length) {
                dots += ".a";
            }
            answer = Get("Search", dots + "=x");
            EXPECT_TRUE(answer.failed);
            std::string brackets = "/search?filter=";
            brackets.append(length, '[');
            answer = Get("Search", brackets);
            EXPECT_TRUE(answer.failed);
        }
    }));
}

}  // namespace
}  // namespace Brox
