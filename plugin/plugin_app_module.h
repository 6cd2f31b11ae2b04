// PluginAppModule: the module base of a plugin loaded by the desktop client's host. It
// implements the module's nine host operations on the host's table, holds the plugin's identity
// (name, tags, the host's interface version), owns the API object (the registry the host calls
// through), the log bridge and the three callbacks handed to the host, and offers the
// registration helpers that tag what the plugin registers with the module's tags.
//
// A plugin derives from it, overrides RegisterApi (its types and resources) and Start (its
// subscriptions and timers), and exports an entry point that calls LoadPlugin
// (plugin/plugin_load.h) with its class and short name.
//
// Ownership: the module owns the API object, the log target and (through AppModule) every
// handler; the host owns HostServices and its table, whose address the module keeps from
// Initialize until it is destroyed. The callbacks member, the full name and the API interface
// record are handed to the host and stay valid until Shutdown destroys the module.
//
// Threads: the host calls the callbacks and the host operations run on the host's thread; see
// AppModule for the two locks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/abi/host_records.h"
#include "plugin/app_module.h"
#include "plugin/plugin_log_target.h"
#include "plugin/plugin_name.h"
#include "plugin/plugin_version.h"
#include "remoting/binding_api.h"

namespace Brox::Client {

class PluginAppModule : public AppModule {
public:
    // Takes a reference on the logging core, creates the API object (with its built-in types)
    // and fills the callbacks.
    PluginAppModule();
    // Destroys the API object, the tags, the name, the log target, then releases the logging
    // core's reference.
    ~PluginAppModule() override;

    // ---- host operations: entries 0 to 8 of the host's table ---------------------------------

    void HostSendRequest(HostResponse* response, const HostRequest* request) override;
    void HostEntry1(std::uint32_t first, std::uint32_t second) override;
    void HostFireEvent(const HostEventRecord* record) override;
    void HostSubscribeEvent(const char* name, std::uint32_t hostContext, EventCallback callback,
                            void* userData, std::uint32_t flag) override;
    void HostUnsubscribeEvent(const char* name, std::uint32_t hostContext) override;
    void HostScheduleCall(const char* label, ScheduledCallback callback, void* userData,
                          double delaySeconds, std::uint32_t flags) override;
    void HostYield() override;
    void HostEnterWait(const char* label, std::uint32_t flags) override;
    void HostLeaveWait() override;

    // ---- what a plugin overrides -----------------------------------------------------------

    // Registers the plugin's own types and resources (nothing here).
    virtual void RegisterApi();
    // Subscribes and starts timers; the result is what Initialize returns (true here).
    virtual bool Start();

    // ---- registration helpers ----------------------------------------------------------------

    // A resource: a function for GET on exactly `path` whose getter returns the record or a
    // Brox::ResourceAnswer; tagged with the module's tags.
    template <typename Getter>
    BindingFunctionRegistration RegisterResource(std::string_view path, Getter getter);
    template <typename T>
    BindingStructBuilder<T> RegisterRecord(std::string_view name);
    template <typename E>
    BindingEnumBuilder<E> RegisterEnum(std::string_view name);
    // Records typeName -> className and T's identity -> className, then registers T under
    // typeName (no tags).
    template <typename T>
    BindingStructBuilder<T> RegisterLcdsType(std::string_view typeName, std::string_view className);
    // Keeps `registry` as the module's registry and registers the host's core types and events
    // there, each tagged "vclient".
    void RegisterHostCoreTypes(BindingRegistry& registry);

    // ---- the log bridge ----------------------------------------------------------------------

    // Detaches the console and debugger targets and attaches a PluginLogTarget on the host's
    // WriteLog, unless a target of that name is attached already.
    void InstallLogBridge();
    PluginLogTarget* LogTarget() const noexcept { return logTarget_.get(); }

    // ---- identity and the host's view -----------------------------------------------------------

