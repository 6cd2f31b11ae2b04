#include "host/loaded_plugin.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "core/platform/dynamic_library.h"
#include "host/simulated_host.h"

#if defined(__SANITIZE_ADDRESS__)
// In sanitizer builds, every program that loads plugin libraries (it links this file) tells
// LeakSanitizer not to scan thread-local storage: with glibc 2.36, the leak checker's tracer
// can fault while walking the thread-local blocks of a library opened with dlopen (a plugin
// carries its own C++ runtime and thread-local counters), which aborts the program at exit.
// Objects reachable only from thread-local storage would be reported, not missed: the C
// library's last dlerror message is such an object, and is suppressed by name, as is the
// per-thread state OpenSSL's library keeps (gux-host links it for its HTTP server).
extern "C" const char* __lsan_default_options() {
    return "use_tls=0:print_suppressions=0";
}
extern "C" const char* __lsan_default_suppressions() {
    return "leak:_dlerror_run\nleak:libcrypto.so\n";
}
#endif

namespace Brox::Host {

namespace {

// The plugin-name prefixes of back-end and front-end plugins.
constexpr std::string_view kPluginNamePrefixes[] = {"ovq-be-", "ovq-fe-"};

}  // namespace

std::string EntrySymbolForFile(const std::string& path) {
    std::string stem = std::filesystem::path(path).filename().string();
    const std::size_t dot = stem.rfind('.');
    if (dot != std::string::npos && dot > 0)
        stem.erase(dot);
    for (const std::string_view prefix : kPluginNamePrefixes) {
        if (stem.size() > prefix.size() && stem.starts_with(prefix)) {
            stem.erase(0, prefix.size());
            break;
        }
    }
    std::replace(stem.begin(), stem.end(), '-', '_');
    return "load_" + stem;
}

std::string InterfaceVersion::ToString() const {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

LoadedPlugin::~LoadedPlugin() {
    Shutdown();
    // The library stays mapped (see the header).
    library_ = nullptr;
}

void LoadedPlugin::CloseLibrary() noexcept {
    Platform::CloseLibrary(library_);
    library_ = nullptr;
}

bool LoadedPlugin::Load(PluginEntryPoint entry, InterfaceVersion host) {
    if (module_ != nullptr) {
        error_ = "A plugin is loaded already.";
        return false;
    }
    if (entry == nullptr) {
        error_ = "No entry point.";
        return false;
    }
    error_.clear();
    shutDown_ = false;
    initialized_ = false;
    info_ = PluginHostInfo{};
    info_.apiMajor = host.major;
    info_.apiMinor = host.minor;
    info_.apiPatch = host.patch;
    void* module = entry(&info_);
    if (module == nullptr) {
        // The words still hold the host's version when the plugin wrote none of its own (or
        // wrote the same): only a version it changed them to is one it reports.
        const bool reported = info_.apiMajor != host.major || info_.apiMinor != host.minor ||
                              info_.apiPatch != host.patch;
        error_ = reported ? "The plugin refused the handshake: host plugin interface " +
                                host.ToString() + ", the plugin reports " +
                                PluginVersion().ToString() + "."
                          : "The plugin refused the handshake: its entry point returned null "
                            "for host plugin interface " +
                                host.ToString() + " and reported no other version.";
        return false;
    }
    if (info_.callbacks == nullptr || info_.callbacks->Initialize == nullptr ||
        info_.callbacks->Shutdown == nullptr || info_.callbacks->GetMemoryStats == nullptr) {
        error_ = "The plugin returned no complete callback table; it cannot be driven.";
        return false;
    }
    // The table lives inside the module; its functions live in the library. A copy keeps them
    // callable after Shutdown (GetMemoryStats does not use its module argument).
    callbacks_ = *info_.callbacks;
    module_ = module;
    return true;
}

bool LoadedPlugin::LoadFile(const std::string& path, InterfaceVersion host,
                            const std::string& symbol) {
    if (module_ != nullptr) {
        error_ = "A plugin is loaded already.";
        return false;
    }
    std::error_code code;
    if (!std::filesystem::exists(path, code)) {
        error_ = "Plugin file not found: " + path;
        return false;
    }
    CloseLibrary();
    std::string why;
    library_ = Platform::OpenLibrary(path, why);
    if (library_ == nullptr) {
        error_ = "Cannot open the plugin library " + path + ": " + why;
        return false;
    }
    const std::string entry = symbol.empty() ? EntrySymbolForFile(path) : symbol;
    void* address = Platform::FindLibrarySymbol(library_, entry.c_str(), why);
    if (address == nullptr) {
        error_ = "The library " + path + " does not export the entry point '" + entry + "'" +
                 (symbol.empty() ? " (the name its file name implies)." : ".");
        CloseLibrary();
        return false;
    }
    if (!Load(reinterpret_cast<PluginEntryPoint>(address), host)) {
        error_ = path + ": " + error_;
        return false;
    }
    return true;
}

bool LoadedPlugin::Initialize(SimulatedHost& host) {
    if (module_ == nullptr) {
        error_ = "No plugin is loaded.";
        return false;
    }
    if (initialized_) {
        error_ = "The plugin is initialised already.";
        return false;
    }
    host_ = &host;
    initialized_ = true;
    // The host may shut the plugin down inside any call the plugin makes (Interruption).
    host.AttachPlugin([this] { Shutdown(); });
    bool started = false;
    {
        const SimulatedHost::PluginFrame frame(host, Interruption::Frame::Initialize);
        started = callbacks_.Initialize(module_, host.Services());
    }
    if (!started)
        error_ = "The plugin's Initialize returned false.";
    return started;
}

PluginMemoryStats LoadedPlugin::MemoryStats() const {
    PluginMemoryStats stats{};
    if (callbacks_.GetMemoryStats != nullptr)
        callbacks_.GetMemoryStats(module_, &stats);
    return stats;
}

void LoadedPlugin::Shutdown() {
    if (module_ == nullptr || shutDown_)
        return;
    // Marked first: the host may ask for Shutdown again while this one runs (an Interruption
    // met inside the plugin's Stop), and one Shutdown is all a plugin gets.
    shutDown_ = true;
    callbacks_.Shutdown(module_);
    module_ = nullptr;
    if (host_ != nullptr) {
        SimulatedHost* host = host_;
        host_ = nullptr;
        host->PluginGone();
    }
}

std::string LoadedPlugin::FullName() const {
    return info_.fullName != nullptr ? info_.fullName : "";
}

}  // namespace Brox::Host
