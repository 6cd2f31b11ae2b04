// ServiceProxyTable: a module's service-proxy requests waiting for their reply, the replies
// that arrived before their request, and the handlers of asynchronous service-proxy events.
// Keys are the reply's uuid, or "service.method". The module (AppModule, plugin/app_module.h)
// owns one and feeds it the three service-proxy host events it subscribes in Attach.
//
//   table.AddRequest("Svc.method", [](const Response& r) { ... });
//   table.OnReply("Svc.method", reply);      // fulfils the request, logs the key
//
// Response: the service-proxy reply record (AppModule::PluginServiceProxyResponse).
//
// Ownership: the table owns its handlers and the stored replies.
//
// Threads: any thread. The three tables are guarded by the table's own mutex. Handlers and the
// log line run after it is released, with the handler and the reply taken out of (or copied
// from) the tables: a handler makes host calls, inside which the host may run other plugin work
// or shut the module down, whose Stop clears this table and takes its lock. No other lock of the
// module is taken while it is held.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "logging/log_print.h"
#include "plugin/internal/handler_failure.h"

namespace Brox::Client {

template <typename Response>
class ServiceProxyTable {
public:
    using Handler = std::function<void(const Response&)>;

    ServiceProxyTable() = default;
    ServiceProxyTable(const ServiceProxyTable&) = delete;
    ServiceProxyTable& operator=(const ServiceProxyTable&) = delete;

    // A request waiting for the reply of `key`; a reply stored already fulfils it at once.
    void AddRequest(std::string key, Handler handler) {
        {
            const std::lock_guard<std::mutex> guard(serviceProxyLock_);
            pendingServiceProxyRequests_[std::move(key)] = std::move(handler);
        }
        Fulfil();
    }
    // The handler of the asynchronous events of `key`, replacing an earlier one.
    void AddAsyncHandler(std::string key, Handler handler) {
        const std::lock_guard<std::mutex> guard(serviceProxyLock_);
        asyncServiceProxyHandlers_[std::move(key)] = std::move(handler);
    }
    // Stores the reply under `key` (replacing an earlier one), then fulfils the first stored
    // reply that has a pending request.
    void OnReply(std::string key, const Response& response) {
        {
            const std::lock_guard<std::mutex> guard(serviceProxyLock_);
            serviceProxyResponses_[std::move(key)] = response;
        }
        Fulfil();
    }
    // Runs the asynchronous handler of `key`, or logs that there is none.
    void OnAsyncEvent(const std::string& key, const Response& response);
    // Drops every request, handler and stored reply.
    void Clear() {
        const std::lock_guard<std::mutex> guard(serviceProxyLock_);
        pendingServiceProxyRequests_.clear();
        asyncServiceProxyHandlers_.clear();
        serviceProxyResponses_.clear();
    }

private:
    void Fulfil();

    std::unordered_map<std::string, Handler> pendingServiceProxyRequests_;
    std::unordered_map<std::string, Handler> asyncServiceProxyHandlers_;
    std::unordered_map<std::string, Response> serviceProxyResponses_;
    mutable std::mutex serviceProxyLock_;
};

template <typename Response>
void ServiceProxyTable<Response>::Fulfil() {
    std::string key;
    Handler handler;
    Response response;
    {
        const std::lock_guard<std::mutex> guard(serviceProxyLock_);
        auto stored = serviceProxyResponses_.begin();
        for (; stored != serviceProxyResponses_.end(); ++stored) {
            if (pendingServiceProxyRequests_.count(stored->first) != 0) {
                break;
            }
        }
        if (stored == serviceProxyResponses_.end()) {
            return;
        }
        // Taken out of the tables before the handler runs, so that nothing it does can
        // invalidate them.
        const auto pending = pendingServiceProxyRequests_.find(stored->first);
        key = stored->first;
        handler = std::move(pending->second);
        response = std::move(stored->second);
        pendingServiceProxyRequests_.erase(pending);
        serviceProxyResponses_.erase(stored);
    }
    internal::RunHandler("a service proxy request", [&] { handler(response); });
    LogPrint(LogLevel::Always, kLogGroupDbg, "Fulfilled service proxy request: %s", key.c_str());
}

template <typename Response>
void ServiceProxyTable<Response>::OnAsyncEvent(const std::string& key, const Response& response) {
    Handler run;
    {
        const std::lock_guard<std::mutex> guard(serviceProxyLock_);
        const auto handler = asyncServiceProxyHandlers_.find(key);
        if (handler != asyncServiceProxyHandlers_.end()) {
            run = handler->second;
        }
    }
    if (!run) {
        LogPrint(LogLevel::Error, kLogGroupDbg,
                 "Could not find registered handler for async service proxy event %s", key.c_str());
        return;
    }
    internal::RunHandler("an async service proxy handler", [&] { run(response); });
}

}  // namespace Brox::Client
