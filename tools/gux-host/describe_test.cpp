// The API description as gux-host prints it, from hand-made records: where each parameter
// location puts a parameter in the JSON and OpenAPI documents, and the operations of one path.
#include "tools/gux-host/describe.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cstdint>
#include <string>
#include <vector>

#include "binding/type_identity.h"

namespace Brox::GuxHost {
namespace {

constexpr uint32_t kString = static_cast<uint32_t>(BindingTypeKind::String);

// One parameter per location record value, and where the documents put it.
struct LocationCase {
    const char* name;
    uint32_t location;
    const char* jsonLocation;
    const char* openApiIn;  // null: not an OpenAPI parameter
};
constexpr LocationCase kLocationCases[] = {
    {"id", 2, "path", "path"},           // a template parameter in the path
    {"filter", 1, "query", "query"},     //
    {"mode", 0, "any", "query"},         // any location, not in the template: a query parameter
    {"other", 0, "any", "path"},         // any location and in the template: the path
    {"verbose", 4, "header", "header"},  //
    {"words", 3, "arguments", nullptr},  // the argument array only: no OpenAPI parameter
    {"item", 5, "body", nullptr},        // the request body
    {"unknown", 9, "any", "query"},      // an out-of-range location reads as any
};

struct Records {
    std::vector<HostApiParameter> parameters;
    std::vector<HostApiLocation> locations;
    std::vector<HostApiEndpoint> endpoints;
    HostApiInterface api{};
};

// GET /items/{id}/{other} with the parameters above, and PUT and a second GET on the same path.
void Build(Records& r) {
    for (const LocationCase& c : kLocationCases) {
        r.parameters.push_back({nullptr, c.name, "", kString, 0, "", 1});
        r.locations.push_back({nullptr, c.location});
    }
    for (std::size_t i = 0; i + 1 < r.parameters.size(); ++i) {
        r.parameters[i].next = &r.parameters[i + 1];
        r.locations[i].next = &r.locations[i + 1];
    }
    const auto endpoint = [](const char* name, uint32_t method) {
        HostApiEndpoint e{};
        e.function.name = name;
        e.pathTemplate = "/items/{id}/{+other}";
        e.method = method;
        return e;
    };
    r.endpoints = {endpoint("Get", 2), endpoint("Put", 7), endpoint("GetAgain", 2)};
    r.endpoints[0].function.parameters = r.parameters.data();
    r.endpoints[0].function.parameterCount = static_cast<uint32_t>(r.parameters.size());
    r.endpoints[0].locations = r.locations.data();
    for (std::size_t i = 0; i + 1 < r.endpoints.size(); ++i) {
        r.endpoints[i].function.next = &r.endpoints[i + 1].function;
    }
    r.api.endpoints = r.endpoints.data();
    r.api.endpointCount = static_cast<uint32_t>(r.endpoints.size());
}

TEST(DescribeTest, EachLocationPutsItsParameterInItsPlace) {
    Records r;
    Build(r);
    const PluginTitle title{"test", "1.0.0"};
    rapidjson::Document json;
    json.Parse(DescribeJson(r.api, title).c_str());
    ASSERT_TRUE(json.IsObject());
    const auto& parameters = json["endpoints"][0]["parameters"];
    ASSERT_EQ(parameters.Size(), std::size(kLocationCases));

    rapidjson::Document openapi;
    openapi.Parse(DescribeOpenApi(r.api, title).c_str());
    ASSERT_TRUE(openapi.IsObject());
    const auto& get = openapi["paths"]["/items/{id}/{other}"]["get"];
    const auto in = [&](const std::string& name) -> std::string {
        for (const auto& p : get["parameters"].GetArray()) {
            if (name == p["name"].GetString()) {
                return p["in"].GetString();
            }
        }
        return "";
    };
    for (std::size_t i = 0; i < std::size(kLocationCases); ++i) {
        const LocationCase& c = kLocationCases[i];
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(parameters[static_cast<rapidjson::SizeType>(i)]["location"].GetString(),
                     c.jsonLocation);
        EXPECT_EQ(in(c.name), c.openApiIn != nullptr ? c.openApiIn : "");
    }
    ASSERT_TRUE(get.HasMember("requestBody"));
    EXPECT_FALSE(get["requestBody"]["required"].GetBool());  // "item" is optional
    // A path parameter is required whatever the record says.
    for (const auto& p : get["parameters"].GetArray()) {
        EXPECT_EQ(p["required"].GetBool(), std::string(p["in"].GetString()) == "path");
    }
}

TEST(DescribeTest, OnePathItemWithOneOperationPerMethod) {
    Records r;
    Build(r);
    rapidjson::Document openapi;
    openapi.Parse(DescribeOpenApi(r.api, {"test", "1.0.0"}).c_str());
    ASSERT_TRUE(openapi.IsObject());
    ASSERT_EQ(openapi["paths"].MemberCount(), 1u);
    const auto& item = openapi["paths"]["/items/{id}/{other}"];
    ASSERT_EQ(item.MemberCount(), 2u);  // the second GET is left out
    EXPECT_STREQ(item["get"]["operationId"].GetString(), "Get");
    // The PUT declares no parameter: the template's parameters are declared for it.
    ASSERT_TRUE(item["put"].HasMember("parameters"));
    EXPECT_EQ(item["put"]["parameters"].Size(), 2u);
}

}  // namespace
}  // namespace Brox::GuxHost
