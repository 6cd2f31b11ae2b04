#include "remoting/binding_api.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/memory/counting_allocator.h"
#include "testing/host_call.h"
#include "testing/read_field.h"

namespace Brox {
namespace {

using TestSupport::Read;  // a packed host record's field by value

using TestSupport::CallEndpoint;
using TestSupport::FindEndpoint;
using TestSupport::HostAnswer;
using TestSupport::HostCall;

// The names sort in the reverse order of the numbers (Blue 3, Green 2, Red 1) and of the
// registration, so a description in name order cannot be mistaken for either. The 16-bit base
// shows up as a native size of 2.
enum class Color : int16_t { Red = 1, Green = 2, Blue = 3 };

struct Part {
    int32_t id = 0;
};

// Gives the description one field each of a number, a text, an enumeration, a vector of structures
// and a float. The tests reach fields by index, with parts at 3 and weight at 4, so a new field
// belongs at the end and changes the expected count of 5.
struct Widget {
    int32_t count = 0;
    std::string label;
    Color color = Color::Red;
    std::vector<Part> parts;
    float weight = 0;
};

struct Status {
    int32_t level = 0;
    std::string text;
    float ratio = 0;
};

class BindingApiTest : public ::testing::Test {
protected:
    // Runs before each test on a fresh fixture object, so what one test registers or removes does
    // not reach the next.
    void SetUp() override {
        api_.RegisterEnum<Color>("Color")
            .AddValue("Red", Color::Red, "warm")
            .AddValue("Green", Color::Green)
            .AddValue("Blue", Color::Blue)
            .SetDescription("A colour.")
            .AddTags({"Plugins", "Plugin ovq-be-test"});
        api_.RegisterStruct<Part>("Part").AddField(&Part::id, "id");
        // The bits of 0x300 lie above the one byte a host field record has for flags, so the count
        // field shows that they are dropped. The weight field is a float in memory but is given
        // Double as a second type, which lets the test tell which of the two the host sees.
        api_.RegisterStruct<Widget>("Widget")
            .AddField(&Widget::count, "count", "How many", OmitIfDefault | Required | 0x300)
            .AddField(&Widget::label, "label")
            .AddField(&Widget::color, "color")
            .AddField(&Widget::parts, "parts")
            .AddField(&Widget::weight, "weight", "", 0,
                      {BindingTypeKind::Double, BindingTypeKind::None, nullptr})
            .SetDescription("A widget.");
        api_.RegisterStruct<Status>("Status")
            .AddField(&Status::level, "level")
            .AddField(&Status::text, "text")
            .AddField(&Status::ratio, "ratio");
        // Lands after the built-in OnCallback, which is why the tests find it at index 1 of the
        // event records.
        api_.RegisterEvent<Widget>("OnWidget").SetDescription("A widget changed.").AddTag("t1");
    }

