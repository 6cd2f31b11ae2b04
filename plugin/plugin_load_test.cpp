// The load and the three callbacks: the handshake words, refusal of incompatible hosts, the
// module's identity and tags, the host's core types, the memory statistics, hosts that break
// the calling order, and every byte given back after Shutdown.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "binding/binding_result.h"
#include "core/memory/counting_allocator.h"
#include "logging/log_manager.h"
#include "plugin/plugin_test_support.h"

namespace Brox::Client::PluginTestSupport {
namespace {

using TestSupport::CapturingLogTarget;

// Host 18.3.1 meets plugin 18.0.0: the major is the same and the minor newer, so the load
// succeeds. The version words then hold the plugin's 18.0.0, and the host's 18.3.1 is kept only in
// the module.
TEST(PluginLoad, WritesTheHandshakeWordsAndNamesTheModule) {
    ModuleHarness harness;
    ASSERT_TRUE(harness.Load({18, 3, 1})) << harness.plugin.Error();
    const PluginHostInfo& info = harness.plugin.Info();
    EXPECT_EQ(info.apiMajor, 18u);
    EXPECT_EQ(info.apiMinor, 0u);
    EXPECT_EQ(info.apiPatch, 0u);
    TestModule& module = harness.Module();
    // The block holds an untyped pointer to the PluginAppModule part, so the expected address goes
    // through that base before it loses its type. ModuleHarness::Module casts back by the same
    // route.
    EXPECT_EQ(+info.instance, static_cast<void*>(static_cast<PluginAppModule*>(&module)));
    EXPECT_EQ(+info.callbacks, module.Callbacks());
    EXPECT_EQ(info.callbacks->Initialize, &PluginAppModule::Initialize);
    EXPECT_EQ(info.callbacks->Shutdown, &PluginAppModule::Shutdown);
    EXPECT_EQ(info.callbacks->GetMemoryStats, &PluginAppModule::GetMemoryStats);
    EXPECT_STREQ(info.fullName, "ovq-be-test-module");
    EXPECT_EQ(+info.api, module.ApiInterface());
    EXPECT_EQ(module.HostApiVersion().ToString(), "18.3.1");
    EXPECT_EQ(module.Tags(), (std::vector<std::string>{"Plugins", "Plugin ovq-be-test-module"}));

    // The module's own type carries its tags; the host's core types carry "vclient" only.
    const BindingTypeDescriptor* own = module.Api().FindType("TestRecord");
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->tags, module.Tags());
    for (const char* name : {"PluginManagerState", "PluginManagerResource",
                             "PluginResourceEventType", "PluginResourceEvent", "PluginLcdsEvent",
                             "PluginLcdsResponse", "PluginServiceProxyResponse"}) {
        const BindingTypeDescriptor* type = module.Api().FindType(name);
        ASSERT_NE(type, nullptr) << name;
        EXPECT_EQ(type->tags, std::vector<std::string>{"vclient"}) << name;
    }
    for (const char* name : {"OnJsonApiEvent", "OnLcdsEvent", "OnServiceProxyUuidEvent",
                             "OnServiceProxyMethodEvent", "OnServiceProxyAsyncEvent"}) {
        const BindingEventDescriptor* event = module.Api().FindEvent(name);
        ASSERT_NE(event, nullptr) << name;
        EXPECT_EQ(event->tags, std::vector<std::string>{"vclient"}) << name;
        EXPECT_NE(event->payloadType, nullptr) << name;
    }
    EXPECT_EQ(module.Api().FindEvent("OnJsonApiEvent")->description,
              "Fired when a resource is changed.");

