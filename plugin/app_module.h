// Brox::Client::AppModule: the host-independent part of every plugin module. It offers the
// plugin class requests to the host (Get, GetAs, Send, Delete, SendWithBody), event
// subscription and publication (SubscribeResource, SubscribeLcds, PublishResource,
// PublishResourceDeleted), timers and deferred work (StartTimer, Defer, WaitYield) and
// telemetry, each carried out by a component the module owns:
//
//   HostRequestClient      requests to the host                  plugin/host_requests.h
//   EventSubscriptions     host events, resource channels and    plugin/event_dispatch.h
//   LcdsSubscriptions      handlers, LCDS handlers and waiters
//   ServiceProxyTable      service-proxy requests and replies    plugin/service_proxy_table.h
//   DeferredCallTable      deferred calls                        plugin/timers.h
//   TimerTable             named repeating timers
//   TelemetrySender        telemetry posts                       plugin/telemetry_sender.h
//
// The module itself keeps its identity towards the host: the host context, the user agent, the
// registry, the request client pointer, the LCDS type maps and the shutting-down flag. It
// reaches the host only through nine pure virtual operations (HostSendRequest ...
// HostLeaveWait), which PluginAppModule (plugin/plugin_app_module.h) implements on the host's
// table, and which a test double may implement otherwise.
//
//   class MyModule : public PluginAppModule {
//       bool Start() override {
//           SubscribeResource<bool>("/example/v1/switch", [this](const ResourceEvent<bool>& e)
//           {...}); StartTimer("example.tick", 1.0, [this] { OnTick(); }); return true;
//       }
//   };
//
// Ownership: the module owns its components, and through them every handler, timer and
// deferred call; host event handlers are shared so that a delivery in progress keeps its
// handler alive. The registry is the API object, owned by PluginAppModule.
//
// Threads: host callbacks (deliveries, scheduled calls) arrive on the host's thread and use the
// tables without a lock. Two components guard what other threads may reach, each with its own
// mutex: the service-proxy table (its handlers run while its lock is held, so a handler must
// not call into it again) and the deferred-call table (never locked while a callable runs or
// the host is called). No code holds both.
//
// The rule every handler here and in a plugin holds: any host call (a request, a stream read, a
// yield, firing an event, subscribing, scheduling, a log line) may run any other plugin work —
// deliveries, deferred calls, timer ticks — and may even shut the plugin down before it
// returns. So no handler of the framework or of the plugin keeps an iterator, a reference or a
// pointer into state that such work can change (a table, a list, a handler it does not hold a
// share of) across a host call: it reads what it needs first, or looks it up again afterwards.
// After a host call, code that finds the module shutting down (ShuttingDown()) does nothing
// further.
//
// Lifetime: every call of the host into the module (a delivery, a deferred call or timer tick,
// an endpoint call, Initialize, Shutdown) runs inside a Frame. A Shutdown inside a frame
// finishes the module's shutdown at once (unsubscribes, clears the tables and timers, detaches
// the log bridge) and makes no host call after it returned; the module itself is destroyed when
// the outermost frame returns (DestroyWhenIdle), so the code still running in the frames finds
// its module intact, sees it shutting down and stops.
//
// Failures are values: no operation here throws into the host. A delivery or scheduled call
// whose handler throws logs one line and carries on; requests return a RequestError.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "api/registry.h"
#include "binding/binding_result.h"
#include "binding/property.h"
#include "binding/record_conversion.h"
#include "binding/type_identity.h"
#include "core/abi/host_records.h"
#include "plugin/event_dispatch.h"
#include "plugin/event_names.h"
#include "plugin/host_core_types.h"
#include "plugin/host_requests.h"
#include "plugin/internal/debug_trace.h"
#include "plugin/internal/handler_failure.h"
#include "plugin/request_outcome.h"
#include "plugin/service_proxy_table.h"
#include "plugin/timers.h"
#include "remoting/http_method.h"

