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

#include "binding/property.h"
#include "core/abi/host_records.h"
#include "formats/json_reader.h"
#include "formats/message_pack_reader.h"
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
using Brox::FuzzSupport::Printable;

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
                for (const auto& [name, value] : map)
                    item.extras[name] =
                        value > -1e18 && value < 1e18 ? static_cast<int64_t>(value) : 0;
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
                                    if (kind == "memory")
                                        throw std::bad_alloc();
                                    if (kind == "logic")
                                        throw std::logic_error(kind);
                                    if (kind == "other")
                                        throw 7;
                                    return static_cast<int32_t>(kind.size());
                                },
                                {"/fail/{kind}", HttpMethod::Delete},
                                {{"kind", ArgumentLocation::Path}});
        built->RegisterResource("/example/v1/status/",
                                [level = 0]() mutable -> Brox::ResourceAnswer<Status> {
                                    if (++level % 2 == 0)
                                        return Brox::HttpResponse{404, "No status."};
                                    return Status{level, "up"};
                                });
        built->BuildHostApi();
        return built;
    }();
    return *api;
}

// ---- reading the input --------------------------------------------------------------------

class Input {
public:
    Input(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool Empty() const { return position_ >= size_; }
    uint8_t Byte() { return position_ < size_ ? data_[position_++] : 0; }
    uint32_t Word() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value = value << 8 | Byte();
        return value;
    }
    uint64_t Long() { return static_cast<uint64_t>(Word()) << 32 | Word(); }
    // A run of bytes: a length byte (0xFF: the rest of the input), then the bytes.
    std::string Text() {
        const std::size_t wanted = Byte();
        const std::size_t left = size_ - position_;
        const std::size_t length = wanted == 0xFF ? left : std::min<std::size_t>(wanted, left);
        std::string text(reinterpret_cast<const char*>(data_ + position_), length);
        position_ += length;
        return text;
    }

private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

const char* const kPathStarts[] = {
    "/items/", "/search/", "/echo",        "/scalars",      "/fail/", "/example/v1/status",
    "",        "/",        "EchoArgument", "/EchoArgument",
};
const char* const kNames[] = {
    "id", "filter", "verbose", "shade", "item", "mode", "words", "limit", "offset", "value",
    "x",  "u",      "s",       "b",     "text", "blob", "map",   "items", "kind",   "ID",
};
const char* const kContentTypes[] = {
    "application/json",
    "application/vnd.api+json",
    "application/x-yaml",
    "application/x-msgpack",
    "APPLICATION/JSON; charset=utf-8",
    "application/x-yaml; x=1",
    "text/plain",
    "",
};

// The request under construction and every block its records point into. Texts are
// NUL-terminated; a string value's length field is fuzzed apart from its text, within a block
// that holds both, since the reader of a string stops at its first NUL.
struct Request {
    std::vector<std::unique_ptr<char[]>> texts;
    std::vector<std::unique_ptr<Brox::HostValue[]>> valueArrays;
    std::vector<std::unique_ptr<Brox::HostValueMember[]>> memberArrays;
    std::vector<Brox::HostArgument> arguments;
    std::vector<Brox::HostHeader> headers;
    std::string body;
    Brox::HostRequest record{};

