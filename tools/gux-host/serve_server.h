// The HTTP side of `gux-host serve` (cpp-httplib): the plugin's endpoints as real routes, the
// OpenAPI document, the host controls, the event stream and the embedded page.
//
//   /                       the page (tools/gux-host/serve_page.h); nothing else is served
//                           from anywhere but the plugin and the host
//   /openapi.json           `describe --format openapi` with this server's URL
//   GET  /_host/events      the timeline as Server-Sent Events: every record of `run --json`
//                           so far, then each as it comes ("id:" its number; "Last-Event-ID"
//                           or ?after=N resumes after a number)
//   POST /_host/KIND        a host control: a JSON object holding a scenario step of that kind
//                           (set, remove, resource-event, lcds, service-proxy, event), for
//                           example {"set": PATH, "value": true}; the answer says what it did
//   POST /_host/shutdown    shuts the plugin down
//   POST /_host/stop        ends the session as SIGINT does (the function given to OnStop)
//   anything else           the plugin's endpoint call: method, path, query, headers and body
//                           with its content type; status 0 is answered as 200, the value as
//                           JSON (a streamed body as it came), a failure as the error body
//                           {"status": N, "error": TEXT} (also for 404, 413, 431 ... of the
//                           server itself)
//
// Limits (named below): request bodies (413), request headers in all (431; a single header line
// over 8 KiB is refused by the library's reader with 400 before any of this runs), concurrent
// event streams (503). Each connection has a worker thread of its own from a pool; a worker
// hands calls and controls to the host thread and waits; a slow or vanished client holds its
// worker only, and the event stream reads the event log, never the host.
//
// Security: the server listens on 127.0.0.1 unless told otherwise (serve.cpp warns then).
// While it listens on a loopback address, requests must name a loopback host in "Host" (a web
// page cannot reach it through a name of its own that resolves to 127.0.0.1). Requests that
// change anything (every method but GET, HEAD and OPTIONS) from a browser page of another
// origin are refused (403) unless that origin is the one --cors names; responses carry CORS
// headers for that origin only, and only when --cors is given.
//
// Ownership: the server refers to the host and the event log, which must outlive it.
// Threads: Bind, Url and Run on one thread; Stop from any.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "tools/gux-host/serve_event_log.h"
#include "tools/gux-host/serve_host.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace Brox::GuxHost {

struct ServerSettings {
    std::string listen = "127.0.0.1";
    int port = 0;      // 0: a free port
    std::string cors;  // the one origin allowed to call from a browser page; empty: none
};

class ServeServer {
public:
    // The largest request body: 1 MiB.
    static constexpr std::size_t kMaxBodyBytes = 1024 * 1024;
    // The largest request header block (names, values and line ends): 16 KiB.
    static constexpr std::size_t kMaxHeaderBytes = 16 * 1024;
    // How many event streams may be open at once: 16.
    static constexpr int kMaxEventStreams = 16;
    // The worker threads (one per open connection): 32.
    static constexpr std::size_t kWorkerThreads = 32;
    // How long a worker waits for a client's next bytes, and for a client to take its writes:
    // 5 s each.
    static constexpr int kReadTimeoutSeconds = 5;
    static constexpr int kWriteTimeoutSeconds = 5;

    ServeServer(ServerSettings settings, ServeHost& host, EventLog& events);
    ~ServeServer();
    ServeServer(const ServeServer&) = delete;
    ServeServer& operator=(const ServeServer&) = delete;

    // Binds the address and port; false with `error` when it cannot.
    [[nodiscard]] bool Bind(std::string& error);
    // "http://ADDRESS:PORT" once bound.
    [[nodiscard]] const std::string& Url() const noexcept { return url_; }
    // What POST /_host/stop calls (on a worker thread; it must not wait for the server).
    void OnStop(std::function<void()> stop) { onStop_ = std::move(stop); }
    // Serves until Stop.
    void Run();
    void Stop();

private:
    void Handle(const httplib::Request& request, httplib::Response& response);
    void Endpoint(const httplib::Request& request, httplib::Response& response);
    void Control(const std::string& kind, const httplib::Request& request,
                 httplib::Response& response);
    void Events(const httplib::Request& request, httplib::Response& response);
    bool Refuse(const httplib::Request& request, httplib::Response& response);

    ServerSettings settings_;
    ServeHost& host_;
    EventLog& events_;
    std::unique_ptr<httplib::Server> server_;
    std::string url_;
    bool loopback_ = true;
    std::shared_ptr<std::atomic<int>> streams_;
    std::function<void()> onStop_;
};

// Whether `address` is a loopback address or name (127.0.0.0/8, ::1, localhost).
[[nodiscard]] bool IsLoopbackAddress(const std::string& address);

}  // namespace Brox::GuxHost