namespace Brox::Client {

class TelemetrySender;

// The root of the module classes: the two resource-channel operations, which do nothing here,
// and the registry pointer (null until the module is attached).
class AppModuleInterface {
public:
    virtual void SubscribeResourceChannel(std::string_view uri);
    virtual void UnsubscribeResourceChannel(std::string_view uri);

protected:
    AppModuleInterface() = default;
    ~AppModuleInterface() = default;
    AppModuleInterface(const AppModuleInterface&) = delete;
    AppModuleInterface& operator=(const AppModuleInterface&) = delete;

    BindingRegistry* attachedRegistry_ = nullptr;
};

class AppModule : public AppModuleInterface {
public:
    // ---- the host's core records nested here -------------------------------------------------

    // A message of the LCDS messaging service, relayed by the host.
    struct PluginLcdsEvent {
        std::string clientId;
        std::string subtopic;
        std::string typeName;
        BindingProperty body;
    };
    struct PluginLcdsResponse {
        std::string typeName;
        BindingProperty body;
    };
    // A service-proxy reply.
    struct PluginServiceProxyResponse {
        std::string uuid;
        std::string serviceName;
        std::string methodName;
        std::string payload;
        std::string status;
        std::string error;
    };

    using ResourceHandler = EventSubscriptions::ResourceHandler;
    using LcdsHandler = LcdsSubscriptions<PluginLcdsEvent>::Handler;
    using ServiceProxyHandler = ServiceProxyTable<PluginServiceProxyResponse>::Handler;

    AppModule();
    // Destroys the components with every table, the telemetry sender and the user agent.
    // Deferred calls still scheduled with the host are discarded: the host must not run them
    // afterwards (one that does is ignored and logged).
    virtual ~AppModule();

    // Unsubscribes every host event (once each, with the host context), clears the host event,
    // LCDS, service-proxy and resource handler tables and the timers. Channel counts, deferred
    // calls, LCDS waiters and the LCDS type maps stay.
    virtual void Stop();

    // ---- the host, as the module reaches it ------------------------------------------------

    virtual void HostSendRequest(HostResponse* response, const HostRequest* request) = 0;
    virtual void HostEntry1(std::uint32_t first, std::uint32_t second) = 0;
    virtual void HostFireEvent(const HostEventRecord* record) = 0;
    virtual void HostSubscribeEvent(const char* name, std::uint32_t hostContext,
                                    EventCallback callback, void* userData, std::uint32_t flag) = 0;
    virtual void HostUnsubscribeEvent(const char* name, std::uint32_t hostContext) = 0;
    virtual void HostScheduleCall(const char* label, ScheduledCallback callback, void* userData,
                                  double delaySeconds, std::uint32_t flags) = 0;
    virtual void HostYield() = 0;
    virtual void HostEnterWait(const char* label, std::uint32_t flags) = 0;
    virtual void HostLeaveWait() = 0;

    // Reference-counted subscription of the URI's channel (plugin/event_names.h).
    void SubscribeResourceChannel(std::string_view uri) override;
    void UnsubscribeResourceChannel(std::string_view uri) override;

    // Stores the host context and user agent, replaces the telemetry sender, points the
    // registry and request client at this module and subscribes the three service-proxy events.
    void Attach(std::uint32_t hostContext, std::string userAgent);

    // ---- requests to the host ----------------------------------------------------------------

    RequestOutcome<void> Send(HttpMethod method, std::string_view path) {
        return requests_.Send(*this, method, path);
    }
    RequestOutcome<void> Delete(std::string_view path) { return Send(HttpMethod::Delete, path); }
    // The payload (a registered native type or a BindingProperty) as the only argument.
    template <typename T>
    RequestOutcome<void> SendWithBody(HttpMethod method, std::string_view path, const T& payload);
    RequestOutcome<BindingProperty> Get(std::string_view path) {
        return requests_.Get(*this, path);
    }
    template <typename T>
    RequestOutcome<T> GetAs(std::string_view path);

    // ---- events ------------------------------------------------------------------------------