    // Has to outlive the host descriptions taken from it: a HostApiInterface is a plain copy whose
    // pointers lead to records held elsewhere.
    BindingApi api_;
};

// Walks a linked array from its first record; checks the links agree with contiguity and that
// the last link is null; returns the number of records.
template <typename Record, typename Next>
std::size_t CheckLinks(const Record* first, std::size_t count, Next next) {
    std::size_t seen = 0;
    for (const Record* record = first; record; record = next(record)) {
        if (seen < count) {
            EXPECT_EQ(record, first + seen) << "record " << seen << " is not contiguous";
        }
        ++seen;
        if (seen > count) {
            break;
        }
    }
    EXPECT_EQ(seen, count);
    if (count > 0) {
        EXPECT_EQ(next(first + count - 1), nullptr);
    }
    return seen;
}

TEST_F(BindingApiTest, DescribesTypesEventsAndEndpointsAsLinkedArrays) {
    api_.RegisterFunction("MakeWidget",
                          [](int32_t count, std::vector<Part> parts, Color color) {
                              Widget w;
                              w.count = count;
                              w.parts = std::move(parts);
                              w.color = color;
                              return w;
                          },
                          {"/widgets/{count}", HttpMethod::Post},
                          {{"count", ArgumentLocation::Path, false, "How many"},
                           {"parts", ArgumentLocation::Body, true},
                           {"color", ArgumentLocation::Query, true}});
    const HostApiInterface host = api_.BuildHostApi();
    EXPECT_EQ(std::memcmp(&host, &api_.HostInterface(), sizeof host), 0);

    // Types: one record per registered type, the built-ins included.
    const BindingTypeSnapshot types = api_.SnapshotTypes();
    ASSERT_EQ(Read(host.typeCount), types.size());
    CheckLinks(host.types, host.typeCount, [](const HostApiType* t) { return t->next; });
    const HostApiType* widget = nullptr;
    const HostApiType* color = nullptr;
    for (uint32_t i = 0; i < host.typeCount; ++i) {
        EXPECT_STREQ(host.types[i].name, types[i].descriptor->name.c_str());
        if (std::string(host.types[i].name) == "Widget") {
            widget = &host.types[i];
        }
        if (std::string(host.types[i].name) == "Color") {
            color = &host.types[i];
        }
    }
    ASSERT_NE(widget, nullptr);
    ASSERT_NE(color, nullptr);

    EXPECT_EQ(Read(widget->nativeSize), sizeof(Widget));
    EXPECT_STREQ(widget->description, "A widget.");
    EXPECT_STREQ(widget->nameSpace, "");
    EXPECT_EQ(Read(widget->tagCount), 0u);
    EXPECT_EQ(Read(widget->enumValues), nullptr);
    ASSERT_EQ(Read(widget->count), 5u);
    CheckLinks(widget->fields, widget->count, [](const HostApiField* f) { return f->next; });
    struct FieldRow {
        const char* name;
        uint32_t offset;
        uint32_t kind;
        uint32_t elementKind;
        const char* typeName;
        uint8_t flags;
        const char* description;
    };
    const FieldRow kFields[] = {
        {"count", offsetof(Widget, count), 6, 0, "", 0x03, "How many"},  // low byte of 0x303
        {"label", offsetof(Widget, label), 12, 0, "", 0, ""},
        {"color", offsetof(Widget, color), 16, 0, "Color", 0, ""},
        {"parts", offsetof(Widget, parts), 15, 17, "Part", 0, ""},
        {"weight", offsetof(Widget, weight), 11, 0, "", 0, ""},  // the second type is shown
    };
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(kFields[i].name);
        const HostApiField& field = widget->fields[i];
        EXPECT_STREQ(field.name, kFields[i].name);
        EXPECT_EQ(Read(field.offset), kFields[i].offset);
        EXPECT_EQ(Read(field.kind), kFields[i].kind);
        EXPECT_EQ(Read(field.elementKind), kFields[i].elementKind);
        EXPECT_STREQ(field.typeName, kFields[i].typeName);
        EXPECT_EQ(Read(field.flags), kFields[i].flags);
        EXPECT_STREQ(field.description, kFields[i].description);
    }

    // An enumeration: no fields, its values in name order.
    EXPECT_EQ(Read(color->fields), nullptr);
    EXPECT_EQ(Read(color->nativeSize), 2u);
    ASSERT_EQ(Read(color->count), 3u);
    ASSERT_EQ(Read(color->tagCount), 2u);
    EXPECT_STREQ(color->tags[0], "Plugins");
    EXPECT_STREQ(color->tags[1], "Plugin ovq-be-test");
    CheckLinks(color->enumValues, color->count, [](const HostApiEnumValue* v) { return v->next; });
    EXPECT_STREQ(color->enumValues[0].name, "Blue");
    EXPECT_EQ(Read(color->enumValues[0].number), 3);
    EXPECT_STREQ(color->enumValues[1].name, "Green");
    EXPECT_STREQ(color->enumValues[2].name, "Red");
    EXPECT_STREQ(color->enumValues[2].description, "warm");
    EXPECT_EQ(Read(color->enumValues[2].number), 1);

