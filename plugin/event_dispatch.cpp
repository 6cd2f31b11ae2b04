// AppModule: host event subscriptions, resource channels and the URI dispatcher, LCDS dispatch,
// service-proxy replies and the publication of resource changes.
#include <exception>
#include <vector>

#include "binding/binding_result.h"
#include "logging/log_print.h"
#include "plugin/app_module.h"
#include "remoting/host_response.h"
#include "remoting/host_value_conversion.h"

namespace Brox::Client {
namespace {

// Runs one handler; an exception it throws is logged and goes no further.
template <typename F>
void RunHandler(const char* what, F&& call) noexcept {
    try {
        call();
    } catch (const std::exception& error) {
        LogPrint(LogLevel::Error, kLogGroupDbg, "Plugin runtime: %s failed: %s", what,
                 error.what());
    } catch (...) {
        LogPrint(LogLevel::Error, kLogGroupDbg, "Plugin runtime: %s failed: %s", what,
                 "unknown exception");
    }
}

}  // namespace

// ---- host events ------------------------------------------------------------------------------

void AppModule::SubscribeHostEventErased(std::string_view name,
                                         std::shared_ptr<HostEventHandler> handler,
                                         EventCallback delivery, std::uint32_t flag) {
    std::string key(name);
    DebugTrace("Subscribing to event: %s", key);
    hostEventHandlers_[key] = std::move(handler);
    HostSubscribeEvent(key.c_str(), hostContext_, delivery, static_cast<void*>(this), flag);
}

std::shared_ptr<AppModule::HostEventHandler> AppModule::FindHostEventHandler(
    const char* name) const {
    if (name == nullptr) {
        return nullptr;
    }
    const auto found = hostEventHandlers_.find(name);
    return found == hostEventHandlers_.end() ? nullptr : found->second;
}

bool AppModule::ReadEventPayload(const HostEventRecord& record, BindingProperty& value) noexcept {
    try {
        BindingResult result;
        if (!FromHostValue(result, value, record.payload, "<result>")) {
            DebugTrace("Couldn't convert payload %s for event %s: %s", "host value", record.name,
                       result.ErrorMessage());
            return false;
        }
        return true;
    } catch (const std::exception& error) {
        LogDeliveryFailure(record.name, error.what());
        return false;
    }
}

// ---- resource channels ------------------------------------------------------------------------

void AppModule::SubscribeResourceChannel(std::string_view uri) {
    const std::string channel = ResourceChannelName(uri);
    int& count = resourceChannelCounts_[channel];
    if (count++ == 0) {
        SubscribeHostEvent<PluginResourceEvent>(
            channel, [this](const PluginResourceEvent& event) { DispatchResourceEvent(event); }, 0);
    }
}

void AppModule::UnsubscribeResourceChannel(std::string_view uri) {
    const std::string channel = ResourceChannelName(uri);
    const auto found = resourceChannelCounts_.find(channel);
    if (found == resourceChannelCounts_.end() || found->second <= 0) {
        return;  // never subscribed, or already down to zero
    }
    if (found->second-- == 1) {
        DebugTrace("Unsubscribing to event: %s", channel);
        HostUnsubscribeEvent(channel.c_str(), hostContext_);
        hostEventHandlers_.erase(channel);
    }
}

void AppModule::StoreResourceHandler(std::string_view key, ResourceHandler wrapped) {
    const bool pattern = key.find('*') != std::string_view::npos;
    auto handler = std::make_shared<ResourceHandler>(std::move(wrapped));
    auto& table = pattern ? patternResourceHandlers_ : exactResourceHandlers_;
    table[std::string(key)] = handler;
    SubscribeResourceChannel(key);
    if (pattern) {
        return;
    }
    RequestOutcome<BindingProperty> current = Get(key);
    if (current) {
        PluginResourceEvent event{std::string(key), PluginResourceEventType::Create,
                                  std::move(current.Value())};
        RunHandler("the initial call of a resource handler", [&] { (*handler)(event); });
    }
}

void AppModule::DispatchResourceEvent(const PluginResourceEvent& event) {
    const PluginResourceEvent* delivered = &event;
    PluginResourceEvent rooted;
    if (event.uri.empty() || event.uri.front() != '/') {
        rooted = event;
        rooted.uri.insert(rooted.uri.begin(), '/');
        delivered = &rooted;
    }
    // The handlers to call are taken first, so that a handler may subscribe or unsubscribe.
    std::vector<std::shared_ptr<ResourceHandler>> handlers;
    if (const auto exact = exactResourceHandlers_.find(delivered->uri);
        exact != exactResourceHandlers_.end()) {
        handlers.push_back(exact->second);
    }
    for (const auto& [pattern, handler] : patternResourceHandlers_) {
        if (MatchResourcePattern(pattern, delivered->uri)) {
            handlers.push_back(handler);
        }
    }
    for (const auto& handler : handlers) {
        RunHandler("a resource handler", [&] { (*handler)(*delivered); });
    }
}

// ---- LCDS ---------------------------------------------------------------------------------------

std::future<AppModule::PluginLcdsEvent> AppModule::AddLcdsWaiter(std::string typeName) {
    std::promise<PluginLcdsEvent> promise;
    std::future<PluginLcdsEvent> future = promise.get_future();
    lcdsWaiters_[std::move(typeName)] = std::move(promise);
    return future;
}

void AppModule::DispatchLcdsEvent(const PluginLcdsEvent& event) {
    if (const auto waiter = lcdsWaiters_.find(event.typeName); waiter != lcdsWaiters_.end()) {
        std::promise<PluginLcdsEvent> promise = std::move(waiter->second);
        lcdsWaiters_.erase(waiter);
        promise.set_value(event);
        return;
    }
    if (lcdsHandlers_.count(event.typeName) == 0) {
        return;
    }
    Defer(
        Format("Event: OnLcdsEvent (%1)", event.typeName),
        [this, copy = event] {
            const auto handler = lcdsHandlers_.find(copy.typeName);
            if (handler != lcdsHandlers_.end()) {
                // A copy, so that the handler may replace its own entry.
                const LcdsHandler run = handler->second;
                run(copy);
            }
        },
        SteadyNow());
}

// ---- service proxy ----------------------------------------------------------------------------

void AppModule::AddServiceProxyRequest(std::string key, ServiceProxyHandler handler) {
    {
        const std::lock_guard<std::mutex> guard(serviceProxyLock_);
        pendingServiceProxyRequests_[std::move(key)] = std::move(handler);
    }
    // A reply that arrived before the request was made is stored: it fulfils the request now.
    FulfilServiceProxyRequests();
}

void AppModule::AddAsyncServiceProxyHandler(std::string key, ServiceProxyHandler handler) {
    const std::lock_guard<std::mutex> guard(serviceProxyLock_);
    asyncServiceProxyHandlers_[std::move(key)] = std::move(handler);
}

void AppModule::OnServiceProxyReply(std::string key, const PluginServiceProxyResponse& response) {
    {
        const std::lock_guard<std::mutex> guard(serviceProxyLock_);
        serviceProxyResponses_[std::move(key)] = response;
    }
    FulfilServiceProxyRequests();
}

void AppModule::FulfilServiceProxyRequests() {
    const std::lock_guard<std::mutex> guard(serviceProxyLock_);
    for (auto stored = serviceProxyResponses_.begin(); stored != serviceProxyResponses_.end();
         ++stored) {
        const auto pending = pendingServiceProxyRequests_.find(stored->first);
        if (pending == pendingServiceProxyRequests_.end()) {
            continue;
        }
        // Taken out of the tables before the handler runs, so that nothing it does can
        // invalidate them.
        const std::string key = stored->first;
        const ServiceProxyHandler handler = std::move(pending->second);
        const PluginServiceProxyResponse response = std::move(stored->second);
        pendingServiceProxyRequests_.erase(pending);
        serviceProxyResponses_.erase(stored);
        RunHandler("a service proxy request", [&] { handler(response); });
        LogPrint(LogLevel::Always, kLogGroupDbg, "Fulfilled service proxy request: %s",
                 key.c_str());
        return;
    }
}

void AppModule::OnAsyncServiceProxyEvent(const PluginServiceProxyResponse& response) {
    const std::string key = Format("%1.%2", response.serviceName, response.methodName);
    const std::lock_guard<std::mutex> guard(serviceProxyLock_);
    const auto handler = asyncServiceProxyHandlers_.find(key);
    if (handler == asyncServiceProxyHandlers_.end()) {
        LogPrint(LogLevel::Error, kLogGroupDbg,
                 "Could not find registered handler for async service proxy event %s", key.c_str());
        return;
    }
    const ServiceProxyHandler run = handler->second;
    RunHandler("an async service proxy handler", [&] { run(response); });
}

// ---- publication --------------------------------------------------------------------------------

void AppModule::FireResourceEvent(std::string_view genericName, const PluginResourceEvent& event) {
    BindingResult converted;
    ValueToProperty(converted, event, registry_);
    if (!converted.Succeeded()) {
        DebugTrace("Couldn't convert resource %s for event uri \"%s\"", "PluginResourceEvent",
                   event.uri);
        return;
    }
    HostEventRecord record{};
    struct Release {
        HostValue* value;
        ~Release() { ReleaseHostValue(value); }
    } release{&record.payload};
    ToHostValue(&record.payload, converted.Value(), registry_);

    const std::string channel = ResourceChannelName(event.uri);
    DebugTrace("Sending event: %s", channel);
    record.name = channel.c_str();
    HostFireEvent(&record);
    if (channel != genericName) {
        const std::string generic(genericName);
        record.name = generic.c_str();
        HostFireEvent(&record);
    }
}

void AppModule::PublishResourceDeleted(std::string_view uri) {
    PluginResourceEvent event;
    event.uri.assign(uri);
    event.eventType = PluginResourceEventType::Delete;
    FireResourceEvent(kResourceEventName, event);
}

}  // namespace Brox::Client