    const char* Keep(const std::string& text, std::size_t atLeast = 0) {
        const std::size_t size = std::max(text.size(), atLeast) + 1;
        texts.emplace_back(new char[size]());
        std::memcpy(texts.back().get(), text.data(), text.size());
        return texts.back().get();
    }
    const char* Name(Input& in) {
        const uint8_t choice = in.Byte();
        if (choice < 0xC0)
            return kNames[choice % std::size(kNames)];
        if (choice < 0xF0)
            return Keep(in.Text());
        return nullptr;
    }
};

void FillValue(Input& in, Request& request, Brox::HostValue& value, int depth, int& budget) {
    value = Brox::HostValue{};
    const uint8_t tag = in.Byte();
    // Mostly the eleven tags; now and then one outside them.
    value.tag = tag < 0xF0 ? tag % 11u : tag;
    switch (value.tag) {
        case BROX_HOST_VALUE_BOOL:
            value.payload.boolean = in.Byte();
            break;
        case BROX_HOST_VALUE_SIGNED:
        case BROX_HOST_VALUE_UNSIGNED:
        case BROX_HOST_VALUE_DOUBLE:
            value.payload.unsignedValue = in.Long();
            break;
        case BROX_HOST_VALUE_STRING:
        case BROX_HOST_VALUE_OWNED_STRING: {
            const std::string text = in.Text();
            const uint8_t claimed = in.Byte();
            value.payload.text.data = request.Keep(text, claimed);
            value.payload.text.length =
                claimed == 0xFF ? static_cast<uint32_t>(text.size()) : claimed;
            break;
        }
        case BROX_HOST_VALUE_BLOB:
        case BROX_HOST_VALUE_OWNED_BLOB: {
            const std::string bytes = in.Text();
            value.payload.blob.data = bytes.empty() && in.Byte() < 0x80
                                          ? nullptr
                                          : reinterpret_cast<const uint8_t*>(request.Keep(bytes));
            value.payload.blob.length = static_cast<uint32_t>(bytes.size());
            break;
        }
        case BROX_HOST_VALUE_COLLECTION:
        case BROX_HOST_VALUE_STRUCTURE: {
            const uint32_t count = depth > 6 || budget <= 0 ? 0 : in.Byte() % 5u;
            budget -= static_cast<int>(count);
            if (value.tag == BROX_HOST_VALUE_COLLECTION) {
                request.valueArrays.emplace_back(new Brox::HostValue[count + 1]());
                Brox::HostValue* items = request.valueArrays.back().get();
                for (uint32_t i = 0; i < count; ++i)
                    FillValue(in, request, items[i], depth + 1, budget);
                value.payload.collection.items = count == 0 && in.Byte() < 0x80 ? nullptr : items;
                value.payload.collection.count = count;
            } else {
                request.memberArrays.emplace_back(new Brox::HostValueMember[count + 1]());
                Brox::HostValueMember* members = request.memberArrays.back().get();
                for (uint32_t i = 0; i < count; ++i) {
                    const char* name = request.Name(in);
                    members[i].name = name != nullptr ? name : "";
                    members[i].nameOwned = in.Byte() & 1;
                    FillValue(in, request, members[i].value, depth + 1, budget);
                }
                value.payload.structure.members =
                    count == 0 && in.Byte() < 0x80 ? nullptr : members;
                value.payload.structure.count = count;
            }
            break;
        }
        default:
            // Empty and unknown tags: a payload of whatever the input says.
            value.payload.unsignedValue = in.Long();
            break;
    }
}

void BuildRequest(Input& in, Request& request) {
    Brox::HostRequest& record = request.record;
    const uint8_t method = in.Byte();
    record.method = method < 0xF0 ? method % 9u : in.Word();
    if (record.method == 8)
        record.methodName = request.Keep(in.Text());

    const uint8_t pathChoice = in.Byte();
    std::string path;
    if (pathChoice < 0xE0)
        path = kPathStarts[pathChoice % std::size(kPathStarts)];
    path += in.Text();
    if (in.Byte() & 1)
        path += "?" + in.Text();
    record.path = in.Byte() == 0xFF ? nullptr : request.Keep(path);

    const uint32_t headerCount = in.Byte() % 5u;
    for (uint32_t i = 0; i < headerCount; ++i) {
        const char* name = request.Name(in);
        const std::string value = in.Text();
        request.headers.push_back({name, (in.Byte() == 0xFF) ? nullptr : request.Keep(value)});
    }
    record.headers = request.headers.empty() ? nullptr : request.headers.data();
    record.headerCount = static_cast<uint32_t>(request.headers.size());

    const uint32_t argumentCount = in.Byte() % 5u;
    int budget = 64;
    request.arguments.resize(argumentCount);
    for (uint32_t i = 0; i < argumentCount; ++i) {
        request.arguments[i].name = request.Name(in);
        FillValue(in, request, request.arguments[i].value, 0, budget);
    }
    record.arguments = request.arguments.empty() ? nullptr : request.arguments.data();
    record.argumentCount = static_cast<uint32_t>(request.arguments.size());

    const uint8_t typeChoice = in.Byte();
    if (typeChoice < 0xE0)
        record.contentType = kContentTypes[typeChoice % std::size(kContentTypes)];
    else if (typeChoice < 0xF0)
        record.contentType = request.Keep(in.Text());
    record.callerContext = in.Byte();
    // The body: the rest of the input, in a block of exactly its size.
    const bool hasBody = in.Byte() < 0xC0;
    while (!in.Empty())
        request.body.push_back(static_cast<char>(in.Byte()));
    if (hasBody) {
        record.body = reinterpret_cast<const uint8_t*>(request.body.data());
        record.bodyLength = static_cast<uint32_t>(request.body.size());
    }
}

// ---- checking the response ----------------------------------------------------------------

bool IsOwnedForm(uint32_t tag) {
    return tag <= BROX_HOST_VALUE_DOUBLE || tag == BROX_HOST_VALUE_OWNED_STRING ||
           tag == BROX_HOST_VALUE_OWNED_BLOB || tag == BROX_HOST_VALUE_COLLECTION ||
           tag == BROX_HOST_VALUE_STRUCTURE;
}

// The first fault of a value the plugin wrote; empty when it is well formed.
std::string CheckValue(const Brox::HostValue& value, const std::string& path) {
    const uint32_t tag = value.tag;
    if (!IsOwnedForm(tag))
        return path + ": tag " + std::to_string(tag);
    switch (tag) {
        case BROX_HOST_VALUE_OWNED_STRING: {
            const char* data = value.payload.text.data;
            const uint32_t length = value.payload.text.length;
            if (data == nullptr)
                return path + ": a string without text";
            if (data[length] != '\0' || std::strlen(data) != length)
                return path + ": a string whose length is not its text's";
            return {};
        }
        case BROX_HOST_VALUE_OWNED_BLOB:
            if (value.payload.blob.length != 0 && value.payload.blob.data == nullptr)
                return path + ": a blob without bytes";
            return {};
        case BROX_HOST_VALUE_COLLECTION: {
            const auto& collection = value.payload.collection;
            if (collection.count != 0 && collection.items == nullptr)
                return path + ": a collection without items";
            for (uint32_t i = 0; i < collection.count; ++i) {
                std::string fault =
                    CheckValue(collection.items[i], path + "[" + std::to_string(i) + "]");
                if (!fault.empty())
                    return fault;
            }
            return {};
        }
        case BROX_HOST_VALUE_STRUCTURE: {
            const auto& structure = value.payload.structure;
            if (structure.count != 0 && structure.members == nullptr)
                return path + ": a structure without members";
            for (uint32_t i = 0; i < structure.count; ++i) {
                const Brox::HostValueMember& member = structure.members[i];
                if (member.name == nullptr)
                    return path + ": a member without a name";
                if (member.nameOwned > 1)
                    return path + ": nameOwned " + std::to_string(member.nameOwned);
                std::string fault = CheckValue(member.value, path + "." + member.name);
                if (!fault.empty())
                    return fault;
            }
            return {};
        }
        default:
            return {};
    }
}

// Whether two dynamic values hold the same: equal kinds (an enum compares by number), equal
// scalars, equal entries in order. Floats compare by bits, so NaN equals itself.
bool Same(const BindingProperty& a, const BindingProperty& b) {
    if (a.Kind() != b.Kind() || a.Size() != b.Size())
        return false;
    switch (a.Kind()) {
        case BindingPropertyKind::Empty:
            return true;
        case BindingPropertyKind::Bool:
            return a.GetBool() == b.GetBool();
        case BindingPropertyKind::Signed:
            return a.GetSigned() == b.GetSigned();
        case BindingPropertyKind::Unsigned:
            return a.GetUnsigned() == b.GetUnsigned();
        case BindingPropertyKind::Float: {
            const double x = a.GetFloat();
            const double y = b.GetFloat();
            return std::memcmp(&x, &y, sizeof x) == 0;
        }
        case BindingPropertyKind::String:
            return a.GetStringView() == b.GetStringView();
        case BindingPropertyKind::Blob:
            return a.GetBlob() == b.GetBlob();
        case BindingPropertyKind::Enum:
            return a.GetEnum().number == b.GetEnum().number;
        case BindingPropertyKind::Collection:
            for (std::size_t i = 0; i < a.Size(); ++i) {
                if (!Same(a.ElementAt(i), b.ElementAt(i)))
                    return false;
            }
            return true;
        case BindingPropertyKind::Structure: {
            auto other = b.Members().begin();
            for (const auto& [name, value] : a.Members()) {
                if (name.View() != other->first.View() || !Same(value, other->second))
                    return false;
                ++other;
            }
            return true;
        }
        default:
            return false;
    }
}

// What the plugin should echo for the argument array's value: the host value read back.
bool ExpectedArgumentEcho(const Brox::HostRequest& record, BindingProperty& expected) {
    // EchoArgument has one parameter; a named argument must be "value", a positional one the
    // first, and exactly one of them may be given for the echo to be an answer.
    if (record.argumentCount != 1)
        return false;
    const Brox::HostArgument& argument = record.arguments[0];
    if (argument.name != nullptr && std::string_view(argument.name) != "value")
        return false;
    Brox::BindingResult result;
    return Brox::FromHostValue(result, expected, argument.value, "value") && result.Succeeded();
}

void CheckResponse(Brox::HostResponse& response, const Request& request,
                   const std::string& endpointName, const std::string& where) {
    BROX_FUZZ_CHECK(response.release != nullptr, where + "no release function");
    BROX_FUZZ_CHECK(response.errorOwned <= 1,
                    where + "errorOwned " + std::to_string(response.errorOwned));
    if (response.headerCount != 0) {
        BROX_FUZZ_CHECK(response.headers != nullptr, where + "headers counted but absent");
        for (uint32_t i = 0; i < response.headerCount; ++i) {
            BROX_FUZZ_CHECK(
                response.headers[i].name != nullptr && response.headers[i].value != nullptr,
                where + "a header without a text");
        }
    }
    if (response.error != nullptr) {
        const std::string error = response.error;
        BROX_FUZZ_CHECK(!error.empty(), where + "an empty error text");
        BROX_FUZZ_CHECK(response.value.tag == BROX_HOST_VALUE_EMPTY,
                        where + "an error \"" + Printable(error) + "\" with a value of tag " +
                            std::to_string(response.value.tag));
        BROX_FUZZ_CHECK(response.stream == nullptr, where + "an error with a streamed body");
        return;
    }
    BROX_FUZZ_CHECK(response.contentType != nullptr, where + "no content type");
    const std::string fault = CheckValue(response.value, "$");
    BROX_FUZZ_CHECK(fault.empty(), where + "the response value: " + fault);
    BindingProperty answer;
    Brox::HostResponse scratch{};
    BROX_FUZZ_CHECK(Brox::FromHostValue(&scratch, answer, response.value, "$"),
                    where + "the response value does not read back");

    if (response.stream != nullptr) {
        BROX_FUZZ_CHECK(response.streamRead != nullptr && response.streamRelease != nullptr,
                        where + "a stream without its functions");
        uint64_t total = 0;
        bool more = true;
        for (int reads = 0; more; ++reads) {
            BROX_FUZZ_CHECK(reads < 100000, where + "a stream that does not end");
            char buffer[4096];
            uint32_t length = sizeof buffer;
            BROX_FUZZ_CHECK(response.streamRead(response.stream, buffer, &length, &more),
                            where + "a stream read failed");
            BROX_FUZZ_CHECK(length <= sizeof buffer, where + "a stream read past its buffer");
            total += length;
        }
        BROX_FUZZ_CHECK(total == response.streamLength,
                        where + "a stream of " + std::to_string(total) + " bytes, announced " +
                            std::to_string(response.streamLength));
        response.streamRelease(response.stream);
        response.stream = nullptr;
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
    if (host.endpointCount == 0 || size == 0)
        return 0;
    const Brox::FuzzSupport::ExactCopy copy(data, size);
    Input in(reinterpret_cast<const uint8_t*>(copy.data()), copy.size());
    const Brox::HostApiEndpoint& endpoint = host.endpoints[in.Byte() % host.endpointCount];
    const std::string endpointName = endpoint.function.name;
    Request request;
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
        if (response.release != nullptr)
            response.release(&response);
    });
    return 0;
}
