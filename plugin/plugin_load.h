// LoadPlugin: the body of every plugin's exported entry point. It builds the plugin's module,
// checks the host's interface version, names and tags the module, registers the host's core
// types and the plugin's own API, and writes into the host's information block what the host
// needs to drive the plugin.
//
//   extern "C" BROX_PLUGIN_EXPORT void* BROX_HOST_CALL load_example(Brox::PluginHostInfo* info) {
//       return Brox::Client::LoadPlugin<ExampleModule>(info, "example");
//   }
//
// A host whose interface version is not compatible gets the assertion "ALE-EECF0606" in the
// log, the plugin's version in words 0 to 2 of its block, null in the other four words and a
// null module. Nothing is thrown into the host: a load that fails for any other reason logs one
// line, leaves the same words and returns null. Every byte the load took is given back then.
//
// Threads: called once per load, on the host's thread.
#pragma once

#include <cstring>
#include <exception>
#include <new>
#include <string_view>

#include "core/abi/host_records.h"
#include "plugin/plugin_app_module.h"

namespace Brox::Client {

// The identifier of the incompatible-host assertion.
inline constexpr const char* kIncompatibleHostAssertion = "ALE-EECF0606";

namespace internal {

// Steps 2 to 10 of the load for a constructed module: true when the block was filled, false
// (with the refusal written and reported) when the module must be destroyed.
bool CompleteLoad(PluginAppModule& module, PluginHostInfo& info, std::string_view shortName,
                  const PluginType& type);
// Words 0 to 2: the plugin's version; words 3 to 6: null.
void WriteRefusal(PluginHostInfo& info) noexcept;
void LogLoadFailure(std::string_view shortName, const char* reason) noexcept;

}  // namespace internal

template <typename Module>
void* LoadPlugin(PluginHostInfo* info, std::string_view shortName,
                 const PluginType& type = BackendPluginType()) noexcept {
    static_assert(std::is_base_of_v<PluginAppModule, Module>,
                  "a module derived from PluginAppModule");
    if (info == nullptr) {
        internal::LogLoadFailure(shortName, "no host information block");
        return nullptr;
    }
    Module* module = nullptr;
    try {
        // The module's memory starts zeroed, then the module is constructed in it.
        void* memory = ::operator new(sizeof(Module));
        std::memset(memory, 0, sizeof(Module));
        try {
            module = ::new (memory) Module();
        } catch (...) {
            ::operator delete(memory);
            throw;
        }
        if (!internal::CompleteLoad(*module, *info, shortName, type)) {
            delete module;
            return nullptr;
        }
        return static_cast<PluginAppModule*>(module);
    } catch (const std::exception& error) {
        internal::LogLoadFailure(shortName, error.what());
    } catch (...) {
        internal::LogLoadFailure(shortName, "unknown exception");
    }
    delete module;
    internal::WriteRefusal(*info);
    return nullptr;
}

}  // namespace Brox::Client