    // Events: the built-in one and ours.
    ASSERT_EQ(Read(host.eventCount), 2u);
    CheckLinks(host.events, host.eventCount, [](const HostApiEvent* e) { return e->next; });
    const HostApiEvent& event = host.events[1];
    EXPECT_STREQ(event.name, "OnWidget");
    EXPECT_STREQ(event.payloadTypeName, "Widget");
    EXPECT_STREQ(event.description, "A widget changed.");
    ASSERT_EQ(Read(event.tagCount), 1u);
    EXPECT_STREQ(event.tags[0], "t1");
    EXPECT_STREQ(host.events[0].name, "OnCallback");
    EXPECT_STREQ(host.events[0].payloadTypeName, "BindingCallbackEvent");

    // The endpoint.
    ASSERT_EQ(Read(host.endpointCount), 1u);
    const HostApiEndpoint& endpoint = host.endpoints[0];
    EXPECT_EQ(Read(endpoint.function.next), nullptr);
    EXPECT_EQ(Read(endpoint.function.zero), 0u);
    EXPECT_NE(Read(endpoint.function.endpointData), nullptr);
    EXPECT_STREQ(endpoint.function.name, "MakeWidget");
    EXPECT_STREQ(endpoint.function.nameSpace, "");
    EXPECT_EQ(Read(endpoint.function.returnKind), 17u);
    EXPECT_EQ(Read(endpoint.function.returnElementKind), 0u);
    EXPECT_STREQ(endpoint.function.returnTypeName, "Widget");
    EXPECT_STREQ(endpoint.function.description, "");
    EXPECT_STREQ(endpoint.function.help, "");
    EXPECT_EQ(Read(endpoint.function.threadSafe), 0);
    EXPECT_STREQ(endpoint.function.asyncTypeName, "");
    EXPECT_EQ(Read(endpoint.function.tagCount), 0u);
    ASSERT_EQ(Read(endpoint.function.parameterCount), 3u);
    const HostApiParameter* parameters = endpoint.function.parameters;
    CheckLinks(parameters, 3, [](const HostApiParameter* p) { return p->next; });
    EXPECT_STREQ(parameters[0].name, "count");
    EXPECT_STREQ(parameters[0].description, "How many");
    EXPECT_EQ(Read(parameters[0].kind), 6u);
    EXPECT_EQ(Read(parameters[0].optional), 0);
    EXPECT_STREQ(parameters[1].name, "parts");
    EXPECT_EQ(Read(parameters[1].kind), 15u);
    EXPECT_EQ(Read(parameters[1].elementKind), 17u);
    EXPECT_STREQ(parameters[1].typeName, "Part");
    EXPECT_EQ(Read(parameters[1].optional), 1);
    EXPECT_EQ(Read(parameters[2].kind), 16u);
    EXPECT_STREQ(parameters[2].typeName, "Color");

    EXPECT_EQ(Read(endpoint.callback), &BindingApi::EndpointCallback);
    CheckLinks(endpoint.locations, 3, [](const HostApiLocation* l) { return l->next; });
    EXPECT_EQ(Read(endpoint.locations[0].location), 2u);
    EXPECT_EQ(Read(endpoint.locations[1].location), 5u);
    EXPECT_EQ(Read(endpoint.locations[2].location), 1u);
    EXPECT_STREQ(endpoint.pathTemplate, "/widgets/{count}");
    EXPECT_EQ(Read(endpoint.method), 6u);
    EXPECT_EQ(Read(endpoint.flags), 0);
    EXPECT_EQ(Read(endpoint.stringLists), nullptr);
    EXPECT_EQ(Read(endpoint.stringListCount), 0u);
    EXPECT_STREQ(endpoint.methodName, "");

