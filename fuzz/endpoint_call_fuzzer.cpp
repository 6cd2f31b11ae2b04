// Fuzz target of whole endpoint calls: a request record as the host fills it (method, path with
// query, headers, an argument array of host values of every tag, a content type and a body)
// sent through the endpoint callback of an API object's host description
// (remoting/binding_api.h), for a test API whose parameters sit in every location.
//
// Oracle, for every call:
//   - Nothing escapes the callback (an exception would end the process).
//   - The response is filled: a release function; an error response has a non-empty text and
//     no value (its status is the function's, 0 unless it set one); every other response has a
//     content type ("" when none) and holds a well-formed value of the owned forms only (tags 0-4,
//     6, 8, 9, 10; texts NUL-terminated at their length; arrays present when counted) that converts
//     back, and its headers are complete texts. A streamed body reads to its end within its length.
//   - The functions that echo what they were given answer it: the echo of an argument gives
//     back the argument's value, the echo of a body gives back what the reader of its content
//     type makes of the same bytes.
//   - The release function frees everything: the counting allocator's live bytes and the page
//     source's pages are back where they were before the call.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "binding/binding_result.h"
#include "binding/property.h"
#include "core/abi/host_records.h"
#include "formats/json_reader.h"
#include "formats/message_pack_reader.h"
#include "fuzz/internal/endpoint_call_support.h"
#include "fuzz/internal/fuzz_support.h"
#include "remoting/binding_api.h"
#include "remoting/host_response.h"
#include "remoting/host_value_conversion.h"
#include "remoting/http_response.h"

#if __has_include("formats/yaml_reader.h")
#include "formats/yaml_reader.h"
#define BROX_FUZZ_HAVE_YAML 1
#endif

