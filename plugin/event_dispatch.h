// A module's event subscriptions and their dispatch: the host events it subscribed (each with
// the handler its deliveries reach), the reference-counted resource channels, the handlers of
// exact resource URIs and of URI patterns, and the publication of resource changes
// (EventSubscriptions); the handlers of LCDS messages and the one-shot waiters for them
// (LcdsSubscriptions). The module (AppModule, plugin/app_module.h) owns one of each and
// forwards the typed operations (SubscribeResource, SubscribeLcds, PublishResource, ...) to them.
//
//   events.SubscribeResource(module, "/a/v1/value", wrapped);   // channel, current value
//   lcds.Dispatch(module, message);            // a waiter, or a deferred handler call
//
// The operations that reach the host take the module that owns the table: it is the host they
// reach and the user data of the deliveries.
//
// Ownership: each owns its tables and every handler in them. Host event handlers are shared, so
// that a delivery in progress keeps its handler alive when the handler is replaced or the table
// cleared; resource handlers likewise, so that a handler may subscribe or unsubscribe.
//
// Threads: deliveries, subscriptions and publications run on the host's thread and take no
// lock. LCDS handlers never run inside the delivery but from a deferred call.
//
// Host calls (subscribing, unsubscribing, firing, the initial Get) may run other plugin work or
// shut the module down: the handlers of a delivery are taken (shared) before any runs, Stop's
// unsubscriptions go through the table taken out of the module first, and a module shutting
// down subscribes nothing, calls no further handler and fires no second copy.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "binding/type_identity.h"
#include "core/abi/host_records.h"
#include "core/formatting/format.h"
#include "plugin/host_core_types.h"
#include "plugin/timers.h"

namespace Brox::Client {

class AppModule;

class EventSubscriptions {
public:
    using ResourceHandler = std::function<void(const PluginResourceEvent&)>;

    // The handler of one host event; the delivery function of payload type P finds it by name
    // and calls it only when its payload type is P.
    struct HostEventHandler {
        virtual ~HostEventHandler() = default;
        const TypeIdentity* payloadType = nullptr;
    };
    template <typename P>
    struct TypedHostEventHandler final : HostEventHandler {
        std::function<void(const P&)> handler;
    };

    EventSubscriptions() = default;
    EventSubscriptions(const EventSubscriptions&) = delete;
    EventSubscriptions& operator=(const EventSubscriptions&) = delete;

    // Stores `handler` under `name` (replacing an earlier one) and subscribes the host event
    // with `delivery`.
    void SubscribeHostEvent(AppModule& module, std::string_view name,
                            std::shared_ptr<HostEventHandler> handler, EventCallback delivery,
                            std::uint32_t flag);
    // The handler of `name`, shared, or null.
    std::shared_ptr<HostEventHandler> FindHostEventHandler(const char* name) const;

    // Reference-counted subscription of the URI's channel (plugin/event_names.h).
    void SubscribeResourceChannel(AppModule& module, std::string_view uri);
    void UnsubscribeResourceChannel(AppModule& module, std::string_view uri);

    // Stores the handler of exact URI `key`, or of the URIs matching `key` when it holds "*"
    // (replacing an earlier one), subscribes the channel through the module, and, for an exact
    // key, hands the handler the resource's current value (the module's Get) as a Create event.
    void SubscribeResource(AppModule& module, std::string_view key, ResourceHandler handler);

    // Fires the event on the URI's channel and, when that differs, on `genericName`.
    void FireResourceEvent(AppModule& module, std::string_view genericName,
                           const PluginResourceEvent& event);

    // Unsubscribes every host event (once each, in name order, with the host context) and
    // clears the host event table.
    void UnsubscribeAll(AppModule& module);
    void ClearResourceHandlers() noexcept {
        exactResourceHandlers_.clear();
        patternResourceHandlers_.clear();
    }

    std::size_t HostEventHandlerCount() const noexcept { return hostEventHandlers_.size(); }
    bool HasHostEventHandler(std::string_view name) const;
    // The channel's reference count (0 when never subscribed).
    int ResourceChannelCount(std::string_view channel) const;
    std::size_t ResourceHandlerCount() const noexcept {
        return exactResourceHandlers_.size() + patternResourceHandlers_.size();
    }

private:
    // The handler of every resource channel: the exact handler of the URI (with "/" put in
    // front when missing), then every pattern handler that matches it, while the module is not
    // shutting down.
    void DispatchResourceEvent(AppModule& module, const PluginResourceEvent& event);

    std::unordered_map<std::string, std::shared_ptr<ResourceHandler>> exactResourceHandlers_;
    std::unordered_map<std::string, std::shared_ptr<ResourceHandler>> patternResourceHandlers_;
    std::unordered_map<std::string, std::shared_ptr<HostEventHandler>> hostEventHandlers_;
    std::unordered_map<std::string, int> resourceChannelCounts_;
};

// Event: the LCDS message record (AppModule::PluginLcdsEvent), whose typeName selects the
// handler or waiter.
template <typename Event>
class LcdsSubscriptions {
public:
    using Handler = std::function<void(const Event&)>;

    LcdsSubscriptions() = default;
    LcdsSubscriptions(const LcdsSubscriptions&) = delete;
    LcdsSubscriptions& operator=(const LcdsSubscriptions&) = delete;

    // The handler of the messages of `className`, replacing an earlier one.
    void StoreHandler(std::string_view className, Handler handler) {
        lcdsHandlers_[std::string(className)] = std::move(handler);
    }
    // A one-shot wait for the next message of `typeName`; that message then reaches no handler.
    std::future<Event> AddWaiter(std::string typeName) {
        std::promise<Event> promise;
        std::future<Event> future = promise.get_future();
        lcdsWaiters_[std::move(typeName)] = std::move(promise);
        return future;
    }
    // A waiter of the message's type takes it; otherwise, when a handler exists, a call is
    // deferred (Module::Defer) to now that runs the handler then registered, if any.
    template <typename Module>
    void Dispatch(Module& module, const Event& event);
    void ClearHandlers() noexcept { lcdsHandlers_.clear(); }
    std::size_t HandlerCount() const noexcept { return lcdsHandlers_.size(); }

private:
    std::unordered_map<std::string, Handler> lcdsHandlers_;
    std::unordered_map<std::string, std::promise<Event>> lcdsWaiters_;
};

template <typename Event>
template <typename Module>
void LcdsSubscriptions<Event>::Dispatch(Module& module, const Event& event) {
    if (const auto waiter = lcdsWaiters_.find(event.typeName); waiter != lcdsWaiters_.end()) {
        std::promise<Event> promise = std::move(waiter->second);
        lcdsWaiters_.erase(waiter);
        promise.set_value(event);
        return;
    }
    if (lcdsHandlers_.count(event.typeName) == 0) {
        return;
    }
    module.Defer(
        Format("Event: OnLcdsEvent (%1)", event.typeName),
        [this, copy = event] {
            const auto handler = lcdsHandlers_.find(copy.typeName);
            if (handler != lcdsHandlers_.end()) {
                // A copy, so that the handler may replace its own entry.
                const Handler run = handler->second;
                run(copy);
            }
        },
        SteadyNow());
}

}  // namespace Brox::Client