    // The endpoint answers: path parameter, body and query bound and converted.
    const std::string body = R"([{"id":7},{"id":8}])";
    HostCall call;
    call.method = 6;
    call.path = "/widgets/3?color=Blue";
    call.contentType = "application/json";
    call.body = reinterpret_cast<const uint8_t*>(body.data());
    call.bodyLength = static_cast<uint32_t>(body.size());
    const HostAnswer answer = CallEndpoint(api_, "MakeWidget", call);
    ASSERT_FALSE(answer.failed) << answer.error;
    EXPECT_TRUE(TestSupport::Holds(
        answer.value,
        TestSupport::Json(R"({"count":3,"color":"Blue","parts":[{"id":7},{"id":8}],"label":""})")));
}

TEST_F(BindingApiTest, TwoBindingsOfOneNameGiveOneEndpointForTheLater) {
    // Descriptions that the registry does not hold: the bindings have no function record.
    BindingFunctionDescriptor first;
    first.name = "Twin";
    BindingFunctionDescriptor second;
    second.name = "Twin";
    second.parameters.resize(2);
    FunctionBinding* a = api_.CreateBinding(&first);
    a->pathTemplate = "/first";
    FunctionBinding* b = api_.CreateBinding(&second);
    b->pathTemplate = "/second";
    b->method = HttpMethod::Other;
    b->methodName = "SYNC";
    b->flags = 0x5A;
    b->locations = {ArgumentLocation::Header, static_cast<ArgumentLocation>(3),
                    static_cast<ArgumentLocation>(9)};
    b->stringLists = {{"x", "y"}, {}, {"z"}};
    EXPECT_EQ(api_.FindBinding(&first), a);
    EXPECT_EQ(api_.FindBinding(&second), b);
    EXPECT_EQ(api_.SnapshotBindings().size(), 2u);

    const HostApiInterface host = api_.BuildHostApi();
    ASSERT_EQ(Read(host.endpointCount), 1u);
    const HostApiEndpoint& endpoint = host.endpoints[0];
    EXPECT_STREQ(endpoint.pathTemplate, "/second");
    EXPECT_EQ(Read(endpoint.method), 8u);
    EXPECT_STREQ(endpoint.methodName, "SYNC");
    EXPECT_EQ(Read(endpoint.flags), 0x5A);
    EXPECT_EQ(Read(endpoint.locations[0].location), 4u);
    EXPECT_EQ(Read(endpoint.locations[1].location), 3u);  // the argument array only
    EXPECT_EQ(Read(endpoint.locations[2].location), 0u);  // outside 1 to 5
    CheckLinks(endpoint.locations, 3, [](const HostApiLocation* l) { return l->next; });
    ASSERT_EQ(Read(endpoint.stringListCount), 3u);
    CheckLinks(endpoint.stringLists, 3, [](const HostApiStringList* l) { return l->next; });
    ASSERT_EQ(Read(endpoint.stringLists[0].count), 2u);
    EXPECT_STREQ(endpoint.stringLists[0].items[1], "y");
    EXPECT_EQ(Read(endpoint.stringLists[1].count), 0u);
    EXPECT_STREQ(endpoint.stringLists[2].items[0], "z");

    // No function record of that name: the function part is zero except link and data.
    HostApiFunction expected{};
    expected.endpointData = endpoint.function.endpointData;
    EXPECT_NE(Read(expected.endpointData), nullptr);
    EXPECT_EQ(std::memcmp(&endpoint.function, &expected, sizeof expected), 0);
    EXPECT_EQ(Read(endpoint.callback), &BindingApi::EndpointCallback);

    // Calling it answers "Invalid function": no registered function stands behind it.
    HostRequest request{};
    request.method = 8;
    request.methodName = "SYNC";
    request.path = "/second";
    request.endpointData = endpoint.function.endpointData;
    HostResponse response{};
    endpoint.callback(&response, &request);
    const HostAnswer answer = TestSupport::ReadAnswer(response);
    EXPECT_EQ(answer.error, "Invalid function");
    EXPECT_EQ(answer.status, 404u);
}

TEST_F(BindingApiTest, RegistryWithoutEventsGivesNoEventRecords) {
    // Removes the built-in event too, since the array is to be empty. An empty array is described
    // by a null pointer and a count of 0.
    api_.UnregisterEvent("OnWidget");
    api_.UnregisterEvent("OnCallback");
    const HostApiInterface host = api_.BuildHostApi();
    EXPECT_EQ(Read(host.eventCount), 0u);
    EXPECT_EQ(Read(host.events), nullptr);
    EXPECT_EQ(Read(host.endpointCount), 0u);
    EXPECT_GT(Read(host.typeCount), 0u);  // the built-in types stay
}

// A host may go on calling with the endpointData of an earlier description, so a rebuild after
// further registrations must keep the pointer for an endpoint that already had one.
TEST_F(BindingApiTest, RebuildingKeepsEndpointDataAndAnswers) {
    api_.RegisterFunction("Ping", [] { return std::string("pong"); }, {"/ping"});
    const HostApiInterface first = api_.BuildHostApi();
    ASSERT_EQ(Read(first.endpointCount), 1u);
    // Taken before the second build, so the comparison does not depend on the first description's
    // records still standing.
    void* data = first.endpoints[0].function.endpointData;
    api_.RegisterFunction("Later", [] { return 1; }, {"/later"});
    const HostApiInterface second = api_.BuildHostApi();
    ASSERT_EQ(Read(second.endpointCount), 2u);
    // Found by name, because a new endpoint may change the position of an old one.
    const HostApiEndpoint* ping = FindEndpoint(second, "Ping");
    ASSERT_NE(ping, nullptr);
    EXPECT_EQ(Read(ping->function.endpointData), data);
    HostCall call;
    // The method is left at HostCall's default, which endpoints registered without a method
    // accept.
    call.path = "/ping";
    EXPECT_EQ(CallEndpoint(api_, "Ping", call).value.GetStringView(), "pong");
    call.path = "/later";
    EXPECT_EQ(CallEndpoint(api_, "Later", call).value.GetSigned(), 1);
}

// Registering a taken name changes nothing: the caller gets the existing descriptor with existed
// set, and the new callable, path and method are dropped.
TEST_F(BindingApiTest, FirstRegistrationOfANameStands) {
    const BindingFunctionRegistration first =
        api_.RegisterFunction("Same", [] { return 1; }, {"/one"});
    int calls = 0;
    const BindingFunctionRegistration second =
        api_.RegisterFunction("Same", [&calls] { return ++calls; }, {"/two", HttpMethod::Post});
    EXPECT_FALSE(first.existed);
    EXPECT_TRUE(second.existed);
    EXPECT_EQ(Read(first.descriptor), second.descriptor);
    EXPECT_EQ(api_.FindBinding(first.descriptor)->pathTemplate, "/one");
    api_.BuildHostApi();
    HostCall call;
    call.path = "/one";
    EXPECT_EQ(CallEndpoint(api_, "Same", call).value.GetSigned(), 1);
    // The second callable counts its runs, so a zero here shows that the answer 1 came from the
    // first one; the second would also have returned 1 on its first run.
    EXPECT_EQ(calls, 0);
}

TEST_F(BindingApiTest, EndpointsOfAResetRegistryAnswerInvalidFunction) {
    api_.RegisterFunction("Gone", [] { return 1; }, {"/gone"});
    const HostApiInterface host = api_.BuildHostApi();
    const HostApiEndpoint endpoint = host.endpoints[0];
    api_.RegisterBuiltins();  // unregisters every function, type and event
    EXPECT_EQ(api_.FindFunction("Gone"), nullptr);

    HostRequest request{};
    request.method = 2;
    request.path = "/gone";
    request.endpointData = endpoint.function.endpointData;
    HostResponse response{};
    endpoint.callback(&response, &request);
    const HostAnswer answer = TestSupport::ReadAnswer(response);
    EXPECT_EQ(answer.error, "Invalid function");
    // The description can be built again without reading the gone function's description.
    const HostApiInterface rebuilt = api_.BuildHostApi();
    ASSERT_EQ(Read(rebuilt.endpointCount), 1u);
    EXPECT_EQ(Read(rebuilt.endpoints[0].function.name), nullptr);
}

TEST_F(BindingApiTest, ResourcesAnswerTheirRecordOrAnHttpResponse) {
    bool available = false;
    const BindingFunctionRegistration resource =
        api_.RegisterResource("/gux-test/v1/status/",
                              [&available]() -> ResourceAnswer<Status> {
                                  if (!available) {
                                      return HttpResponse{404, "No status is currently available."};
                                  }
                                  return Status{2, "fine", 0.5f};
                              },
                              {"Plugins", "", "Plugin ovq-be-test"});
    ASSERT_FALSE(resource.existed);
    EXPECT_EQ(resource.descriptor->name, "GetGuxTestV1Status");
    EXPECT_EQ(resource.descriptor->tags,
              (std::vector<std::string>{"Plugins", "Plugin ovq-be-test"}));
    EXPECT_EQ(resource.descriptor->returnType.kind, BindingTypeKind::Struct);
    EXPECT_EQ(resource.descriptor->returnType.descriptor, api_.FindType("Status"));
    const FunctionBinding* binding = api_.FindBinding(resource.descriptor);
    ASSERT_NE(binding, nullptr);
    EXPECT_EQ(binding->pathTemplate, "/gux-test/v1/status");
    EXPECT_EQ(binding->method, HttpMethod::Get);
    api_.BuildHostApi();

    HostCall call;
    call.path = "/gux-test/v1/status";
    HostAnswer answer = CallEndpoint(api_, "GetGuxTestV1Status", call);
    EXPECT_TRUE(answer.failed);
    EXPECT_EQ(answer.error, "No status is currently available.");
    EXPECT_EQ(answer.status, 404u);

    available = true;
    answer = CallEndpoint(api_, "GetGuxTestV1Status", call);
    ASSERT_FALSE(answer.failed) << answer.error;
    EXPECT_EQ(answer.status, 0u);
    EXPECT_EQ(answer.value.Size(), 3u);
    EXPECT_TRUE(TestSupport::Holds(answer.value,
                                   TestSupport::Json(R"({"level":2,"text":"fine","ratio":0.5})")));

    call.method = 6;  // POST
    EXPECT_EQ(CallEndpoint(api_, "GetGuxTestV1Status", call).error, "Invalid function");
}

// The answer carries the text "Green", not the number 2, although the type's description lists
// both.
TEST_F(BindingApiTest, EnumResultsReachTheHostByName) {
    api_.RegisterFunction("Favourite", [] { return Color::Green; }, {"/favourite"});
    api_.BuildHostApi();
    HostCall call;
    call.path = "/favourite";
    const HostAnswer answer = CallEndpoint(api_, "Favourite", call);
    ASSERT_FALSE(answer.failed) << answer.error;
    EXPECT_EQ(answer.value.GetStringView(), "Green");
}

TEST(BindingApiLifetime, BuildAndDestroyFreeEverything) {
    const Memory::CounterSnapshot before = Memory::ReadCounters();
    {
        // The inner scope makes the destructor run before the counters are read again.
        BindingApi api;
        api.RegisterStruct<Status>("Status").AddField(&Status::level, "level");
        api.RegisterResource("/a/v1/b", [] { return Status{}; });
        api.RegisterFunction("F", [](int32_t, const std::string&) { return 1; }, {"/f/{x}"},
                             {{"x"}, {"y"}});
        api.BuildHostApi();
        // The second build replaces the first description, so records lost in the replacement
        // would show up in the counters as well as those lost at destruction.
        api.BuildHostApi();
    }
    const Memory::CounterSnapshot after = Memory::ReadCounters();
    EXPECT_EQ(after.LiveBlocks(), before.LiveBlocks());
    EXPECT_EQ(after.LiveBytes(), before.LiveBytes());
}

// ---- the records byte by byte, as the 32-bit host reads them -----------------------------

uint32_t Word(const void* record, std::size_t offset) {
    // Copied byte by byte because the records are packed: many offsets, such as 49 or 53, are not
    // multiples of four, and neither are all record addresses.
    uint32_t value;
    std::memcpy(&value, static_cast<const unsigned char*>(record) + offset, sizeof value);
    return value;
}
uint8_t Byte(const void* record, std::size_t offset) {
    return static_cast<const unsigned char*>(record)[offset];
}
uint32_t Address(const void* pointer) {
    // Keeps the low 32 bits, which is the whole address where pointers have four bytes; the test
    // that uses it skips other targets.
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}
const char* TextAt(const void* record, std::size_t offset) {
    return reinterpret_cast<const char*>(static_cast<uintptr_t>(Word(record, offset)));
}

TEST_F(BindingApiTest, RecordsByteByByteOnTheTarget) {
    if (sizeof(void*) != 4) {
        GTEST_SKIP() << "the host layout has 4-byte pointers";
    }
    const BindingFunctionRegistration two = api_.RegisterFunction(
        "Two", [](bool, const std::string&) { return Status{}; },
        {"/two/{b}", HttpMethod::Put, "", 7},
        {{"a", ArgumentLocation::Header, true, "flag"}, {"b", ArgumentLocation::Path}});
    two.descriptor->tags = {"Plugins", "Plugin ovq-be-test"};
    api_.FindBinding(two.descriptor)->stringLists = {{"x", "y"}, {"z"}};
    const HostApiInterface host = api_.BuildHostApi();
    const void* api = &host;
    EXPECT_EQ(sizeof host, 24u);
    EXPECT_EQ(Word(api, 0), Address(host.endpoints));
    EXPECT_EQ(Word(api, 4), 1u);
    EXPECT_EQ(Word(api, 8), Address(host.types));
    EXPECT_EQ(Word(api, 12), host.typeCount);
    EXPECT_EQ(Word(api, 16), Address(host.events));
    EXPECT_EQ(Word(api, 20), 2u);

    const void* endpoint = host.endpoints;
    EXPECT_EQ(Word(endpoint, 0), 0u);
    EXPECT_EQ(Word(endpoint, 4), 0u);
    EXPECT_NE(Word(endpoint, 8), 0u);
    EXPECT_STREQ(TextAt(endpoint, 12), "Two");
    EXPECT_STREQ(TextAt(endpoint, 16), "");
    EXPECT_EQ(Word(endpoint, 24), 2u);
    EXPECT_EQ(Word(endpoint, 28), 17u);
    EXPECT_EQ(Word(endpoint, 32), 0u);
    EXPECT_STREQ(TextAt(endpoint, 36), "Status");
    EXPECT_STREQ(TextAt(endpoint, 40), "");
    EXPECT_STREQ(TextAt(endpoint, 44), "");
    EXPECT_EQ(Byte(endpoint, 48), 0);
    EXPECT_STREQ(TextAt(endpoint, 49), "");
    EXPECT_EQ(Word(endpoint, 57), 2u);
    const auto* tags =
        reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(Word(endpoint, 53)));
    EXPECT_STREQ(reinterpret_cast<const char*>(static_cast<uintptr_t>(tags[0])), "Plugins");
    EXPECT_STREQ(reinterpret_cast<const char*>(static_cast<uintptr_t>(tags[1])),
                 "Plugin ovq-be-test");
    EXPECT_EQ(Word(endpoint, 61),
              Address(reinterpret_cast<const void*>(&BindingApi::EndpointCallback)));
    EXPECT_STREQ(TextAt(endpoint, 69), "/two/{b}");
    EXPECT_EQ(Word(endpoint, 73), 7u);
    EXPECT_EQ(Byte(endpoint, 77), 7);
    EXPECT_EQ(Word(endpoint, 82), 2u);
    EXPECT_STREQ(TextAt(endpoint, 86), "");