    // Handler of every event of exact URI `key`, or of every URI matching `key` when it holds
    // "*" (replacing an earlier handler of the same key). Subscribes the channel; for an exact
    // key, the resource's current value (a Get) reaches the handler at once as a Create event.
    template <typename T>
    void SubscribeResource(std::string_view key,
                           std::function<void(const ResourceEvent<T>&)> handler);
    // Handler of the LCDS messages of `className`, their body converted to T; runs from a
    // deferred call, never inside the delivery.
    template <typename T>
    void SubscribeLcds(std::string_view className, std::function<void(const T&)> handler);
    // Fires the event on the URI's channel and, when that differs, on `genericName`.
    void FireResourceEvent(std::string_view genericName, const PluginResourceEvent& event) {
        events_.FireResourceEvent(*this, genericName, event);
    }
    template <typename T>
    void PublishResource(PluginResourceEventType eventType, std::string_view uri, const T& value);
    void PublishResourceDeleted(std::string_view uri);

    // Stores `handler` under `name` and subscribes the host event with the delivery function of
    // payload type P (a registered record).
    template <typename P>
    void SubscribeHostEvent(std::string_view name, std::function<void(const P&)> handler,
                            std::uint32_t flag);

    // Service-proxy requests waiting for their reply (key: the uuid, or "service.method"), and
    // handlers of asynchronous service-proxy events (key "service.method").
    void AddServiceProxyRequest(std::string key, ServiceProxyHandler handler) {
        serviceProxy_.AddRequest(std::move(key), std::move(handler));
    }
    void AddAsyncServiceProxyHandler(std::string key, ServiceProxyHandler handler) {
        serviceProxy_.AddAsyncHandler(std::move(key), std::move(handler));
    }
    // A one-shot wait for the next LCDS message of `typeName`; that message then reaches no
    // handler.
    std::future<PluginLcdsEvent> AddLcdsWaiter(std::string typeName) {
        return lcds_.AddWaiter(std::move(typeName));
    }

    // ---- timers and deferred work ------------------------------------------------------------

    // Runs `callable` on the host's thread at (or soon after) `due`. Any thread.
    void Defer(std::string_view label, std::function<void()> callable, TimePoint due) {
        deferred_.Defer(*this, label, std::move(callable), due);
    }
    // Starts, or restarts, the repeating timer `name`: `handler` runs every `intervalSeconds`,
    // the first time one interval from now; a restart makes the ticks already scheduled stale.
    void StartTimer(std::string_view name, double intervalSeconds, std::function<void()> handler) {
        timers_.StartTimer(*this, name, intervalSeconds, std::move(handler));
    }
    // Lets the host run its pending work now.
    void WaitYield();

    // ---- telemetry ---------------------------------------------------------------------------

    // The sender created by Attach (null before).
    TelemetrySender* Telemetry() const noexcept { return telemetry_.get(); }

    // ---- state ---------------------------------------------------------------------------------

    BindingRegistry* Registry() const noexcept { return registry_; }
    std::uint32_t HostContext() const noexcept { return hostContext_; }
    const std::string& UserAgent() const noexcept { return userAgent_; }
    bool ShuttingDown() const noexcept { return shuttingDown_; }
    void SetShuttingDown() noexcept { shuttingDown_ = true; }

    // ---- lifetime ------------------------------------------------------------------------------

    // A call of the host into the module, held while it runs; the outermost one to return
    // destroys a module whose destruction DestroyWhenIdle asked for. The module must have been
    // created with new (the plugin's entry point does so).
    class Frame {
    public:
        explicit Frame(AppModule& module) noexcept : module_(module) { ++module_.frames_; }
        ~Frame() { module_.LeaveFrame(); }
        Frame(const Frame&) = delete;
        Frame& operator=(const Frame&) = delete;

    private:
        AppModule& module_;
    };
    // How many frames are running.
    std::uint32_t Frames() const noexcept { return frames_; }
    // Destroys the module now, or, while frames are running, when the outermost one returns.
    void DestroyWhenIdle() noexcept;

