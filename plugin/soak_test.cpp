// The soak: a module under a long stream of host work through the simulated host, a million
// resource-event deliveries and a hundred thousand endpoint calls (a literal route, a template
// route with a query, and a body in each of the three formats), after which every byte is given
// back and the page source holds no more regions than after the first thousand of each.
//
// The host keeps a record of everything; the test clears those records every thousand steps,
// the same way during the warm-up as during the run, so that the host's own memory is the same
// at both measurements. The calls per second of each kind are printed beside those of a
// minimal endpoint of the same module in the same run (a figure for the eye, not a check).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "binding/page_source.h"
#include "plugin/plugin_test_support.h"
#include "testing/allocation_failure_driver.h"

namespace Brox::Client::PluginTestSupport {
namespace {

constexpr const char* kRecordUri = "/soak/v1/record";

BindingProperty Record(std::int32_t id, const char* name) {
    BindingProperty record;
    record.Member("id").SetSigned(id);
    record.Member("name").SetString(name);
    return record;
}

std::string MessagePackItems(int count) {
    std::string bytes(1, static_cast<char>(0x90 | count));  // fixarray, count < 16
    for (int i = 0; i < count; ++i) {
        bytes += "\x82\xA2id";
        bytes.push_back(static_cast<char>(i));  // positive fixint
        bytes += "\xA4name\xA4item";
    }
    return bytes;
}

class Soak : public ::testing::Test {
protected:
    void SetUp() override {
        TestModule::registerApi = [](TestModule& module) {
            module.Api().RegisterFunction("Ping", [] { return 1; },
                                          {"/soak/v1/ping", HttpMethod::Get});
            module.Api().RegisterFunction(
                "GetItem",
                [](std::int32_t id, bool verbose) {
                    TestRecord record;
                    record.id = id;
                    record.name = verbose ? "a verbose item" : "item";
                    return record;
                },
                {"/soak/v1/items/{id}", HttpMethod::Get},
                {{"id", ArgumentLocation::Path}, {"verbose", ArgumentLocation::Query, true}});
            module.Api().RegisterFunction(
                "PutItems",
                [](std::vector<TestRecord> items) { return static_cast<int>(items.size()); },
                {"/soak/v1/items", HttpMethod::Post}, {{"items", ArgumentLocation::Body}});
        };
        TestModule::start = [this](TestModule& module) {
            module.SubscribeResource<TestRecord>(kRecordUri,
                                                 [this](const ResourceEvent<TestRecord>& event) {
                                                     ++delivered_;
                                                     idSum_ += event.data.id;
                                                 });
            return true;
        };
        harness_.host.SetResource(kRecordUri, Record(0, "start"));
        ASSERT_TRUE(harness_.Start());
        const std::string json =
            R"([{"id":1,"name":"one"},{"id":2,"name":"two"},{"id":3,"name":"three"}])";
        const std::string yaml = "- {id: 1, name: one}\n- {id: 2, name: two}\n";
        ping_.path = "/soak/v1/ping";
        item_.path = "/soak/v1/items/17";
        item_.query = {{"verbose", "true"}};
        for (const auto& [type, body] :
             {std::pair<const char*, std::string>{"application/json", json},
              {"application/x-msgpack", MessagePackItems(5)},
              {"application/x-yaml", yaml}}) {
            Host::EndpointRequest request;
            request.method = HttpMethod::Post;
            request.path = "/soak/v1/items";
            request.contentType = type;
            request.body = body;
            bodies_.push_back(request);
        }
    }
    void TearDown() override {
        EXPECT_TRUE(harness_.host.ProtocolViolations().empty())
            << harness_.host.ProtocolViolations().front();
    }

    // `count` deliveries, the host's records cleared every thousand.
    void Deliver(int count) {
        const BindingProperty record = Record(3, "a record");
        for (int i = 0; i < count; ++i) {
            harness_.host.DeliverResourceEvent(kRecordUri, 1, record);
            if (i % 1000 == 999) {
                harness_.host.ClearActivities();
            }
        }
        harness_.host.ClearActivities();
    }
    // `count` calls of `request`; the seconds they took.
    double Call(const Host::EndpointRequest& request, int count,
                const char* expectError = nullptr) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i) {
            const Host::CallResult result = harness_.host.Call(*harness_.plugin.Api(), request);
            if (result.failed != (expectError != nullptr)) {
                ADD_FAILURE() << request.path << ": " << result.error;
                break;
            }
            if (i % 1000 == 999) {
                harness_.host.ClearActivities();
            }
        }
        harness_.host.ClearActivities();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    void CallEach(int count) {
        Call(ping_, count);
        Call(item_, count);
        for (const auto& body : bodies_) {
            Call(body, count);
        }
    }

    ModuleHarness harness_;
    std::uint64_t delivered_ = 0;
    std::int64_t idSum_ = 0;
    Host::EndpointRequest ping_;
    Host::EndpointRequest item_;
    std::vector<Host::EndpointRequest> bodies_;
};

TEST_F(Soak, AMillionDeliveriesAndAHundredThousandCallsGiveEveryByteBack) {
    constexpr int kDeliveries = 1000000;
    constexpr int kCallsPerKind = 20000;  // five kinds: a hundred thousand calls
    // The first thousand of each settle what the process and the host keep.
    Deliver(1000);
    CallEach(1000);
    const auto before = Brox::TestSupport::HeldMemory::Now();
    const std::size_t regions = BindingPageSource::Instance().ReadStatistics().regionsHeld;
    delivered_ = 0;
    idSum_ = 0;

    const auto start = std::chrono::steady_clock::now();
    Deliver(kDeliveries);
    const double deliverySeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(delivered_, static_cast<std::uint64_t>(kDeliveries));
    EXPECT_EQ(idSum_, 3 * static_cast<std::int64_t>(kDeliveries));

    const double ping = Call(ping_, kCallsPerKind);
    const double item = Call(item_, kCallsPerKind);
    double bodies[3] = {};
    for (std::size_t i = 0; i < bodies_.size() && i < 3; ++i) {
        bodies[i] = Call(bodies_[i], kCallsPerKind);
    }

    EXPECT_EQ(Brox::TestSupport::HeldMemory::Now(), before);
    EXPECT_LE(BindingPageSource::Instance().ReadStatistics().regionsHeld, regions);

    const auto rate = [](double seconds) { return kCallsPerKind / seconds; };
    std::printf("deliveries: %.0f per second\n", kDeliveries / deliverySeconds);
    std::printf(
        "calls per second: minimal %.0f; template with query %.0f (%.2f of minimal); "
        "JSON body %.0f (%.2f); MessagePack body %.0f (%.2f); YAML body %.0f (%.2f)\n",
        rate(ping), rate(item), ping / item, rate(bodies[0]), ping / bodies[0], rate(bodies[1]),
        ping / bodies[1], rate(bodies[2]), ping / bodies[2]);
}

}  // namespace
}  // namespace Brox::Client::PluginTestSupport
