// AppModule: construction, attachment, Stop, destruction, the host event delivery's helpers and
// the cooperative yield. The requests, the event tables and the timers are components with
// files of their own.
#include "plugin/app_module.h"

#include <exception>
#include <new>

#include "logging/log_print.h"
#include "plugin/internal/live_objects.h"
#include "plugin/telemetry_sender.h"
#include "remoting/host_value_conversion.h"

namespace Brox::Client {

void AppModuleInterface::SubscribeResourceChannel(std::string_view /*uri*/) {}
void AppModuleInterface::UnsubscribeResourceChannel(std::string_view /*uri*/) {}

AppModule::AppModule() {
    // A module the runtime would not recognise in the host's callbacks must not be handed out.
    if (!internal::AddLiveObject(this, internal::LiveKind::Module)) {
        // The destructor does not run for an object whose constructor throws, so RemoveLiveObject
        // is not called for a module that was never added.
        throw std::bad_alloc();
    }
}

AppModule::~AppModule() {
    // Runs before the components are destroyed, so a callback that names this module is turned
    // away by LiveModule while they are torn down.
    internal::RemoveLiveObject(this, internal::LiveKind::Module);
}

void AppModule::SubscribeResourceChannel(std::string_view uri) {
    events_.SubscribeResourceChannel(*this, uri);
}

void AppModule::UnsubscribeResourceChannel(std::string_view uri) {
    events_.UnsubscribeResourceChannel(*this, uri);
}

void AppModule::Attach(std::uint32_t hostContext, std::string userAgent) {
    hostContext_ = hostContext;
    userAgent_ = std::move(userAgent);
    telemetry_ = std::make_unique<TelemetrySender>(*this);
    // Copies the pointer as it is now, so SetRegistry has to come before Attach; a later
    // SetRegistry does not reach this copy.
    attachedRegistry_ = registry_;
    requestClient_ = this;
    SubscribeHostEvent<PluginServiceProxyResponse>(
        "OnServiceProxyUuidEvent",
        [this](const PluginServiceProxyResponse& response) {
            serviceProxy_.OnReply(response.uuid, response);
        },
        1);
    SubscribeHostEvent<PluginServiceProxyResponse>(
        "OnServiceProxyMethodEvent",
        [this](const PluginServiceProxyResponse& response) {
            // The key must be built just as the requester built it: service "a" and method "b"
            // give "a.b". The event above uses the uuid instead.
            serviceProxy_.OnReply(Format("%1.%2", response.serviceName, response.methodName),
                                  response);
        },
        1);
    SubscribeHostEvent<PluginServiceProxyResponse>(
        "OnServiceProxyAsyncEvent",
        [this](const PluginServiceProxyResponse& response) {
            serviceProxy_.OnAsyncEvent(Format("%1.%2", response.serviceName, response.methodName),
                                       response);
        },
        1);
}

void AppModule::Stop() {
    events_.UnsubscribeAll(*this);
    lcds_.ClearHandlers();
    serviceProxy_.Clear();
    timers_.Clear();
    events_.ClearResourceHandlers();
}

void AppModule::PublishResourceDeleted(std::string_view uri) {
    PluginResourceEvent event;
    event.uri.assign(uri);
    // The event carries no data. Typed resource handlers skip the conversion for a Delete and
    // receive a default value.
    event.eventType = PluginResourceEventType::Delete;
    FireResourceEvent(kResourceEventName, event);
}

void AppModule::RecordLcdsType(std::string_view typeName, const TypeIdentity* type,
                               std::string_view className) {
    // A repeated name or type overwrites its earlier class, so the last record counts.
    lcdsTypeNameToClass_[std::string(typeName)] = std::string(className);
    lcdsTypeToClass_[type] = std::string(className);
}

AppModule* AppModule::LiveModule(void* userData, const char* what) noexcept {
    // The pointer may be left over from a destroyed module, so it is looked up before it is cast
    // or used. It must have been made from an AppModule pointer for the cast to hold.
    if (!internal::IsLiveObject(userData, internal::LiveKind::Module)) {
        LogPrint(LogLevel::Error, kLogGroupDbg,
                 "Plugin runtime: %s for a module that is not loaded was ignored", what);
        return nullptr;
    }
    return static_cast<AppModule*>(userData);
}

bool AppModule::ReadEventPayload(const HostEventRecord& record, BindingProperty& value) noexcept {
    try {
        BindingResult result;
        if (!FromHostValue(result, value, record.payload, "<result>")) {
            internal::DebugTrace("Couldn't convert payload %s for event %s: %s", "host value",
                                 record.name, result.ErrorMessage());
            return false;
        }
        return true;
    } catch (const std::exception& error) {
        internal::LogHandlerFailure(record.name, error.what());
        return false;
    }
}

void AppModule::DestroyWhenIdle() noexcept {
    if (frames_ == 0) {
        // The caller must not touch the module after this call, as it may be gone.
        delete this;
    } else {
        destroyWhenIdle_ = true;
    }
}

void AppModule::LeaveFrame() noexcept {
    // With two nested frames the inner one leaves the count at 1 and the outer one brings it to 0
    // and deletes. Nothing may use a member after that.
    if (--frames_ == 0 && destroyWhenIdle_) {
        delete this;
    }
}

void AppModule::WaitYield() {
    // Enter and leave must stay paired around the yield.
    HostEnterWait("Wait: yield", 0);
    HostYield();
    HostLeaveWait();
}

}  // namespace Brox::Client
