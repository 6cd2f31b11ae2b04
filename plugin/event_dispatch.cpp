// EventSubscriptions: host event subscriptions, resource channels and the URI dispatcher, and
// the publication of resource changes. The LCDS and service-proxy tables are templates over
// the module's records (plugin/event_dispatch.h, plugin/service_proxy_table.h).
#include "plugin/event_dispatch.h"

#include <algorithm>
#include <exception>
#include <new>
#include <vector>

#include "binding/binding_result.h"
#include "binding/record_conversion.h"
#include "plugin/app_module.h"
#include "plugin/event_names.h"
#include "plugin/internal/debug_trace.h"
#include "plugin/internal/handler_failure.h"
#include "plugin/internal/host_value_guard.h"
#include "remoting/host_value_conversion.h"

namespace Brox::Client {

// ---- host events ------------------------------------------------------------------------------

void EventSubscriptions::SubscribeHostEvent(AppModule& module, std::string_view name,
                                            std::shared_ptr<HostEventHandler> handler,
                                            EventCallback delivery, std::uint32_t flag) {
    // A module shutting down subscribes nothing more: its Stop has run, or is running.
    if (module.ShuttingDown()) {
        return;
    }
    std::string key(name);
    internal::DebugTrace("Subscribing to event: %s", key);
    hostEventHandlers_[key] = std::move(handler);
    module.HostSubscribeEvent(key.c_str(), module.HostContext(), delivery,
                              static_cast<void*>(&module), flag);
}

std::shared_ptr<EventSubscriptions::HostEventHandler> EventSubscriptions::FindHostEventHandler(
    const char* name) const {
    if (name == nullptr) {
        return nullptr;
    }
    const auto found = hostEventHandlers_.find(name);
    return found == hostEventHandlers_.end() ? nullptr : found->second;
}

void EventSubscriptions::UnsubscribeAll(AppModule& module) {
    // The table is taken out first: each unsubscription is a host call, inside which other work
    // may change the table; the names unsubscribed are the ones held when Stop began.
    std::unordered_map<std::string, std::shared_ptr<HostEventHandler>> handlers;
    handlers.swap(hostEventHandlers_);
    // In name order, so that the host sees the same sequence in every build; without memory for
    // the order, in the table's own order: every name is unsubscribed all the same.
    std::vector<const std::string*> names;
    try {
        names.reserve(handlers.size());
        for (const auto& [name, handler] : handlers) {
            names.push_back(&name);
        }
        std::sort(names.begin(), names.end(),
                  [](const std::string* a, const std::string* b) { return *a < *b; });
    } catch (const std::bad_alloc&) {
        names.clear();
    }
    const std::uint32_t hostContext = module.HostContext();
    if (names.size() == handlers.size()) {
        for (const std::string* name : names) {
            internal::DebugTrace("Unsubscribing to event: %s", *name);
            module.HostUnsubscribeEvent(name->c_str(), hostContext);
        }
    } else {
        for (const auto& [name, handler] : handlers) {
            internal::DebugTrace("Unsubscribing to event: %s", name);
            module.HostUnsubscribeEvent(name.c_str(), hostContext);
        }
    }
}

bool EventSubscriptions::HasHostEventHandler(std::string_view name) const {
    return hostEventHandlers_.count(std::string(name)) != 0;
}

int EventSubscriptions::ResourceChannelCount(std::string_view channel) const {
    const auto found = resourceChannelCounts_.find(std::string(channel));
    return found == resourceChannelCounts_.end() ? 0 : found->second;
}

// ---- resource channels ------------------------------------------------------------------------

void EventSubscriptions::SubscribeResourceChannel(AppModule& module, std::string_view uri) {
    const std::string channel = ResourceChannelName(uri);
    int& count = resourceChannelCounts_[channel];
    if (count++ == 0) {
        module.SubscribeHostEvent<PluginResourceEvent>(
            channel,
            [this, &module](const PluginResourceEvent& event) {
                DispatchResourceEvent(module, event);
            },
            0);
    }
}

void EventSubscriptions::UnsubscribeResourceChannel(AppModule& module, std::string_view uri) {
    const std::string channel = ResourceChannelName(uri);
    const auto found = resourceChannelCounts_.find(channel);
    if (found == resourceChannelCounts_.end() || found->second <= 0) {
        return;  // never subscribed, or already down to zero
    }
    if (found->second-- == 1) {
        internal::DebugTrace("Unsubscribing to event: %s", channel);
        module.HostUnsubscribeEvent(channel.c_str(), module.HostContext());
        hostEventHandlers_.erase(channel);
    }
}

void EventSubscriptions::SubscribeResource(AppModule& module, std::string_view key,
                                           ResourceHandler wrapped) {
    const bool pattern = key.find('*') != std::string_view::npos;
    auto handler = std::make_shared<ResourceHandler>(std::move(wrapped));
    auto& table = pattern ? patternResourceHandlers_ : exactResourceHandlers_;
    table[std::string(key)] = handler;
    // Through the module: its channel operations are the module's virtual ones.
    module.SubscribeResourceChannel(key);
    if (pattern) {
        return;
    }
    RequestOutcome<BindingProperty> current = module.Get(key);
    if (current && !module.ShuttingDown()) {
        PluginResourceEvent event{std::string(key), PluginResourceEventType::Create,
                                  std::move(current.Value())};
        internal::RunHandler("the initial call of a resource handler", [&] { (*handler)(event); });
    }
}

void EventSubscriptions::DispatchResourceEvent(AppModule& module,
                                               const PluginResourceEvent& event) {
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
        // A handler before may have shut the module down: the others are not called.
        if (module.ShuttingDown()) {
            return;
        }
        internal::RunHandler("a resource handler", [&] { (*handler)(*delivered); });
    }
}

// ---- publication --------------------------------------------------------------------------------

void EventSubscriptions::FireResourceEvent(AppModule& module, std::string_view genericName,
                                           const PluginResourceEvent& event) {
    BindingResult converted;
    ValueToProperty(converted, event, module.Registry());
    if (!converted.Succeeded()) {
        internal::DebugTrace("Couldn't convert resource %s for event uri \"%s\"",
                             "PluginResourceEvent", event.uri);
        return;
    }
    HostEventRecord record{};
    const internal::HostValueGuard release(&record.payload);
    ToHostValue(&record.payload, converted.Value(), module.Registry());

    const std::string channel = ResourceChannelName(event.uri);
    internal::DebugTrace("Sending event: %s", channel);
    record.name = channel.c_str();
    module.HostFireEvent(&record);
    if (channel != genericName && !module.ShuttingDown()) {
        const std::string generic(genericName);
        record.name = generic.c_str();
        module.HostFireEvent(&record);
    }
}

}  // namespace Brox::Client
