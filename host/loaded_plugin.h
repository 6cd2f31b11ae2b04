// Brox::Host::LoadedPlugin: one plugin as its host holds it, from the handshake to Shutdown.
// The plugin comes either from an entry point linked into the program (tests) or from a shared
// library file, whose entry point is found by name (the platform's dynamic-library seam): the
// name given, or by default the one the file name implies (EntrySymbolForFile).
//
//   Brox::Host::LoadedPlugin plugin;
//   if (!plugin.LoadFile("bin/ovq-be-gux-shutdown.so")) { puts(plugin.Error().c_str()); ... }
//   Brox::Host::SimulatedHost host;
//   plugin.Initialize(host);
//   ... deliveries, host.Advance(...), host.Call(*plugin.Api(), ...)
//   plugin.Shutdown();                     // the host then drops the plugin's pending calls
//
// Load performs the handshake: it fills a PluginHostInfo with the host's interface version,
// calls the entry point and reads back the seven words. A null return is a refused handshake;
// the words the plugin wrote (its own version) stay readable through Info(). Error() explains
// every failure in a sentence: a missing file, a library that does not open, a missing entry
// symbol (named, with where its name came from), a refused handshake, a plugin without callbacks.
//
// Ownership: the plugin's module, its callbacks and everything Info() points to belong to the
// plugin and stay valid until Shutdown, which the destructor performs when the caller did not.
// A library that loaded stays mapped until the process ends: the framework inside a plugin keeps
// process-wide state that outlives its module (the page source's first region, type identities,
// the logging core), and unmapping the library would leave that memory unreachable. Shutdown also
// drops the host's pending calls and subscriptions of the plugin: the module is gone, so the host
// must never call into it again; subscriptions still there are recorded as protocol violations.
// Initialize hands the host this plugin's Shutdown, so that the host can perform it inside a call
// the plugin makes (SimulatedHost::Interrupt); Initialize itself runs as a plugin frame of the
// host. Shutdown may therefore run while the plugin is on the stack; it happens once.
//
// Threads: one thread, the host's.
#pragma once

#include <cstdint>
#include <string>

#include "core/abi/host_records.h"

namespace Brox::Host {

class SimulatedHost;

// The host's version of the plugin interface, written into the first three words.
struct InterfaceVersion {
    uint32_t major = 18;
    uint32_t minor = 0;
    uint32_t patch = 0;

    [[nodiscard]] std::string ToString() const;
};

// The entry point every plugin exports ("load_gux_shutdown" for the shutdown plugin).
using PluginEntryPoint = void*(BROX_HOST_CALL*)(PluginHostInfo* info);

// The entry point's name that a plugin library's file name implies, the way the plugin kit
// names both (cmake/BroxPlugin.cmake): the file name without its folder and its last
// extension, without the plugin-name prefix "ovq-be-" or "ovq-fe-", with every "-" as "_",
// after "load_". "bin/ovq-be-gux-shutdown.so" gives "load_gux_shutdown"; a file named
// otherwise gives its whole stem ("other-plugin.dll": "load_other_plugin").
[[nodiscard]] std::string EntrySymbolForFile(const std::string& path);

class LoadedPlugin {
public:
    LoadedPlugin() = default;
    ~LoadedPlugin();
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;

    // The handshake through a linked-in entry point.
    [[nodiscard]] bool Load(PluginEntryPoint entry, InterfaceVersion host = {});
    // Opens the library at `path`, finds `symbol` (when empty: EntrySymbolForFile(path)) and
    // performs the handshake.
    [[nodiscard]] bool LoadFile(const std::string& path, InterfaceVersion host = {},
                                const std::string& symbol = {});

    // Calls Initialize with the host's services; the plugin's answer.
    [[nodiscard]] bool Initialize(SimulatedHost& host);
    // The plugin's allocation counters, also after Shutdown (zero when nothing was loaded).
    [[nodiscard]] PluginMemoryStats MemoryStats() const;
    // Calls Shutdown once (later calls do nothing), then drops what the host holds for it.
    void Shutdown();

    [[nodiscard]] bool Loaded() const noexcept { return module_ != nullptr; }
    [[nodiscard]] bool Initialized() const noexcept { return initialized_; }
    [[nodiscard]] const std::string& Error() const noexcept { return error_; }
    // The seven words as the plugin left them.
    [[nodiscard]] const PluginHostInfo& Info() const noexcept { return info_; }
    [[nodiscard]] InterfaceVersion PluginVersion() const noexcept {
        return {info_.apiMajor, info_.apiMinor, info_.apiPatch};
    }
    [[nodiscard]] std::string FullName() const;
    // The API description, or null.
    [[nodiscard]] const HostApiInterface* Api() const noexcept {
        return module_ != nullptr ? info_.api : nullptr;
    }
    [[nodiscard]] void* Module() const noexcept { return module_; }

private:
    void CloseLibrary() noexcept;

    void* library_ = nullptr;
    void* module_ = nullptr;
    PluginHostInfo info_{};
    PluginCallbacks callbacks_{};
    bool initialized_ = false;
    bool shutDown_ = false;
    SimulatedHost* host_ = nullptr;
    std::string error_;
};

}  // namespace Brox::Host