    // The API record handed to the host describes the types.
    ASSERT_NE(+info.api, nullptr);
    // Seven host types named above plus TestRecord make the eight. It is a lower bound, so further
    // registered types do not break the test.
    EXPECT_GE(info.api->typeCount, 8u);
    EXPECT_EQ(info.api->eventCount, module.Api().SnapshotEvents().size());
}

// The load has already registered the host's types once, so the call here is the second. The same
// descriptor address shows that the type was not replaced, and the same field count that its
// fields were not appended again.
TEST(PluginLoad, HostCoreTypesRegisteredTwiceChangeNothing) {
    ModuleHarness harness;
    ASSERT_TRUE(harness.Load());
    TestModule& module = harness.Module();
    const BindingTypeDescriptor* event = module.Api().FindType("PluginResourceEvent");
    const std::size_t fields = event->fields.size();
    module.RegisterHostCoreTypes(module.Api());
    EXPECT_EQ(module.Api().FindType("PluginResourceEvent"), event);
    EXPECT_EQ(event->fields.size(), fields);
    EXPECT_EQ(event->tags, std::vector<std::string>{"vclient"});

    // Written as a dynamic value, a resource event has exactly its three members.
    BindingResult written;
    ValueToProperty(written, PluginResourceEvent{"/a", PluginResourceEventType::Update, {}},
                    &module.Api());
    ASSERT_TRUE(written.Succeeded());
    std::vector<std::string> members;
    for (const auto& member : written.Members()) {
        members.emplace_back(member.first.View());
    }
    // The names are expected in alphabetical order, not in the order of the initializer above,
    // which starts with the uri.
    EXPECT_EQ(members, (std::vector<std::string>{"data", "eventType", "uri"}));
}

// Both versions fail on the major alone: 17.9.9 is refused although its minor and patch are higher
// than the plugin's, and 19.0.0 although it is newer.
TEST(PluginLoad, IncompatibleHostsAreRefusedWithTheAssertionAndNothingLeaks) {
    // Held over both rounds, so that the logging core outlives the refused modules and stays out
    // of the byte comparison.
    const LogCoreReference logCore;
    for (const Host::InterfaceVersion version :
         {Host::InterfaceVersion{17, 9, 9}, Host::InterfaceVersion{19, 0, 0}}) {
        CapturingLogTarget log;
        log.Configure({0, 0, 0, "#L|#M"});
        // The entry point called as a host calls it, with the host's version in the block.
        PluginHostInfo info{};
        info.apiMajor = version.major;
        info.apiMinor = version.minor;
        info.apiPatch = version.patch;
        // Starts as non-null so that the null check below proves the refusal cleared the word, not
        // merely that nobody wrote it.
        info.fullName = "left by the host";
        // Read after the log target is configured, so that memory it already holds counts in both
        // readings.
        const std::uint64_t liveBefore = Memory::ReadCounters().LiveBytes();
        EXPECT_EQ(LoadTestModule(&info), nullptr);
        // The refused load gave back everything it took.
        EXPECT_EQ(Memory::ReadCounters().LiveBytes(), liveBefore) << version.ToString();
        EXPECT_EQ(info.apiMajor, 18u);
        EXPECT_EQ(info.apiMinor, 0u);
        EXPECT_EQ(info.apiPatch, 0u);
        EXPECT_EQ(+info.callbacks, nullptr);
        EXPECT_EQ(+info.instance, nullptr);
        EXPECT_EQ(+info.fullName, nullptr);
        EXPECT_EQ(+info.api, nullptr);
        ASSERT_GE(log.Writes(), 1u);
        // The text has the short name "test-module" without the "ovq-be-" prefix, because the
        // refusal comes before the module is given its full name.
        EXPECT_EQ(log.Line(0),
                  " ERROR|Assertion failed!\n\nExpression: ALE-EECF0606\n\n"
                  "Description: test-module which supports plugin API 18.0.0 is not "
                  "compatible with core's plugin API " +
                      version.ToString() + "\n")
            << version.ToString();
    }
}

// No start hook is set here, so the three subscriptions come from the runtime itself and not from
// the test module.
TEST(PluginLoad, InitializeBuildsTheUserAgentAndSubscribesTheServiceProxyEvents) {
    ModuleHarness harness;
    ASSERT_TRUE(harness.Start());
    TestModule& module = harness.Module();
    EXPECT_EQ(module.UserAgent(), "BroxClient/18.0.0 (ovq-be-test-module)");
    EXPECT_EQ(module.HostContext(), harness.host.HostContext());
    EXPECT_NE(module.Telemetry(), nullptr);
    EXPECT_EQ(module.Services(), harness.host.Services());
    const auto subscriptions = harness.host.Subscriptions();
    // Stops the test on a wrong count, since the loop below indexes three entries.
    ASSERT_EQ(subscriptions.size(), 3u);
    const char* names[] = {"OnServiceProxyUuidEvent", "OnServiceProxyMethodEvent",
                           "OnServiceProxyAsyncEvent"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(subscriptions[i].name, names[i]);
        EXPECT_EQ(subscriptions[i].context, harness.host.HostContext());
        EXPECT_EQ(subscriptions[i].flag, 1u);
        // The user data is the address of the AppModule part, while the block's instance is that
        // of the PluginAppModule part. An untyped pointer must be cast back to the very type it
        // came from, so the two are not interchangeable.
        EXPECT_EQ(subscriptions[i].userData, static_cast<void*>(static_cast<AppModule*>(&module)));
    }
}

TEST(PluginLoad, StartDecidesWhatInitializeReturns) {
    // The hook is static and shared by all test modules. It must be set before Initialize, and the
    // harness clears it on destruction so that it does not reach the next test.
    TestModule::start = [](TestModule&) { return false; };
    ModuleHarness harness;
    ASSERT_TRUE(harness.Load());
    EXPECT_FALSE(harness.Initialize());
}

TEST(PluginLoad, MemoryStatisticsFollowTheCountingAllocator) {
    ModuleHarness harness;
    ASSERT_TRUE(harness.Start());
    PluginMemoryStats stats;
    // Filled with a non-zero pattern so that a field the callback fails to write cannot pass for a
    // zero.
    std::memset(&stats, 0xAB, sizeof stats);
    harness.plugin.Info().callbacks->GetMemoryStats(harness.plugin.Module(), &stats);
    // Taken after the callback. The totals only grow, so they bound the callback's figures from
    // above even if something was allocated in between.
    const Memory::CounterSnapshot after = Memory::ReadCounters();
    // Allocated minus freed is what is live now, and the peak can never be lower than that.
    EXPECT_GE(stats.peakLiveBytes, stats.bytesAllocated - stats.bytesFreed);
    EXPECT_LE(stats.frees, stats.allocations);
    EXPECT_LE(stats.allocations, after.allocations);
    EXPECT_LE(stats.bytesAllocated, after.bytesAllocated);
    EXPECT_EQ(stats.zero[0], 0u);
    EXPECT_EQ(stats.zero[1], 0u);
    unsigned char bytes[sizeof stats];
    std::memcpy(bytes, &stats, sizeof stats);
    // Checks these eight bytes by position and not by member name, so a change in the record's
    // layout shows up here too.
    for (std::size_t i = 48; i < 56; ++i) {
        EXPECT_EQ(bytes[i], 0) << "byte " << i;
    }
    // The module argument is not used.
    PluginMemoryStats other{};
    PluginAppModule::GetMemoryStats(nullptr, &other);
    EXPECT_GE(other.allocations, stats.allocations);
    // A null destination must be tolerated; the check is that the call returns.
    PluginAppModule::GetMemoryStats(nullptr, nullptr);
}

TEST(PluginLoad, HostsThatBreakTheCallingOrderAreIgnored) {
    const LogCoreReference logCore;
    CapturingLogTarget log;
    // The format is the message alone, so the lines below can be compared without a level or group
    // in front.
    log.Configure({0, 0, 0, "#M"});
    ModuleHarness harness;
    ASSERT_TRUE(harness.Start());
    void* module = harness.plugin.Module();
    // Copied by value, because the calls below are made after Shutdown, when the module and its
    // table can no longer be relied on.
    const PluginCallbacks callbacks = *harness.plugin.Info().callbacks;

    // Initialize again: ignored, nothing subscribed twice.
    EXPECT_FALSE(callbacks.Initialize(module, harness.host.Services()));
    EXPECT_EQ(harness.host.Subscriptions().size(), 3u);

    // A delivery, a scheduled call and the callbacks after Shutdown: ignored and logged.
    const auto subscription = harness.host.Subscriptions().front();
    harness.Module().Defer(
        "later", [] {}, SteadyNow());
    const auto scheduled = harness.host.ScheduledCalls();
    ASSERT_EQ(scheduled.size(), 1u);
    // Built by hand as a host would send it late: the user data still holds the address of the
    // module that Shutdown ends below.
    HostEventRecord record{};
    record.name = subscription.name.c_str();
    record.userData = subscription.userData;
    harness.plugin.Shutdown();
    // Read after the proper Shutdown, so that lines logged by it are not counted.
    const std::size_t linesBefore = log.Writes();
    subscription.callback(&record);
    callbacks.Shutdown(module);
    EXPECT_FALSE(callbacks.Initialize(module, harness.host.Services()));
    // One line each for the late delivery, the second Shutdown and the late Initialize.
    EXPECT_EQ(log.Writes(), linesBefore + 3);
    EXPECT_EQ(log.Line(linesBefore),
              "Plugin runtime: event delivery for a module that is not loaded was ignored\n");
    EXPECT_EQ(log.Line(linesBefore + 1),
              "Plugin runtime: Shutdown for a module that is not loaded was ignored\n");
}

// The refusal must not use up the module: the same loaded module is initialized again afterwards,
// with no second load.
TEST(PluginLoad, InitializeWithoutServicesIsRefused) {
    ModuleHarness harness;
    ASSERT_TRUE(harness.Load());
    EXPECT_FALSE(harness.plugin.Info().callbacks->Initialize(harness.plugin.Module(), nullptr));
    // A later Initialize with services still works.
    EXPECT_TRUE(harness.Initialize());
}

// One module's life: load, Initialize, events, timers, requests, publication, Shutdown.
void RunOneModuleLife() {
    TestModule::start = [](TestModule& module) {
        module.SubscribeResource<TestRecord>("/test/v1/record",
                                             [](const ResourceEvent<TestRecord>&) {});
        module.SubscribeResource<BindingProperty>("/test/v1/*", [](const PluginResourceEvent&) {});
        module.SubscribeLcds<TestRecord>("com.example.Test", [](const TestRecord&) {});
        module.StartTimer("test.tick", 1.0, [] {});
        return true;
    };
    // Its destructor shuts the plugin down and clears the hook set above, so the life is over when
    // this function returns. The byte comparison in the next test depends on that.
    ModuleHarness harness;
    // Set before Start, so the resource already exists when the start hook subscribes to it.
    ASSERT_TRUE(harness.host.SetResourceJson("/test/v1/record", R"({"id":1,"name":"a"})"));
    ASSERT_TRUE(harness.Start());
    BindingProperty data;
    data.Member("id").SetSigned(2);
    harness.host.DeliverResourceEvent("/test/v1/record", 1, data);
    harness.host.DeliverLcds("com.example.Test", data);
    // Goes well past the timer's interval of 1.0, so that the timer falls due during this life.
    harness.host.Advance(3.5);
    EXPECT_TRUE(harness.Module().Get("/test/v1/record").Succeeded());
    harness.Module().PublishResource(PluginResourceEventType::Update, "/test/v1/record",
                                     TestRecord{3, "c"});
    // Checked while the module is still loaded, so it does not cover what the host sees during
    // Shutdown.
    EXPECT_TRUE(harness.host.ProtocolViolations().empty());
}

TEST(PluginLoad, ShutdownGivesBackEveryByteTheModuleTook) {
    // What outlives a module in this process is set up by a first life and stays: the logging
    // core (kept alive by the reference below), the page source with its index of pages
    // (BindingPageSource::Instance), and the simulated host's table of live hosts.
    const LogCoreReference logCore;
    RunOneModuleLife();
    const std::uint64_t before = Memory::ReadCounters().LiveBytes();
    RunOneModuleLife();
    // Both lives do the same work, so anything a life fails to give back shows up as a difference
    // here.
    EXPECT_EQ(Memory::ReadCounters().LiveBytes(), before);
}

#if UINTPTR_MAX == 0xFFFFFFFFu
// On the target's 4-byte pointers: the seven words of the block, read as the host reads them.
TEST(PluginLoad, HandshakeBlockBytesOnTheTarget) {
    ModuleHarness harness;
    // The host's minor and patch are 9, so the zeros expected in words 1 and 2 can only be the
    // plugin's version written over them.
    ASSERT_TRUE(harness.Load({18, 9, 9}));
    const PluginHostInfo& info = harness.plugin.Info();
    std::uint32_t words[7];
    // Seven 4-byte words make 28 bytes; an added field or padding in the block stops the build
    // here.
    static_assert(sizeof words == sizeof(PluginHostInfo));
    std::memcpy(words, &info, sizeof words);
    EXPECT_EQ(words[0], 18u);
    EXPECT_EQ(words[1], 0u);
    EXPECT_EQ(words[2], 0u);
    EXPECT_EQ(words[3], reinterpret_cast<std::uintptr_t>(harness.Module().Callbacks()));
    EXPECT_EQ(words[4], reinterpret_cast<std::uintptr_t>(harness.plugin.Module()));
    EXPECT_STREQ(reinterpret_cast<const char*>(static_cast<std::uintptr_t>(words[5])),
                 "ovq-be-test-module");
    EXPECT_EQ(words[6], reinterpret_cast<std::uintptr_t>(harness.Module().ApiInterface()));
    // The callbacks table: three 4-byte function pointers.
    std::uint32_t callbacks[3];
    std::memcpy(callbacks, harness.Module().Callbacks(), sizeof callbacks);
    // The order is part of the interface: a host finds Initialize, Shutdown and GetMemoryStats at
    // byte offsets 0, 4 and 8.
    EXPECT_EQ(callbacks[0], reinterpret_cast<std::uintptr_t>(&PluginAppModule::Initialize));
    EXPECT_EQ(callbacks[1], reinterpret_cast<std::uintptr_t>(&PluginAppModule::Shutdown));
    EXPECT_EQ(callbacks[2], reinterpret_cast<std::uintptr_t>(&PluginAppModule::GetMemoryStats));
}
#endif

}  // namespace
}  // namespace Brox::Client::PluginTestSupport
