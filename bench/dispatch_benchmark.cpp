// Endpoint calls end to end against the minimal work they wrap.
//
// Literal route: a GET of an exact path whose getter returns a registered record of three
// fields. End to end is what the host sees: the endpoint callback (route check, argument
// binding, invocation, conversion of the record to a dynamic value and to a host value, filling
// the response) and the response's release. The minimal work is the getter, the record's
// conversion to a dynamic value, ToHostValue of it and the host value's release: what any
// implementation must do to hand the record over.
//
// Template route: "/things/{a}/{b}" with a JSON body bound to a third parameter, returning the
// same record. Reported end to end with the route cached in the endpoint (what the endpoint
// callback does) and with the route built for every call, beside the cost of building the route
// alone; the share of the per-call build is printed.
//
// A long-lived tree holds heap pages during the run (see Fixture), so that the figures show the
// work of a call rather than the page source reserving and releasing its region per call.
//
// The program ends with one line per target, computed from the medians of this run:
//   ratio NAME: X.XX (target >= Y)
// literal_get: minimal work / end to end (at most 3x overhead: target >= 0.33);
// template_route_cache: end to end with the route built per call / with the cached route;
// template_json_body: minimal work / end to end with the cached route (at most 2x overhead:
// target >= 0.50).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench/internal/bench_support.h"
#include "binding/binding_result.h"
#include "binding/record_conversion.h"
#include "core/abi/host_records.h"
#include "formats/json_reader.h"
#include "remoting/binding_api.h"
#include "remoting/dispatch.h"
#include "remoting/host_response.h"
#include "remoting/host_value_conversion.h"

namespace {

struct Item {
    int32_t id = 0;
    std::string name;
    float score = 0;
};

Item CurrentItem() {
    return Item{42, "sprocket", 0.75f};
}

// The API object of the benchmark, with both functions registered and the description built.
struct Fixture {
    Fixture() {
        api.RegisterStruct<Item>("Item")
            .AddField(&Item::id, "id")
            .AddField(&Item::name, "name")
            .AddField(&Item::score, "score");
        api.RegisterResource("/bench/v1/item", [] { return CurrentItem(); });
        api.RegisterFunction(
            "PutThing",
            [](const std::string& a, const std::string& b, const Brox::BindingProperty& body) {
                Item item = CurrentItem();
                item.id = static_cast<int32_t>(a.size() + b.size() + body.Size());
                return item;
            },
            {"/things/{a}/{b}", Brox::HttpMethod::Put},
            {{"a", Brox::ArgumentLocation::Path},
             {"b", Brox::ArgumentLocation::Path},
             {"body", Brox::ArgumentLocation::Body}});
        host = api.BuildHostApi();
        // A long-lived tree that holds heap pages, as the plugin's own values do while it runs:
        // without it the page source gives its region back to the operating system at the end
        // of every call and reserves it again in the next, and that cost (tens of
        // microseconds) would be all these figures show.
        for (int i = 0; i < 256; ++i) {
            anchor.Member("member" + std::to_string(i)).SetSigned(i);
        }
        for (uint32_t i = 0; i < host.endpointCount; ++i) {
            endpoints[host.endpoints[i].function.name] = &host.endpoints[i];
        }
    }