    BindingApi& Api() noexcept { return *api_; }
    const BindingApi& Api() const noexcept { return *api_; }
    const PluginName& Name() const noexcept { return name_; }
    void SetName(PluginName name) { name_ = std::move(name); }
    const std::vector<std::string>& Tags() const noexcept { return tags_; }
    void SetTags(std::vector<std::string> tags) { tags_ = std::move(tags); }
    const PluginApiVersion& HostApiVersion() const noexcept { return hostApiVersion_; }
    void SetHostApiVersion(PluginApiVersion version) { hostApiVersion_ = std::move(version); }
    const PluginCallbacks* Callbacks() const noexcept { return &callbacks_; }
    // The host's services (null before Initialize).
    const HostServices* Services() const noexcept { return hostServices_; }
    // The API interface record handed to the host, built at load.
    const HostApiInterface* ApiInterface() const noexcept { return &apiInterface_; }
    void BuildApiInterface() { apiInterface_ = api_->BuildHostApi(); }

    // ---- the three callbacks -------------------------------------------------------------------

    // Initialize and Shutdown run inside a frame of the module (AppModule::Frame). Shutdown
    // stops the module, detaches the log bridge and closes the way to the host (no host call
    // after it returned); the module is destroyed at once, or, when Shutdown came inside a call
    // of the host into the module, when the outermost such call returns.
    static bool BROX_HOST_CALL Initialize(void* module, HostServices* services) noexcept;
    static void BROX_HOST_CALL Shutdown(void* module) noexcept;
    static void BROX_HOST_CALL GetMemoryStats(void* module, PluginMemoryStats* stats) noexcept;
    // The callback of the module's endpoint records: the API object's, inside a frame.
    static uint32_t BROX_HOST_CALL EndpointEntry(HostResponse* response,
                                                 HostRequest* request) noexcept;

private:
    // The API object of a module, which knows its module (the endpoint callback's way back).
    class ModuleApi final : public BindingApi {
    public:
        explicit ModuleApi(PluginAppModule& owner) : owner_(owner) {}
        PluginAppModule& Owner() const noexcept { return owner_; }

    private:
        PluginAppModule& owner_;
    };

    // The host's table, or null (and one logged line) before Initialize.
    const HostTable* Table(const char* operation) const noexcept;
    bool InitializeWith(HostServices* services);
    template <typename Builder>
    Builder Tagged(Builder builder) const;

    PluginApiVersion hostApiVersion_;
    std::unique_ptr<PluginLogTarget> logTarget_;
    PluginName name_;
    std::vector<std::string> tags_;
    std::unique_ptr<BindingApi> api_;
    HostServices* hostServices_ = nullptr;
    PluginCallbacks callbacks_{};
    HostApiInterface apiInterface_{};
    bool initialized_ = false;
    bool hostClosed_ = false;  // Shutdown returned: no host call any more
};

// ---- template definitions -------------------------------------------------------------------

template <typename Builder>
Builder PluginAppModule::Tagged(Builder builder) const {
    builder.AddTags(tags_);
    return builder;
}

template <typename Getter>
BindingFunctionRegistration PluginAppModule::RegisterResource(std::string_view path,
                                                              Getter getter) {
    BindingFunctionRegistration registration = api_->RegisterResource(path, std::move(getter));
    if (!registration.existed) {
        for (const std::string& tag : tags_) {
            registration.descriptor->tags.push_back(tag);
        }
    }
    return registration;
}

template <typename T>
BindingStructBuilder<T> PluginAppModule::RegisterRecord(std::string_view name) {
    return Tagged(api_->RegisterStruct<T>(name));
}

template <typename E>
BindingEnumBuilder<E> PluginAppModule::RegisterEnum(std::string_view name) {
    return Tagged(api_->RegisterEnum<E>(name));
}

template <typename T>
BindingStructBuilder<T> PluginAppModule::RegisterLcdsType(std::string_view typeName,
                                                          std::string_view className) {
    RecordLcdsType(typeName, StaticType::Identity<T>(), className);
    return api_->RegisterStruct<T>(typeName);
}

}  // namespace Brox::Client
