#include "plugin/plugin_app_module.h"

#include <exception>

#include "core/memory/counting_allocator.h"
#include "logging/log_manager.h"
#include "logging/log_print.h"
#include "plugin/internal/live_objects.h"

namespace Brox::Client {
namespace {

// The module a callback's first argument names, or null when it names none that is loaded.
PluginAppModule* CalledModule(void* module, const char* callback) noexcept {
    // The lookup only compares the address and its kind and never reads through the pointer, so it
    // works for a module that is already freed.
    if (module == nullptr || !internal::IsLiveObject(module, internal::LiveKind::Module)) {
        LogPrint(LogLevel::Error, kLogGroupDbg,
                 "Plugin runtime: %s for a module that is not loaded was ignored", callback);
        return nullptr;
    }
    // The cast goes through AppModule because a void pointer has to be cast back to the type it
    // was made from. The step down to PluginAppModule is unchecked, so a live module reaching this
    // point has to be one.
    return static_cast<PluginAppModule*>(static_cast<AppModule*>(module));
}

void LogCallbackFailure(const char* callback, const char* reason) noexcept {
    LogPrint(LogLevel::Error, kLogGroupDbg, "Plugin runtime: %s failed: %s", callback, reason);
}

}  // namespace

PluginAppModule::PluginAppModule() : api_(nullptr) {
    LogManager::AddRef();
    try {
        api_ = std::make_unique<ModuleApi>(*this);
        // Endpoint calls run inside a frame of the module.
        api_->SetEndpointCallback(&PluginAppModule::EndpointEntry);
    } catch (...) {
        LogManager::Release();
        throw;
    }
    callbacks_.Initialize = &PluginAppModule::Initialize;
    callbacks_.Shutdown = &PluginAppModule::Shutdown;
    callbacks_.GetMemoryStats = &PluginAppModule::GetMemoryStats;
}

PluginAppModule::~PluginAppModule() {
    // The members are emptied by hand because their own destructors run only after this body, when
    // the logging reference is already released. The log target in particular has to go while the
    // logging core is still held.
    api_.reset();
    tags_.clear();
    name_ = {};
    logTarget_.reset();
    hostApiVersion_ = {};
    LogManager::Release();
}

// ---- host operations ----------------------------------------------------------------------------

const HostTable* PluginAppModule::Table(const char* operation) const noexcept {
    // After Shutdown returned the module makes no host call, and says nothing of it: the code
    // still unwinding in its frames merely finishes.
    if (hostClosed_) {
        return nullptr;
    }
    if (hostServices_ == nullptr || hostServices_->table == nullptr) {
        LogPrint(LogLevel::Error, kLogGroupDbg,
                 "Plugin runtime: %s before the host gave its services was not sent", operation);
        return nullptr;
    }
    return hostServices_->table;
}

void PluginAppModule::HostSendRequest(HostResponse* response, const HostRequest* request) {
    if (const HostTable* table = Table("a request"); table != nullptr && table->SendRequest) {
        table->SendRequest(table, response, request);
        return;
    }
    // No host to answer: an error response that owns nothing and needs no release.
    *response = HostResponse{};
    response->error =
        hostClosed_ ? "The plugin is shutting down." : "The plugin is not attached to a host.";
    response->statusCode = 503;
}

void PluginAppModule::HostEntry1(std::uint32_t first, std::uint32_t second) {
    if (const HostTable* table = Table("host entry 1"); table != nullptr && table->Entry1) {
        table->Entry1(table, first, second);
    }
}

void PluginAppModule::HostFireEvent(const HostEventRecord* record) {
    if (const HostTable* table = Table("an event"); table != nullptr && table->FireEvent) {
        table->FireEvent(table, record);
    }
}

void PluginAppModule::HostSubscribeEvent(const char* name, std::uint32_t hostContext,
                                         EventCallback callback, void* userData,
                                         std::uint32_t flag) {
    if (const HostTable* table = Table("a subscription");
        table != nullptr && table->SubscribeEvent) {
        table->SubscribeEvent(table, name, hostContext, callback, userData, flag);
    }
}

void PluginAppModule::HostUnsubscribeEvent(const char* name, std::uint32_t hostContext) {
    if (const HostTable* table = Table("an unsubscription");
        table != nullptr && table->UnsubscribeEvent) {
        table->UnsubscribeEvent(table, name, hostContext);
    }
}

void PluginAppModule::HostScheduleCall(const char* label, ScheduledCallback callback,
                                       void* userData, double delaySeconds, std::uint32_t flags) {
    if (const HostTable* table = Table("a scheduled call");
        table != nullptr && table->ScheduleCall) {
        table->ScheduleCall(table, label, callback, userData, delaySeconds, flags);
    }
}

void PluginAppModule::HostYield() {
    if (const HostTable* table = Table("a yield"); table != nullptr && table->Yield) {
        table->Yield(table);
    }
}

void PluginAppModule::HostEnterWait(const char* label, std::uint32_t flags) {
    if (const HostTable* table = Table("a wait"); table != nullptr && table->EnterWait) {
        table->EnterWait(table, label, flags);
    }
}

void PluginAppModule::HostLeaveWait() {
    if (const HostTable* table = Table("a wait"); table != nullptr && table->LeaveWait) {
        table->LeaveWait(table);
    }
}

void PluginAppModule::RegisterApi() {}

bool PluginAppModule::Start() {
    return true;
}

// ---- the log bridge -----------------------------------------------------------------------------

void PluginAppModule::InstallLogBridge() {
    LogManager* manager = LogManager::Acquire();
    // When a target of this name is already attached, a second one would write lines to the host
    // twice. In that case logTarget_ stays null, and so does the result of LogTarget().
    if (manager == nullptr || manager->FindTarget(PluginLogTarget::kName) != nullptr) {
        return;
    }
    manager->StdOutTarget().Detach();
    manager->StdErrTarget().Detach();
    manager->DebuggerTarget().Detach();
    manager->SetMinLevel(0);
    manager->SetSuppressedGroups(kLogGroupXtr);
    logTarget_ = std::make_unique<PluginLogTarget>(hostServices_ ? hostServices_->table : nullptr);
    // Takes over the manager's level, so it has to come after SetMinLevel above.
    logTarget_->Configure({manager->GetMinLevel(), 0, 0, PluginLogTarget::kFormat});
}

// ---- the callbacks ------------------------------------------------------------------------------

bool PluginAppModule::InitializeWith(HostServices* services) {
    if (initialized_) {
        LogPrint(LogLevel::Error, kLogGroupDbg,
                 "Plugin runtime: Initialize called again for %s was ignored",
                 name_.fullName.c_str());
        return false;
    }
    if (services == nullptr || services->table == nullptr) {
        // Without a table nothing can reach the host: the module cannot run.
        LogPrint(LogLevel::Error, kLogGroupDbg,
                 "Plugin runtime: Initialize without host services for %s was ignored",
                 name_.fullName.c_str());
        return false;
    }
    initialized_ = true;
    hostServices_ = services;
    InstallLogBridge();
    const std::uint32_t hostContext = services->hostContext;
    std::string userAgent = Format("BroxClient/%1 (%2)", hostApiVersion_, name_.fullName);
    Attach(hostContext, std::move(userAgent));
    const bool started = Start();
    // A host that shut the module down inside Start gets no running module.
    return started && !ShuttingDown();
}

bool BROX_HOST_CALL PluginAppModule::Initialize(void* module, HostServices* services) noexcept {
    PluginAppModule* self = CalledModule(module, "Initialize");
    if (self == nullptr) {
        return false;
    }
    const Frame frame(*self);
    try {
        return self->InitializeWith(services);
    } catch (const std::exception& error) {
        LogCallbackFailure("Initialize", error.what());
    } catch (...) {
        LogCallbackFailure("Initialize", "unknown exception");
    }
    return false;
}

void BROX_HOST_CALL PluginAppModule::Shutdown(void* module) noexcept {
    PluginAppModule* self = CalledModule(module, "Shutdown");
    if (self == nullptr) {
        return;
    }
    // One Shutdown is all a module gets: a second one, from inside the first (a host call of
    // its Stop), changes nothing.
    if (self->ShuttingDown()) {
        return;
    }
    const Frame frame(*self);
    self->SetShuttingDown();
    try {
        self->Stop();
    } catch (const std::exception& error) {
        LogCallbackFailure("Shutdown", error.what());
    } catch (...) {
        LogCallbackFailure("Shutdown", "unknown exception");
    }
    // The log bridge goes, and with it the last way to the host: from here on the module makes
    // no host call. It is destroyed when the outermost of its frames returns (this one, when the
    // host called Shutdown from outside the module).
    if (self->logTarget_ != nullptr) {
        self->logTarget_->Detach();
    }
    self->hostClosed_ = true;
    self->DestroyWhenIdle();
}

uint32_t BROX_HOST_CALL PluginAppModule::EndpointEntry(HostResponse* response,
                                                       HostRequest* request) noexcept {
    const auto* endpoint = request != nullptr
                               ? static_cast<const BindingApi::EndpointData*>(request->endpointData)
                               : nullptr;
    if (endpoint == nullptr || endpoint->api == nullptr) {
        return BindingApi::EndpointCallback(response, request);  // answers the invalid call
    }
    // Every API object of a module is the module's own (see the constructor).
    PluginAppModule& module = static_cast<ModuleApi*>(endpoint->api)->Owner();
    const Frame frame(module);
    return BindingApi::EndpointCallback(response, request);
}

// The counters do not belong to one module, so the module argument is ignored and needs no live
// check.
void BROX_HOST_CALL PluginAppModule::GetMemoryStats(void* /*module*/,
                                                    PluginMemoryStats* stats) noexcept {
    if (stats == nullptr) {
        return;
    }
    const Memory::CounterSnapshot counters = Memory::ReadCounters();
    stats->peakLiveBytes = counters.peakLiveBytes;
    stats->liveBlocksAtPeak = counters.liveBlocksAtPeak;
    stats->bytesAllocated = counters.bytesAllocated;
    stats->allocations = counters.allocations;
    stats->bytesFreed = counters.bytesFreed;
    stats->frees = counters.frees;
    // Written explicitly so that the host does not read whatever its record held before.
    stats->zero[0] = 0;
    stats->zero[1] = 0;
}

}  // namespace Brox::Client