    // String-list items: 12 bytes apart, each an array of text pointers and its count.
    const auto* list =
        reinterpret_cast<const unsigned char*>(static_cast<uintptr_t>(Word(endpoint, 78)));
    EXPECT_EQ(Word(list, 0), Address(list + 12));
    EXPECT_EQ(Word(list, 8), 2u);
    const auto* items = reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(Word(list, 4)));
    EXPECT_STREQ(reinterpret_cast<const char*>(static_cast<uintptr_t>(items[1])), "y");
    EXPECT_EQ(Word(list + 12, 0), 0u);
    EXPECT_EQ(Word(list + 12, 8), 1u);
    items = reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(Word(list + 12, 4)));
    EXPECT_STREQ(reinterpret_cast<const char*>(static_cast<uintptr_t>(items[0])), "z");

    const auto* parameter =
        reinterpret_cast<const unsigned char*>(static_cast<uintptr_t>(Word(endpoint, 20)));
    EXPECT_EQ(Word(parameter, 0), Address(parameter + 25));  // contiguous, 25 bytes apart
    EXPECT_STREQ(TextAt(parameter, 4), "a");
    EXPECT_STREQ(TextAt(parameter, 8), "flag");
    EXPECT_EQ(Word(parameter, 12), 1u);
    EXPECT_EQ(Word(parameter, 16), 0u);
    EXPECT_STREQ(TextAt(parameter, 20), "");
    EXPECT_EQ(Byte(parameter, 24), 1);
    EXPECT_EQ(Word(parameter + 25, 0), 0u);
    EXPECT_EQ(Word(parameter + 25, 12), 12u);
    EXPECT_EQ(Byte(parameter + 25, 24), 0);

    const auto* location =
        reinterpret_cast<const unsigned char*>(static_cast<uintptr_t>(Word(endpoint, 65)));
    EXPECT_EQ(Word(location, 0), Address(location + 8));
    EXPECT_EQ(Word(location, 4), 4u);
    EXPECT_EQ(Word(location + 8, 0), 0u);
    EXPECT_EQ(Word(location + 8, 4), 2u);

    // Types: 40 bytes apart; the Widget record with its 29-byte fields.
    const auto* types = reinterpret_cast<const unsigned char*>(host.types);
    for (uint32_t i = 0; i < host.typeCount; ++i) {
        const unsigned char* type = types + 40 * i;
        EXPECT_EQ(Word(type, 0), i + 1 < host.typeCount ? Address(type + 40) : 0u);
        if (std::string(TextAt(type, 4)) != "Widget") {
            continue;
        }
        EXPECT_EQ(Word(type, 12), sizeof(Widget));
        EXPECT_STREQ(TextAt(type, 16), "A widget.");
        EXPECT_EQ(Word(type, 24), 0u);
        EXPECT_EQ(Word(type, 32), 0u);
        EXPECT_EQ(Word(type, 36), 5u);
        const auto* field =
            reinterpret_cast<const unsigned char*>(static_cast<uintptr_t>(Word(type, 28)));
        EXPECT_EQ(Word(field, 0), Address(field + 29));
        EXPECT_STREQ(TextAt(field, 4), "count");
        EXPECT_STREQ(TextAt(field, 8), "How many");
        EXPECT_EQ(Word(field, 12), offsetof(Widget, count));
        EXPECT_EQ(Word(field, 16), 6u);
        EXPECT_EQ(Byte(field, 28), 0x03);
        const unsigned char* parts = field + 3 * 29;
        EXPECT_STREQ(TextAt(parts, 4), "parts");
        EXPECT_EQ(Word(parts, 16), 15u);
        EXPECT_EQ(Word(parts, 20), 17u);
        EXPECT_STREQ(TextAt(parts, 24), "Part");
        EXPECT_EQ(Word(field + 4 * 29, 0), 0u);
    }
    // An enumeration's values: 16 bytes apart, in name order.
    for (uint32_t i = 0; i < host.typeCount; ++i) {
        const unsigned char* type = types + 40 * i;
        if (std::string(TextAt(type, 4)) != "Color") {
            continue;
        }
        EXPECT_EQ(Word(type, 28), 0u);
        EXPECT_EQ(Word(type, 36), 3u);
        const auto* value =
            reinterpret_cast<const unsigned char*>(static_cast<uintptr_t>(Word(type, 32)));
        EXPECT_EQ(Word(value, 0), Address(value + 16));
        EXPECT_STREQ(TextAt(value, 4), "Blue");
        EXPECT_EQ(Word(value, 12), 3u);
        EXPECT_STREQ(TextAt(value + 32, 4), "Red");
        EXPECT_STREQ(TextAt(value + 32, 8), "warm");
        EXPECT_EQ(Word(value + 32, 0), 0u);
    }

    // Events: 28 bytes apart.
    const auto* event = reinterpret_cast<const unsigned char*>(host.events) + 28;
    EXPECT_EQ(Word(host.events, 0), Address(event));
    EXPECT_EQ(Word(event, 0), 0u);
    EXPECT_STREQ(TextAt(event, 4), "OnWidget");
    EXPECT_STREQ(TextAt(event, 8), "");
    EXPECT_STREQ(TextAt(event, 12), "Widget");
    EXPECT_STREQ(TextAt(event, 16), "A widget changed.");
    EXPECT_EQ(Word(event, 24), 1u);
    EXPECT_STREQ(reinterpret_cast<const char* const*>(static_cast<uintptr_t>(Word(event, 20)))[0],
                 "t1");
}

}  // namespace
}  // namespace Brox