namespace {

using Brox::BindingProperty;
using Brox::BindingPropertyKind;
using Brox::FuzzSupport::BuildRequest;
using Brox::FuzzSupport::Input;
using Brox::FuzzSupport::Printable;
using Brox::FuzzSupport::Request;
using Brox::FuzzSupport::Same;

enum class Shade : int32_t { Light = 1, Dark = 2 };

struct Item {
    int32_t id = 0;
    std::string name;
    std::vector<int32_t> sizes;
    Shade shade = Shade::Light;
    double weight = 0;
    Brox::BindingBlob data;
    std::unordered_map<std::string, int64_t> extras;
};

struct Status {
    int32_t level = 0;
    std::string text;
};

// ---- the test API -------------------------------------------------------------------------

// The API object, built once per process.
Brox::BindingApi& Api() {
    static Brox::BindingApi* api = [] {
        using Brox::ArgumentLocation;
        using Brox::HttpMethod;
        auto* built = new Brox::BindingApi();
        built->RegisterEnum<Shade>("Shade")
            .AddValue("Light", Shade::Light)
            .AddValue("Dark", Shade::Dark);
        built->RegisterStruct<Item>("Item")
            .AddField(&Item::id, "id")
            .AddField(&Item::name, "name")
            .AddField(&Item::sizes, "sizes")
            .AddField(&Item::shade, "shade")
            .AddField(&Item::weight, "weight")
            .AddField(&Item::data, "data")
            .AddField(&Item::extras, "extras");
        built->RegisterStruct<Status>("Status")
            .AddField(&Status::level, "level")
            .AddField(&Status::text, "text");

        built->RegisterFunction(
            "GetItem",
            [](uint32_t id, const std::string& filter, bool verbose, Shade shade) {
                Item item;
                item.id = static_cast<int32_t>(id);
                item.name = verbose ? filter + filter : filter;
                item.shade = shade;
                return item;
            },
            {"/items/{id}", HttpMethod::Get},
            {{"id", ArgumentLocation::Path},
             {"filter", ArgumentLocation::Query, true},
             {"verbose", ArgumentLocation::Header, true},
             {"shade", ArgumentLocation::Any, true}});
        built->RegisterFunction("PutItem",
                                [](int64_t id, Item item, const std::string& mode) {
                                    item.id = static_cast<int32_t>(id);
                                    item.name += mode;
                                    return item;
                                },
                                {"/items/{id}", HttpMethod::Put},
                                {{"id", ArgumentLocation::Path},
                                 {"item", ArgumentLocation::Body},
                                 {"mode", ArgumentLocation::Query, true}});
        built->RegisterFunction("Search",
                                [](std::vector<std::string> words, int32_t limit, int8_t offset) {
                                    std::vector<Item> found;
                                    for (std::size_t i = 0; i < words.size() && i < 64; ++i) {
                                        Item item;
                                        item.id = limit + offset;
                                        item.name = std::move(words[i]);
                                        found.push_back(std::move(item));
                                    }
                                    return found;
                                },
                                {"/search/{offset}", HttpMethod::Post},
                                {{"words", ArgumentLocation::Body},
                                 {"limit", ArgumentLocation::Query, true},
                                 {"offset", ArgumentLocation::Path}});
        built->RegisterFunction("EchoBody", [](BindingProperty value) { return value; },
                                {"/echo", HttpMethod::Post}, {{"value", ArgumentLocation::Body}});
        // Routed by name; takes what the argument array brings.
        built->RegisterFunction("EchoArgument", [](BindingProperty value) { return value; }, {},
                                {{"value", static_cast<ArgumentLocation>(3)}});
        built->RegisterFunction(
            "Scalars",
            [](double x, uint64_t u, int16_t s, bool b, const std::string& text,
               Brox::BindingBlob blob, std::map<std::string, double> map, std::vector<Item> items) {
                Item item;
                item.weight = x + static_cast<double>(u) + s;
                item.name = b ? text : std::string();
                item.data = std::move(blob);
                for (const auto& [name, value] : map) {
                    item.extras[name] =
                        value > -1e18 && value < 1e18 ? static_cast<int64_t>(value) : 0;
                }
                item.sizes.push_back(static_cast<int32_t>(items.size()));
                return item;
            },
            {"/scalars", HttpMethod::None},
            {{"x", ArgumentLocation::Any, true},
             {"u", ArgumentLocation::Any, true},
             {"s", ArgumentLocation::Header, true},
             {"b", ArgumentLocation::Query, true},
             {"text", ArgumentLocation::Any, true},
             {"blob", static_cast<ArgumentLocation>(3), true},
             {"map", static_cast<ArgumentLocation>(3), true},
             {"items", ArgumentLocation::Body, true}});
        built->RegisterFunction("Fail",
                                [](const std::string& kind) -> int32_t {
                                    if (kind == "memory") {
                                        throw std::bad_alloc();
                                    }
                                    if (kind == "logic") {
                                        throw std::logic_error(kind);
                                    }
                                    if (kind == "other") {
                                        throw 7;
                                    }
                                    return static_cast<int32_t>(kind.size());
                                },
                                {"/fail/{kind}", HttpMethod::Delete},
                                {{"kind", ArgumentLocation::Path}});
        built->RegisterResource("/example/v1/status/",
                                [level = 0]() mutable -> Brox::ResourceAnswer<Status> {
                                    if (++level % 2 == 0) {
                                        return Brox::HttpResponse{404, "No status."};
                                    }
                                    return Status{level, "up"};
                                });
        built->BuildHostApi();
        return built;
    }();
    return *api;
}

// The beginnings of paths and the names the fuzzer picks from.
const char* const kPathStarts[] = {
    "/items/", "/search/", "/echo",        "/scalars",      "/fail/", "/example/v1/status",
    "",        "/",        "EchoArgument", "/EchoArgument",
};
const char* const kNames[] = {
    "id", "filter", "verbose", "shade", "item", "mode", "words", "limit", "offset", "value",
    "x",  "u",      "s",       "b",     "text", "blob", "map",   "items", "kind",   "ID",
};

// What the plugin should echo for the argument array's value: the host value read back.
bool ExpectedArgumentEcho(const Brox::HostRequest& record, BindingProperty& expected) {
    // EchoArgument has one parameter; a named argument must be "value", a positional one the
    // first, and exactly one of them may be given for the echo to be an answer.
    if (record.argumentCount != 1) {
        return false;
    }
    const Brox::HostArgument& argument = record.arguments[0];
    if (argument.name != nullptr && std::string_view(argument.name) != "value") {
        return false;
    }
    Brox::BindingResult result;
    return Brox::FromHostValue(result, expected, argument.value, "value") && result.Succeeded();
}

void CheckResponse(Brox::HostResponse& response, const Request& request,
                   const std::string& endpointName, const std::string& where) {
    BindingProperty answer;
    if (!Brox::FuzzSupport::CheckWellFormed(response, answer, where)) {
        return;
    }

    // The echoes.
    const Brox::HostRequest& record = request.record;
    if (endpointName == "EchoArgument") {
        BindingProperty expected;
        if (ExpectedArgumentEcho(record, expected)) {
            BROX_FUZZ_CHECK(Same(answer, expected),
                            where + "the echo of an argument is not the argument");
        }
    }
    if (endpointName == "EchoBody" && record.body != nullptr && record.contentType != nullptr) {
        const std::string_view type = record.contentType;
        const auto* bytes = reinterpret_cast<const char*>(record.body);
        Brox::BindingResult expected;
        bool known = true;
        if (type == "application/json" || type == "application/vnd.api+json") {
            expected = Brox::PropertyFromJson(bytes, record.bodyLength);
        } else if (type == "application/x-msgpack") {
            std::size_t consumed = 0;
            expected = Brox::PropertyFromMessagePack(record.body, record.bodyLength, &consumed);
            known = consumed == record.bodyLength;
#ifdef BROX_FUZZ_HAVE_YAML
        } else if (type == "application/x-yaml") {
            expected = Brox::PropertyFromYaml(bytes, record.bodyLength);
#endif
        } else {
            known = false;
        }
        if (known && expected.Succeeded()) {
            BROX_FUZZ_CHECK(Same(answer, expected),
                            where + "the echo of a body is not what its reader makes of it");
        }
    }
}

// BROX_FUZZ_TRACE=1 prints each call's outcome (for checking what a seed reaches).
bool Trace() {
    static const bool trace = std::getenv("BROX_FUZZ_TRACE") != nullptr;
    return trace;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Brox::BindingApi& api = Api();
    const Brox::HostApiInterface& host = api.HostInterface();
    if (host.endpointCount == 0 || size == 0) {
        return 0;
    }
    const Brox::TestSupport::ExactCopy copy(data, size);
    Input in(reinterpret_cast<const uint8_t*>(copy.data()), copy.size());
    const Brox::HostApiEndpoint& endpoint = host.endpoints[in.Byte() % host.endpointCount];
    const std::string endpointName = endpoint.function.name;
    Request request;
    request.tables = {kPathStarts, kNames};
    BuildRequest(in, request);
    request.record.endpointData = endpoint.function.endpointData;
    const std::string where =
        endpointName + " " + Printable(request.record.path ? request.record.path : "(null)") + ": ";
    Brox::FuzzSupport::CheckLeavesNothing([&] {
        Brox::HostResponse response{};
        Brox::HostRequest record = request.record;
        endpoint.callback(&response, &record);
        if (Trace()) {
            std::fprintf(stderr, "%sstatus %u, %s\n", where.c_str(), response.statusCode,
                         response.error ? Printable(response.error).c_str() : "a value");
        }
        CheckResponse(response, request, endpointName, where);
        if (response.release != nullptr) {
            response.release(&response);
        }
    });
    return 0;
}
