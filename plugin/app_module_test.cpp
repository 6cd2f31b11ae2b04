// The module's lifetime under a host that shuts it down inside the calls the module makes: a
// Shutdown inside an endpoint call, inside a service-proxy handler, inside Start and between two
// handlers of one delivery. Each ends without a crash or hang, with no
// host call after Shutdown returned (the simulated host records one as a violation), and with
// the module destroyed once the host's call into it has returned. And requests report running
// out of memory as a RequestError, never as an exception.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/memory/counting_allocator.h"
#include "plugin/plugin_test_support.h"

namespace Brox::Client::PluginTestSupport {
namespace {

using Host::Interruption;

// What the module's code saw after the host call inside which it was shut down.
struct Seen {
    bool after = false;         // the code after the host call ran
    bool shuttingDown = false;  // ... and found the module shutting down
};
Seen g_seen;

class ModuleLifetime : public ::testing::Test {
protected:
    void SetUp() override {
        g_seen = {};
        harness.host.SetResourceJson("/a/v1/value", "1");
    }
    void TearDown() override {
        harness.plugin.Shutdown();
        EXPECT_EQ(harness.host.ProtocolViolations(), std::vector<std::string>{});
    }
    // The module is gone: the host saw its Shutdown return and no call into it is running.
    void ExpectGone() {
        EXPECT_TRUE(harness.host.PluginShutDown());
        EXPECT_EQ(harness.host.PluginFrames(), 0u);
        EXPECT_TRUE(g_seen.after);
        EXPECT_TRUE(g_seen.shuttingDown);
    }
    void ShutDownInside(const char* path, Interruption::Frame frame) {
        harness.host.Interrupt(
            {Interruption::On::Request, path, Interruption::Action::Shutdown, frame, 1});
    }

    ModuleHarness harness;
};

// A getter that reads a host resource first.
TestRecord ReadingGetter(TestModule& module) {
    const RequestOutcome<BindingProperty> value = module.Get("/a/v1/value");
    g_seen.after = true;
    g_seen.shuttingDown = module.ShuttingDown();
    return TestRecord{value ? 1 : 0, "read"};
}

TEST_F(ModuleLifetime, AShutdownInsideAnEndpointCallDestroysTheModuleWhenTheCallReturns) {
    TestModule::registerApi = [](TestModule& module) {
        module.RegisterResource("/test/v1/thing", [&module] { return ReadingGetter(module); });
    };
    ASSERT_TRUE(harness.Start());
    ShutDownInside("GET /a/v1/value", Interruption::Frame::EndpointCall);
    Host::EndpointRequest request;
    request.method = HttpMethod::Get;
    request.path = "/test/v1/thing";
    const Host::CallResult result = harness.host.Call(*harness.plugin.Api(), request);
    // The call is answered from the module that was still there while it ran.
    EXPECT_FALSE(result.failed) << result.error;
    EXPECT_EQ(result.value.FindMember("name").GetStringView(), "read");
    ExpectGone();
}

TEST_F(ModuleLifetime, AShutdownInsideAServiceProxyHandlerNeitherHangsNorOutlivesTheCall) {
    ASSERT_TRUE(harness.Start());
    int fulfilled = 0;
    harness.Module().AddServiceProxyRequest("Svc.method", [&](const auto&) {
        ++fulfilled;
        TestModule& module = harness.Module();
        (void)module.Get("/a/v1/value");
        g_seen.after = true;
        g_seen.shuttingDown = module.ShuttingDown();
    });
    ShutDownInside("/a/v1/value", Interruption::Frame::Delivery);
    harness.host.DeliverServiceProxy("OnServiceProxyMethodEvent", "u-1", "Svc", "method", "{}");
    EXPECT_EQ(fulfilled, 1);
    ExpectGone();
}

TEST_F(ModuleLifetime, AShutdownInsideStartFailsInitialize) {
    TestModule::start = [](TestModule& module) {
        module.SubscribeResource<BindingProperty>("/a/v1/value", [](const auto&) {
            g_seen.after = true;  // the initial value must not arrive
        });
        g_seen.after = true;
        g_seen.shuttingDown = module.ShuttingDown();
        module.StartTimer("never", 1.0, [] {});
        return true;
    };
    ShutDownInside("GET /a/v1/value", Interruption::Frame::Initialize);
    ASSERT_TRUE(harness.Load());
    EXPECT_FALSE(harness.Initialize());
    ExpectGone();
    EXPECT_EQ(harness.host.PendingCalls(), 0u);
}

TEST_F(ModuleLifetime, AHandlerThatCausesShutdownIsTheLastOfItsDelivery) {
    std::vector<std::string> called;
    TestModule::start = [&](TestModule& module) {
        module.SubscribeResource<BindingProperty>(
            "/b/v1/*", [&called](const auto&) { called.push_back("pattern"); });
        module.SubscribeResource<BindingProperty>("/b/v1/x", [&](const PluginResourceEvent& e) {
            if (e.eventType != PluginResourceEventType::Update) {
                return;
            }
            called.push_back("exact");
            (void)module.Get("/a/v1/value");
            g_seen.after = true;
            g_seen.shuttingDown = module.ShuttingDown();
        });
        return true;
    };
    ASSERT_TRUE(harness.Start());
    ShutDownInside("GET /a/v1/value", Interruption::Frame::Delivery);
    BindingProperty data;
    data.SetBool(true);
    harness.host.DeliverResourceEvent("/b/v1/x", 1, data);
    EXPECT_EQ(called, std::vector<std::string>{"exact"});
    ExpectGone();
}

// Requests report a refused allocation anywhere in them (converting the payload, the answer
// into a record, formatting the message) as a RequestError; nothing is thrown.
TEST(ModuleRequests, RunningOutOfMemoryIsAnOutcomeNeverAnException) {
    ModuleHarness harness;
    harness.host.SetResourceJson("/a/v1/record", R"({"id": 7, "name": "a name longer than sso"})");
    ASSERT_TRUE(harness.Start());
    TestModule& module = harness.Module();
    const TestRecord payload{3, "a payload name longer than sso"};
    const auto sweep = [&](const char* what, auto request) {
        SCOPED_TRACE(what);
        std::uint64_t refusals = 0;
        for (std::uint64_t failAt = 1; failAt < 10000; ++failAt) {
            bool refused = false;
            bool ok = false;
            {
                Memory::FailingAllocations failing(failAt);
                try {
                    ok = request();
                } catch (...) {
                    ADD_FAILURE() << "allocation " << failAt << " refused: an exception escaped";
                }
                refused = failing.Failed();
            }
            if (!refused) {
                EXPECT_TRUE(ok) << "the run without a refusal failed";
                break;
            }
            ++refusals;
        }
        EXPECT_GT(refusals, 3u);
    };
    sweep("GetAs", [&] {
        const RequestOutcome<TestRecord> got = module.GetAs<TestRecord>("/a/v1/record");
        return got && got.Value().id == 7;
    });
    sweep("SendWithBody", [&] {
        return static_cast<bool>(module.SendWithBody(HttpMethod::Post, "/a/v1/record", payload));
    });
}

}  // namespace
}  // namespace Brox::Client::PluginTestSupport
