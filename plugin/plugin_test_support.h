// Test support for the plugin runtime's tests: a small module whose registration and start are
// given by the test, loaded through the framework's load with a linked-in entry point and
// driven by the simulated host.
//
//   TestModule::start = [](TestModule& m) { m.SubscribeResource<bool>(...); return true; };
//   ModuleHarness harness;
//   ASSERT_TRUE(harness.Start());                         // host 18.0.0: load, Initialize
//   harness.host.DeliverResourceEvent(...);
//
// Test-only; single-threaded. Brox::Client::PluginTestSupport holds what only the plugin runtime's
// tests share; what every test shares is Brox::TestSupport (testing/).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host/loaded_plugin.h"
#include "host/simulated_host.h"
#include "logging/log_manager.h"
#include "plugin/plugin_load.h"
#include "testing/capturing_log_target.h"

namespace Brox::Client::PluginTestSupport {

struct TestRecord {
    std::int32_t id = 0;
    std::string name;
};

class TestModule final : public PluginAppModule {
public:
    // What RegisterApi and Start do; set before the load / Initialize.
    static inline std::function<void(TestModule&)> registerApi;
    static inline std::function<bool(TestModule&)> start;

    void RegisterApi() override {
        RegisterRecord<TestRecord>("TestRecord")
            .AddField(&TestRecord::id, "id")
            .AddField(&TestRecord::name, "name");
        if (registerApi) {
            registerApi(*this);
        }
    }
    bool Start() override { return start ? start(*this) : true; }
};

inline void* BROX_HOST_CALL LoadTestModule(PluginHostInfo* info) {
    return LoadPlugin<TestModule>(info, "test-module");
}

// Keeps the process-wide logging core alive while it exists, so that a capturing target
// attached during a test outlives the modules that come and go.
struct LogCoreReference {
    LogCoreReference() { LogManager::AddRef(); }
    ~LogCoreReference() { LogManager::Release(); }
    LogCoreReference(const LogCoreReference&) = delete;
    LogCoreReference& operator=(const LogCoreReference&) = delete;
};

// A host and a test module (loaded by Load, after the test set the module's hooks).
class ModuleHarness {
public:
    ModuleHarness() = default;
    ~ModuleHarness() {
        plugin.Shutdown();
        TestModule::registerApi = nullptr;
        TestModule::start = nullptr;
    }

    bool Load(Host::InterfaceVersion version = {}) { return plugin.Load(&LoadTestModule, version); }
    // Load, then Initialize.
    bool Start() { return Load() && Initialize(); }
    bool Initialize() { return plugin.Initialize(host); }
    TestModule& Module() {
        return *static_cast<TestModule*>(static_cast<PluginAppModule*>(plugin.Module()));
    }
    // The texts of the log lines the host received.
    std::vector<std::string> LogTexts() const {
        std::vector<std::string> texts;
        for (const auto& line : host.LogLines()) {
            texts.push_back(line.text);
        }
        return texts;
    }
    std::vector<std::string> FiredNames() const {
        std::vector<std::string> names;
        for (const auto& event : host.FiredEvents()) {
            names.push_back(event.name);
        }
        return names;
    }

    Host::SimulatedHost host;
    Host::LoadedPlugin plugin;
};

}  // namespace Brox::Client::PluginTestSupport
