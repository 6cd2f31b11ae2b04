// AppModule: construction, attachment, Stop, destruction and the tables' introspection. The
// requests, the event machinery and the timers have files of their own.
#include "plugin/app_module.h"

#include <algorithm>
#include <chrono>
#include <new>
#include <vector>

#include "logging/log_print.h"
#include "plugin/internal/live_objects.h"
#include "plugin/telemetry_sender.h"

namespace Brox::Client {

// Counts from the steady clock's epoch, which has no fixed relation to the time of day, so results
// are useful just for comparing with each other and for adding delays.
TimePoint SteadyNow() noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void AppModuleInterface::SubscribeResourceChannel(std::string_view /*uri*/) {}
void AppModuleInterface::UnsubscribeResourceChannel(std::string_view /*uri*/) {}

AppModule::AppModule() {
    // A module the runtime would not recognise in the host's callbacks must not be handed out.
    if (!internal::AddLiveObject(this, internal::LiveKind::Module)) {
        // The constructor has not finished, so ~AppModule will not run and no removal is attempted
        // for this address.
        throw std::bad_alloc();
    }
}

AppModule::~AppModule() {
    // Done before the tables are destroyed, so that LiveModule turns away a host callback that
    // still carries this address.
    internal::RemoveLiveObject(this, internal::LiveKind::Module);
    const std::lock_guard<std::mutex> guard(deferredLock_);
    for (const auto& [id, call] : deferredCalls_) {
        // Entries of a std::map do not move, so this address has named the same call since it was
        // inserted.
        internal::RemoveLiveObject(&call, internal::LiveKind::DeferredCall);
    }
}

void AppModule::Attach(std::uint32_t hostContext, std::string userAgent) {
    hostContext_ = hostContext;
    userAgent_ = std::move(userAgent);
    telemetry_ = std::make_unique<TelemetrySender>(*this);
    // Copies the current pointer, so SetRegistry must come before Attach; a later SetRegistry
    // would not change this copy.
    attachedRegistry_ = registry_;
    requestClient_ = this;
    SubscribeHostEvent<PluginServiceProxyResponse>(
        "OnServiceProxyUuidEvent",
        [this](const PluginServiceProxyResponse& response) {
            OnServiceProxyReply(response.uuid, response);
        },
        1);
    SubscribeHostEvent<PluginServiceProxyResponse>(
        "OnServiceProxyMethodEvent",
        [this](const PluginServiceProxyResponse& response) {
            // Builds the "service.method" key, so service "a" with method "b" looks up "a.b"; the
            // uuid event above uses the uuid alone.
            OnServiceProxyReply(Format("%1.%2", response.serviceName, response.methodName),
                                response);
        },
        1);
    SubscribeHostEvent<PluginServiceProxyResponse>(
        "OnServiceProxyAsyncEvent",
        [this](const PluginServiceProxyResponse& response) { OnAsyncServiceProxyEvent(response); },
        1);
}

void AppModule::Stop() {
    // In name order, so that the host sees the same sequence in every build; without memory for
    // the order, in the table's own order: every name is unsubscribed all the same.
    std::vector<const std::string*> names;
    try {
        // The one allocation here: once it succeeds, the push_backs fit and the sort works in
        // place. The pointers refer to the table's own keys, so the table must stay unchanged
        // until it is cleared below.
        names.reserve(hostEventHandlers_.size());
        for (const auto& [name, handler] : hostEventHandlers_) {
            names.push_back(&name);
        }
        std::sort(names.begin(), names.end(),
                  [](const std::string* a, const std::string* b) { return *a < *b; });
    } catch (const std::bad_alloc&) {
        names.clear();
    }
    // Equal sizes mean that the order was built. After a failed reserve with 3 handlers, 0 differs
    // from 3 and the other branch runs; an empty table gives 0 and 0 and nothing is called.
    if (names.size() == hostEventHandlers_.size()) {
        for (const std::string* name : names) {
            DebugTrace("Unsubscribing to event: %s", *name);
            HostUnsubscribeEvent(name->c_str(), hostContext_);
        }
    } else {
        for (const auto& [name, handler] : hostEventHandlers_) {
            DebugTrace("Unsubscribing to event: %s", name);
            HostUnsubscribeEvent(name.c_str(), hostContext_);
        }
    }
    hostEventHandlers_.clear();
    lcdsHandlers_.clear();
    {
        // Service-proxy handlers run with this lock held and the mutex is not recursive, so Stop
        // must not be called from one of them.
        const std::lock_guard<std::mutex> guard(serviceProxyLock_);
        pendingServiceProxyRequests_.clear();
        asyncServiceProxyHandlers_.clear();
        serviceProxyResponses_.clear();
    }
    timers_.clear();
    exactResourceHandlers_.clear();
    patternResourceHandlers_.clear();
}

void AppModule::RecordLcdsType(std::string_view typeName, const TypeIdentity* type,
                               std::string_view className) {
    // Recording the same name or type again replaces the class, and each map is replaced on its
    // own.
    lcdsTypeNameToClass_[std::string(typeName)] = std::string(className);
    lcdsTypeToClass_[type] = std::string(className);
}

const std::string* AppModule::LcdsClassOfTypeName(std::string_view typeName) const {
    const auto found = lcdsTypeNameToClass_.find(std::string(typeName));
    // The pointer refers into the map; it survives the insertion of other names, but recording
    // this name again changes the string it points to.
    return found == lcdsTypeNameToClass_.end() ? nullptr : &found->second;
}

const std::string* AppModule::LcdsClassOfType(const TypeIdentity* type) const {
    const auto found = lcdsTypeToClass_.find(type);
    return found == lcdsTypeToClass_.end() ? nullptr : &found->second;
}

bool AppModule::HasHostEventHandler(std::string_view name) const {
    return hostEventHandlers_.count(std::string(name)) != 0;
}

int AppModule::ResourceChannelCount(std::string_view channel) const {
    const auto found = resourceChannelCounts_.find(std::string(channel));
    return found == resourceChannelCounts_.end() ? 0 : found->second;
}

std::size_t AppModule::DeferredCallCount() const {
    // The count is a snapshot: another thread may add a call as soon as the lock is released.
    const std::lock_guard<std::mutex> guard(deferredLock_);
    return deferredCalls_.size();
}

std::uint64_t AppModule::NextDeferredId() const {
    const std::lock_guard<std::mutex> guard(deferredLock_);
    return nextDeferredId_;
}

void AppModule::LogDeliveryFailure(const char* what, const char* reason) noexcept {
    // Both null checks are needed because %s must be given a string.
    LogPrint(LogLevel::Error, kLogGroupDbg, "Plugin runtime: %s failed: %s",
             what != nullptr ? what : "(unnamed)", reason != nullptr ? reason : "");
}

AppModule* AppModule::LiveModule(void* userData, const char* what) noexcept {
    // Looks the address up without dereferencing it, since the host may pass a module that has
    // been destroyed.
    if (!internal::IsLiveObject(userData, internal::LiveKind::Module)) {
        LogPrint(LogLevel::Error, kLogGroupDbg,
                 "Plugin runtime: %s for a module that is not loaded was ignored", what);
        return nullptr;
    }
    // Correct because the constructor registered its AppModule pointer; user data must be that
    // same pointer, not one to a derived class or another base.
    return static_cast<AppModule*>(userData);
}

}  // namespace Brox::Client