    std::size_t HostEventHandlerCount() const noexcept { return events_.HostEventHandlerCount(); }
    bool HasHostEventHandler(std::string_view name) const {
        return events_.HasHostEventHandler(name);
    }
    // The channel's reference count (0 when never subscribed).
    int ResourceChannelCount(std::string_view channel) const {
        return events_.ResourceChannelCount(channel);
    }
    std::size_t ResourceHandlerCount() const noexcept { return events_.ResourceHandlerCount(); }
    std::size_t LcdsHandlerCount() const noexcept { return lcds_.HandlerCount(); }
    std::size_t TimerCount() const noexcept { return timers_.Count(); }
    std::size_t DeferredCallCount() const { return deferred_.Count(); }
    std::uint64_t NextDeferredId() const { return deferred_.NextId(); }

protected:
    // The registry conversions use; set when the host's core types are registered.
    void SetRegistry(BindingRegistry* registry) noexcept { registry_ = registry; }
    void RecordLcdsType(std::string_view typeName, const TypeIdentity* type,
                        std::string_view className);

private:
    // A deferred call and a timer tick name the module; they reach their table through it.
    friend class DeferredCallTable;
    friend class TimerTable;

    template <typename P>
    using TypedHostEventHandler = EventSubscriptions::TypedHostEventHandler<P>;

    template <typename P>
    static void BROX_HOST_CALL DeliverHostEvent(HostEventRecord* record) noexcept;

    // The module that a delivery's user data names, or null when it names no live module.
    static AppModule* LiveModule(void* userData, const char* what) noexcept;
    // Reads the record's payload into `value`; false (and a debug trace) when it is not valid.
    static bool ReadEventPayload(const HostEventRecord& record, BindingProperty& value) noexcept;
    // Converts `value` to P: false when it does not convert.
    template <typename P>
    bool ConvertValue(P& native, const BindingProperty& value, std::uint32_t context) const;

    void LeaveFrame() noexcept;