    Brox::BindingApi api;
    Brox::BindingProperty anchor;
    Brox::HostApiInterface host{};
    std::map<std::string, const Brox::HostApiEndpoint*> endpoints;
};

Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

const char kBody[] = R"({"x":1,"y":[1,2,3],"z":"text"})";

Brox::HostRequest LiteralRequest(const Brox::HostApiEndpoint* endpoint) {
    Brox::HostRequest request{};
    request.method = 2;
    request.path = "/bench/v1/item";
    request.endpointData = endpoint->function.endpointData;
    return request;
}

Brox::HostRequest TemplateRequest(const Brox::HostApiEndpoint* endpoint) {
    Brox::HostRequest request{};
    request.method = 7;
    request.path = "/things/first/second";
    request.contentType = "application/json";
    request.body = reinterpret_cast<const uint8_t*>(kBody);
    request.bodyLength = sizeof kBody - 1;
    request.endpointData = endpoint->function.endpointData;
    return request;
}

const Brox::FunctionBinding& BindingOf(const char* name) {
    Fixture& fixture = Shared();
    return *fixture.api.FindBinding(fixture.api.FindFunction(name));
}

// What any implementation must do to hand a record over: its conversion to a dynamic value, to
// a host value, and the host value's release.
void HandOver(const Item& item) {
    Brox::BindingProperty value;
    if (!Brox::RecordToProperty(Shared().api, value, item)) {
        std::abort();  // Item is registered: a failure here is a broken fixture, not a cost
    }
    Brox::HostValue host{};
    Brox::ToHostValue(&host, value, &Shared().api);
    benchmark::DoNotOptimize(host.payload.structure.members);
    Brox::ReleaseHostValue(&host);
}

// One call through the endpoint callback (the route cached in the endpoint) or, with
// `routePerCall`, through a route built for every call; and the response's release.
void CallEndpoint(benchmark::State& state, const char* name,
                  Brox::HostRequest (*makeRequest)(const Brox::HostApiEndpoint*),
                  bool routePerCall) {
    const Brox::HostApiEndpoint* endpoint = Shared().endpoints.at(name);
    Brox::HostRequest request = makeRequest(endpoint);
    const Brox::FunctionBinding& binding = BindingOf(name);
    for (auto _ : state) {
        Brox::HostResponse response{};
        if (routePerCall) {
            const Brox::RemotingRoute route =
                Brox::BuildRemotingRoute(binding.function, binding.function->name, &binding);
            Brox::DispatchEndpointCall(&response, &request, route);
        } else {
            endpoint->callback(&response, &request);
        }
        benchmark::DoNotOptimize(response.value.payload.structure.members);
        if (response.error) {
            state.SkipWithError(response.error);
        }
        response.release(&response);
    }
}

void BM_LiteralMinimal(benchmark::State& state) {
    for (auto _ : state) {
        HandOver(CurrentItem());
    }
}
BENCHMARK(BM_LiteralMinimal);

void BM_LiteralEndToEnd(benchmark::State& state) {
    CallEndpoint(state, "GetBenchV1Item", LiteralRequest, false);
}
BENCHMARK(BM_LiteralEndToEnd);

void BM_LiteralRoutePerCall(benchmark::State& state) {
    CallEndpoint(state, "GetBenchV1Item", LiteralRequest, true);
}
BENCHMARK(BM_LiteralRoutePerCall);

void BM_TemplateMinimal(benchmark::State& state) {
    // The body's decoding, the getter and the result's conversion: no routing, no binding.
    for (auto _ : state) {
        Brox::BindingResult body = Brox::PropertyFromJson(kBody, sizeof kBody - 1);
        Item item = CurrentItem();
        item.id = static_cast<int32_t>(body.Size());
        HandOver(item);
    }
}
BENCHMARK(BM_TemplateMinimal);

void BM_TemplateEndToEnd(benchmark::State& state) {
    CallEndpoint(state, "PutThing", TemplateRequest, false);
}
BENCHMARK(BM_TemplateEndToEnd);

void BM_TemplateRoutePerCall(benchmark::State& state) {
    CallEndpoint(state, "PutThing", TemplateRequest, true);
}
BENCHMARK(BM_TemplateRoutePerCall);

void BM_TemplateRouteBuild(benchmark::State& state) {
    const Brox::FunctionBinding& binding = BindingOf("PutThing");
    for (auto _ : state) {
        Brox::RemotingRoute route =
            Brox::BuildRemotingRoute(binding.function, binding.function->name, &binding);
        benchmark::DoNotOptimize(route.expression);
    }
}
BENCHMARK(BM_TemplateRouteBuild);

}  // namespace

int main(int argc, char** argv) {
    const Brox::Bench::Medians medians = Brox::Bench::RunBenchmarks(argc, argv);

    const double literalMinimal = medians.Median("BM_LiteralMinimal");
    const double literal = medians.Median("BM_LiteralEndToEnd");
    const double literalPerCall = medians.Median("BM_LiteralRoutePerCall");
    const double templateMinimal = medians.Median("BM_TemplateMinimal");
    const double templateCached = medians.Median("BM_TemplateEndToEnd");
    const double templatePerCall = medians.Median("BM_TemplateRoutePerCall");
    const double routeBuild = medians.Median("BM_TemplateRouteBuild");

    std::printf("\n%-44s %10s\n", "median", "ns/call");
    std::printf("%-44s %10.0f\n", "literal GET, minimal work", literalMinimal);
    std::printf("%-44s %10.0f  (%.2fx the minimal work)\n", "literal GET, end to end", literal,
                literal / literalMinimal);
    std::printf("%-44s %10.0f\n", "literal GET, route built per call", literalPerCall);
    std::printf("%-44s %10.0f\n", "template + JSON body, minimal work", templateMinimal);
    std::printf("%-44s %10.0f  (%.2fx the minimal work)\n", "template + JSON body, cached route",
                templateCached, templateCached / templateMinimal);
    std::printf("%-44s %10.0f\n", "template + JSON body, route built per call", templatePerCall);
    std::printf("%-44s %10.0f  (%.0f%% of a call that builds its route)\n",
                "building the template route", routeBuild, 100.0 * routeBuild / templatePerCall);
    std::printf("\n");
    Brox::Bench::PrintRatio("literal_get", literalMinimal / literal, "0.33");
    Brox::Bench::PrintRatio("template_route_cache", templatePerCall / templateCached, "1.00");
    // A template route with a JSON body costs at most twice its minimal work.
    Brox::Bench::PrintRatio("template_json_body", templateMinimal / templateCached, "0.50");
    return 0;
}