    // The components: none of them uses the module while it is built or destroyed.
    [[no_unique_address]] HostRequestClient requests_;
    EventSubscriptions events_;
    AppModule* requestClient_ = nullptr;
    BindingRegistry* registry_ = nullptr;
    std::uint32_t hostContext_ = 0;
    std::string userAgent_;
    std::unique_ptr<TelemetrySender> telemetry_;
    std::unordered_map<std::string, std::string> lcdsTypeNameToClass_;
    std::unordered_map<const TypeIdentity*, std::string> lcdsTypeToClass_;
    ServiceProxyTable<PluginServiceProxyResponse> serviceProxy_;
    DeferredCallTable deferred_;
    TimerTable timers_;
    LcdsSubscriptions<PluginLcdsEvent> lcds_;
    bool shuttingDown_ = false;
    std::uint32_t frames_ = 0;
    bool destroyWhenIdle_ = false;
};

// ---- template definitions -------------------------------------------------------------------

template <typename P>
bool AppModule::ConvertValue(P& native, const BindingProperty& value, std::uint32_t context) const {
    if constexpr (std::is_same_v<P, BindingProperty>) {
        native = value;
        return true;
    } else {
        BindingResult result;
        ValueFromProperty(result, native, value, "<value>", registry_, context);
        return result.Succeeded();
    }
}

template <typename P>
void AppModule::SubscribeHostEvent(std::string_view name, std::function<void(const P&)> handler,
                                   std::uint32_t flag) {
    auto entry = std::make_shared<TypedHostEventHandler<P>>();
    entry->payloadType = StaticType::Identity<P>();
    entry->handler = std::move(handler);
    events_.SubscribeHostEvent(*this, name, std::move(entry), &AppModule::DeliverHostEvent<P>,
                               flag);
}

template <typename P>
void BROX_HOST_CALL AppModule::DeliverHostEvent(HostEventRecord* record) noexcept {
    if (record == nullptr) {
        return;
    }
    AppModule* module = LiveModule(record->userData, "event delivery");
    if (module == nullptr) {
        return;
    }
    const Frame frame(*module);
    if (module->ShuttingDown()) {
        return;  // its handlers are gone
    }
    try {
        std::shared_ptr<EventSubscriptions::HostEventHandler> entry =
            module->events_.FindHostEventHandler(record->name);
        if (entry == nullptr || entry->payloadType != StaticType::Identity<P>()) {
            return;
        }
        internal::DebugTrace("Handling event %s", record->name);
        BindingProperty value;
        if (!ReadEventPayload(*record, value)) {
            return;
        }
        P native{};
        BindingResult result;
        ValueFromProperty(result, native, value, "<result>", module->registry_,
                          module->hostContext_);
        if (!result.Succeeded()) {
            internal::DebugTrace("Couldn't convert payload %s for event %s: %s",
                                 StaticType::Name<P>(), record->name, result.ErrorMessage());
            return;
        }
        static_cast<TypedHostEventHandler<P>&>(*entry).handler(native);
    } catch (const std::exception& error) {
        internal::LogHandlerFailure(record->name, error.what());
    } catch (...) {
        internal::LogHandlerFailure(record->name, "unknown exception");
    }
}

template <typename T>
void AppModule::SubscribeResource(std::string_view key,
                                  std::function<void(const ResourceEvent<T>&)> handler) {
    ResourceHandler wrapped = [this,
                               handler = std::move(handler)](const PluginResourceEvent& event) {
        if constexpr (std::is_same_v<T, BindingProperty>) {
            static_cast<void>(this);  // only the converting form needs the module
            if (event.eventType == PluginResourceEventType::Delete) {
                handler(PluginResourceEvent{event.uri, event.eventType, BindingProperty()});
            } else {
                handler(event);
            }
        } else {
            ResourceEvent<T> typed;
            typed.uri = event.uri;
            typed.eventType = event.eventType;
            if (event.eventType != PluginResourceEventType::Delete &&
                !ConvertValue(typed.data, event.data, 0)) {
                internal::DebugTrace("Couldn't convert resource event data for %s", event.uri);
                return;
            }
            handler(typed);
        }
    };
    events_.SubscribeResource(*this, key, std::move(wrapped));
}

template <typename T>
void AppModule::SubscribeLcds(std::string_view className, std::function<void(const T&)> handler) {
    LcdsHandler wrapped = [this, handler = std::move(handler)](const PluginLcdsEvent& event) {
        T body{};
        if (!ConvertValue(body, event.body, 0)) {
            internal::DebugTrace("Couldn't convert LCDS message body for %s", event.typeName);
            return;
        }
        handler(body);
    };
    lcds_.StoreHandler(className, std::move(wrapped));
    internal::DebugTrace("Subscribing to LCDS event: %s", className);
    SubscribeHostEvent<PluginLcdsEvent>(
        LcdsEventName(className),
        [this](const PluginLcdsEvent& event) { lcds_.Dispatch(*this, event); }, 1);
}

template <typename T>
void AppModule::PublishResource(PluginResourceEventType eventType, std::string_view uri,
                                const T& value) {
    PluginResourceEvent event;
    event.uri.assign(uri);
    event.eventType = eventType;
    if constexpr (std::is_same_v<T, BindingProperty>) {
        event.data = value;
    } else {
        BindingResult result;
        ValueToProperty(result, value, registry_);
        if (!result.Succeeded()) {
            internal::DebugTrace("Couldn't convert resource %s for event uri \"%s\"",
                                 StaticType::Name<T>(), event.uri);
            return;
        }
        event.data = std::move(result.Value());
    }
    FireResourceEvent(kResourceEventName, event);
}

template <typename T>
RequestOutcome<void> AppModule::SendWithBody(HttpMethod method, std::string_view path,
                                             const T& payload) {
    try {
        BindingResult result;
        if constexpr (std::is_same_v<T, BindingProperty>) {
            result = BindingResult(payload);
        } else {
            ValueToProperty(result, payload, registry_);
        }
        return requests_.SendPayload(*this, method, path, result);
    } catch (const std::exception& error) {
        return HostRequestClient::FailureError(
            "Request not sent: Error converting parameters for "
            "%1 %2: %3",
            400, method, path, error.what());
    }
}

template <typename T>
RequestOutcome<T> AppModule::GetAs(std::string_view path) {
    try {
        RequestOutcome<BindingProperty> answer = Get(path);
        if (!answer) {
            return answer.Error();
        }
        T native{};
        BindingResult result;
        ValueFromProperty(result, native, answer.Value(), "<result>", registry_, hostContext_);
        if (!result.Succeeded()) {
            return HostRequestClient::ResponseConversionError(HttpMethod::Get, path, result);
        }
        return native;
    } catch (const std::exception& error) {
        return HostRequestClient::FailureError("Error converting response for %1 %2: %3", 0,
                                               HttpMethod::Get, path, error.what());
    }
}

}  // namespace Brox::Client
