/*
 * Turns HTTP requests into calls on the host and its answers into responses. Requests pass Refuse
 * first, which checks header size, host name and origin and answers preflights; Handle then picks
 * the page, the OpenAPI document, a host control, the event stream or, for what is left, the
 * plugin's endpoint. Failures share one JSON error body, whether they come from here, the library
 * or an exception. Event streams outlive the handler that opens them, so their state is held in
 * shared pointers and a shared counter limits how many are open. Bind must succeed before Run,
 * since it sets the URL that the OpenAPI document uses.
 */
#include "tools/gux-host/serve_server.h"

#include <httplib.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <utility>

#include "formats/json_reader.h"
#include "remoting/http_method.h"
#include "remoting/url_helpers.h"
#include "tools/gux-host/json_output.h"
#include "tools/gux-host/scenario_kinds.h"
#include "tools/gux-host/serve_page.h"

namespace Brox::GuxHost {

namespace {

constexpr const char* kJson = "application/json";
// The trailing slash is part of the match: "/_host" alone goes to the plugin like any other path.
constexpr std::string_view kHostPrefix = "/_host/";
// How long an event stream waits for a line before it sends a comment to learn whether its
// client is still there: 15 s.
constexpr auto kStreamIdle = std::chrono::seconds(15);
// How long one wait for new lines lasts (the stream then checks its connection): 1 s.
constexpr auto kStreamWait = std::chrono::milliseconds(1000);

// Headers that describe the connection rather than the request: not handed to the plugin.
// The library adds the four addresses as headers of its own.
constexpr std::string_view kTransportHeaders[] = {
    "Connection", "Content-Length", "Content-Type",   "Host",        "Keep-Alive",
    "LOCAL_ADDR", "LOCAL_PORT",     "REMOTE_ADDR",    "REMOTE_PORT", "Transfer-Encoding",
    "Upgrade",    "Expect",         "Accept-Encoding"};

// For header names, which HTTP treats without regard to case. The casts matter because
// std::tolower is undefined for negative char values.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Goes through the JSON writer so that quotes, backslashes and control characters in the text,
// which may come from a request header, cannot break the body around it.
std::string Quoted(const std::string& text) {
    BindingProperty value;
    value.SetString(text);
    return ToJsonText(value);
}

// Leaves a non-empty body behind, which is how the library's error handler set in the constructor
// recognises an error already answered.
void Error(httplib::Response& response, int status, const std::string& text) {
    response.status = status;
    response.set_content(
        "{\"status\":" + std::to_string(status) + ",\"error\":" + Quoted(text) + "}", kJson);
}

// The query pairs of a request target in their order.
std::vector<std::pair<std::string, std::string>> QueryPairs(const std::string& target) {
    std::vector<std::pair<std::string, std::string>> pairs;
    const std::size_t mark = target.find('?');
    if (mark == std::string::npos) {
        return pairs;
    }
    std::string_view query(target);
    query.remove_prefix(mark + 1);
    // Splits before decoding, so an encoded "&" or "=" stays inside its name or value.
    // "?a=1&&b&c=x=y" gives (a, 1), (b, empty) and (c, x=y): empty pieces are skipped, and only
    // the first "=" divides.
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        if (!piece.empty()) {
            const std::size_t equals = piece.find('=');
            pairs.emplace_back(UrlDecode(piece.substr(0, equals)),
                               equals == std::string_view::npos
                                   ? std::string()
                                   : UrlDecode(piece.substr(equals + 1)));
        }
        if (amp == std::string_view::npos) {
            break;
        }
        query.remove_prefix(amp + 1);
    }
    return pairs;
}

// The host name of a "Host" header (without its port; an IPv6 address keeps its brackets).
std::string HostName(const std::string& host) {
    // An IPv6 address has colons of its own, so the closing bracket marks its end: "[::1]:8080"
    // gives "[::1]". Without a closing bracket the text is returned whole.
    if (!host.empty() && host.front() == '[') {
        const std::size_t close = host.find(']');
        return close == std::string::npos ? host : host.substr(0, close + 1);
    }
    // "localhost:8080" gives "localhost"; with no colon, find returns npos and substr keeps the
    // whole text.
    return host.substr(0, host.find(':'));
}

// The error text of the library's own refusals.
std::string StatusText(int status) {
    switch (status) {
        case 400:
            return "The request does not read as HTTP.";
        case 404:
            return "Nothing is served at this path.";
        case 413:
            return "The request body is larger than " + std::to_string(ServeServer::kMaxBodyBytes) +
                   " bytes.";
        case 414:
            return "The request target is too long.";
        case 416:
            return "The range cannot be served.";
        default:
            return "The request failed with status " + std::to_string(status) + ".";
    }
}

// Names the methods that do not change anything, so an unknown method counts as a change and falls
// under the origin check.
bool Changes(const std::string& method) {
    return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

}  // namespace

bool IsLoopbackAddress(const std::string& address) {
    // Serves both the configured listen address, where IPv6 has no brackets, and the name taken
    // from a "Host" header, where it has them.
    if (address == "localhost" || address == "::1" || address == "[::1]") {
        return true;
    }
    return address.rfind("127.", 0) == 0;
}

// Registers the handlers before anything listens. They capture this, which stays valid because the
// class cannot be copied or moved.
ServeServer::ServeServer(ServerSettings settings, ServeHost& host, EventLog& events)
    : settings_(std::move(settings)),
      host_(host),
      events_(events),
      server_(std::make_unique<httplib::Server>()),
      streams_(std::make_shared<std::atomic<int>>(0)) {
    loopback_ = IsLoopbackAddress(settings_.listen);
    httplib::Server& server = *server_;
    // The library takes ownership of the pool. An open event stream occupies a worker for as long
    // as it lasts, so kMaxEventStreams has to stay below kWorkerThreads: with 16 of 32, half
    // remain for other requests.
    server.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
    server.set_payload_max_length(kMaxBodyBytes);
    server.set_read_timeout(kReadTimeoutSeconds, 0);
    server.set_write_timeout(kWriteTimeoutSeconds, 0);

    server.set_pre_routing_handler(
        [this](const httplib::Request& request, httplib::Response& response) {
            return Refuse(request, response) ? httplib::Server::HandlerResponse::Handled
                                             : httplib::Server::HandlerResponse::Unhandled;
        });
    const auto handle = [this](const httplib::Request& request, httplib::Response& response) {
        Handle(request, response);
    };
    // The library also sends HEAD requests to the Get handlers, so HEAD needs no registration of
    // its own.
    server.Get(".*", handle);
    server.Post(".*", handle);
    server.Put(".*", handle);
    server.Patch(".*", handle);
    server.Delete(".*", handle);
    server.Options(".*", handle);
    server.set_post_routing_handler(
        [this](const httplib::Request& request, httplib::Response& response) {
            response.set_header("Cache-Control", "no-store");
            response.set_header("X-Content-Type-Options", "nosniff");
            // The test for an empty setting is needed because a request without "Origin" reads as
            // an empty string, which would equal it. "Vary" tells caches that the response depends
            // on the origin.
            if (!settings_.cors.empty() && request.get_header_value("Origin") == settings_.cors) {
                response.set_header("Access-Control-Allow-Origin", settings_.cors);
                response.set_header("Vary", "Origin");
            }
        });
    // The library's own refusals (400, 413, 414, no route) get the error body too.
    server.set_error_handler(httplib::Server::HandlerWithResponse(
        [](const httplib::Request&, httplib::Response& response) {
            // A body here means that Error or the plugin's answer has already filled the response;
            // replacing it would lose the specific text.
            if (!response.body.empty()) {
                return httplib::Server::HandlerResponse::Unhandled;
            }
            Error(response, response.status, StatusText(response.status));
            return httplib::Server::HandlerResponse::Handled;
        }));
    server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& response, std::exception_ptr failure) {
            std::string text = "The server failed.";
            try {
                if (failure) {
                    // Rethrowing is the way to get at the exception behind the pointer. One that
                    // is not a std::exception keeps the general text.
                    std::rethrow_exception(failure);
                }
            } catch (const std::exception& error) {
                text = std::string("The server failed: ") + error.what();
            } catch (...) {
            }
            Error(response, 500, text);
        });
}

// Defined here, where httplib::Server is a complete type; the header only declares it, and the
// unique_ptr needs the full type to delete it.
ServeServer::~ServeServer() = default;

bool ServeServer::Bind(std::string& error) {
    int port = settings_.port;
    if (port == 0) {
        // Returns the port the system chose, or a negative number on failure. The real port is
        // needed for the URL below.
        port = server_->bind_to_any_port(settings_.listen);
        if (port < 0) {
            error = "cannot listen on " + settings_.listen;
            return false;
        }
    } else if (!server_->bind_to_port(settings_.listen, port)) {
        error = "cannot listen on " + settings_.listen + " port " + std::to_string(port);
        return false;
    }
    const bool ipv6 = settings_.listen.find(':') != std::string::npos;
    url_ = "http://" + (ipv6 ? "[" + settings_.listen + "]" : settings_.listen) + ":" +
           std::to_string(port);
    return true;
}

void ServeServer::Run() {
    // Blocks the calling thread until Stop, and relies on the socket that Bind opened.
    server_->listen_after_bind();
}

void ServeServer::Stop() {
    server_->stop();
}

// True means that the response is complete and routing ends; false lets the request go on to
// Handle. That covers refusals as well as the answered preflight.
bool ServeServer::Refuse(const httplib::Request& request, httplib::Response& response) {
    std::size_t headerBytes = 0;
    for (const auto& [name, value] : request.headers) {
        // The 4 stands for the colon, the space and the line end (CR LF) of each header: "Host:
        // localhost:8080" counts 4 + 14 + 4 = 22 bytes.
        headerBytes += name.size() + value.size() + 4;
    }
    if (headerBytes > kMaxHeaderBytes) {
        Error(response, 431,
              "The request headers are larger than " + std::to_string(kMaxHeaderBytes) + " bytes.");
        return true;
    }
    const std::string host = request.get_header_value("Host");
    // (A request without "Host", as HTTP/1.0 allows, comes from no browser page.)
    if (loopback_ && !host.empty() && !IsLoopbackAddress(HostName(host))) {
        Error(response, 403,
              "This server answers requests for a loopback host (127.0.0.1, localhost), not '" +
                  host + "'.");
        return true;
    }
    const std::string origin = request.get_header_value("Origin");
    const bool allowed = !settings_.cors.empty() && origin == settings_.cors;
    if (!origin.empty() && Changes(request.method) && origin != "http://" + host && !allowed) {
        Error(response, 403,
              "Requests from pages of " + origin +
                  " are refused; --cors ORIGIN allows one front end's origin.");
        return true;
    }
    // A browser's preflight for the allowed origin.
    if (allowed && request.method == "OPTIONS" &&
        request.has_header("Access-Control-Request-Method")) {
        response.status = 204;
        response.set_header("Access-Control-Allow-Origin", settings_.cors);
        response.set_header("Access-Control-Allow-Methods",
                            "GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS");
        // Echoes the headers the browser asked for, so the front end may send whichever ones the
        // plugin expects without a list being kept here.
        const std::string asked = request.get_header_value("Access-Control-Request-Headers");
        if (!asked.empty()) {
            response.set_header("Access-Control-Allow-Headers", asked);
        }
        // Lets the browser reuse this answer for up to 600 s, ten minutes, instead of asking
        // before each request.
        response.set_header("Access-Control-Max-Age", "600");
        response.set_header("Vary", "Origin");
        return true;
    }
    return false;
}

void ServeServer::Handle(const httplib::Request& request, httplib::Response& response) {
    const std::string& path = request.path;
    // Only reading "/" gives the page; another method on that path falls through to the plugin.
    if (path == "/" && (request.method == "GET" || request.method == "HEAD")) {
        response.set_content(ServePage(), "text/html; charset=utf-8");
        // Inline script and style must be allowed because the page carries both within itself.
        // Connections fall under default-src, so its script can call only this server.
        response.set_header("Content-Security-Policy",
                            "default-src 'self'; script-src 'unsafe-inline'; style-src "
                            "'unsafe-inline'; img-src 'self' data:");
        return;
    }
    if (path == "/openapi.json" && (request.method == "GET" || request.method == "HEAD")) {
        // Passes the bound URL, so the document names the port actually in use even when the
        // setting was 0.
        const std::optional<std::string> document = host_.OpenApi(url_);
        if (!document) {
            return Error(response, 503, "The plugin is not running.");
        }
        response.set_content(*document, kJson);
        return;
    }
    if (path.rfind(kHostPrefix, 0) == 0) {
        const std::string what = path.substr(kHostPrefix.size());
        // Has to come before the POST check below, since this is the one path under the prefix
        // that is read with GET.
        if (what == "events") {
            if (request.method != "GET") {
                return Error(response, 405, "The event stream is read with GET.");
            }
            return Events(request, response);
        }
        if (request.method != "POST") {
            return Error(response, 405, "Host controls are POST requests.");
        }
        if (what == "stop") {
            // Answered first; the command then stops as on SIGINT.
            response.set_content("{\"did\":\"stop\"}", kJson);
            // The callback is optional, and calling an empty std::function would throw.
            if (onStop_) {
                onStop_();
            }
            return;
        }
        // Takes no body, so it skips the content type and JSON checks that Control makes.
        if (what == "shutdown") {
            const ControlAnswer answer = host_.ShutdownPlugin();
            response.status = answer.status;
            response.set_content(answer.json, kJson);
            return;
        }
        return Control(what, request, response);
    }
    Endpoint(request, response);
}

// Translates the request into a host call, waits for the result and maps it back to HTTP.
void ServeServer::Endpoint(const httplib::Request& request, httplib::Response& response) {
    Host::EndpointRequest call;
    call.method = MethodFromName(request.method);
    if (call.method == HttpMethod::Other) {
        // The enum value Other cannot tell one unlisted method from another, so the name goes
        // along as text.
        call.methodName = request.method;
    }
    call.path = request.path;
    // Parsed from the raw target because the library's own parameter map is sorted by name and
    // would lose the order of the pairs.
    call.query = QueryPairs(request.target);
    for (const auto& [name, value] : request.headers) {
        bool transport = false;
        for (std::string_view skipped : kTransportHeaders) {
            transport = transport || EqualsIgnoringCase(name, skipped);
        }
        if (!transport) {
            call.headers.emplace_back(name, value);
        }
    }
    // Tells an empty body from none: a request with "Content-Length: 0" passes an empty body,
    // while a plain GET leaves body and content type unset.
    if (!request.body.empty() || request.has_header("Content-Length") ||
        request.has_header("Content-Type")) {
        call.body = request.body;
        call.contentType = request.get_header_value("Content-Type");
    }
    const std::string shown = request.method + " " + request.path;
    const std::optional<Host::CallResult> result = host_.Call(std::move(call));
    if (!result) {
        return Error(response, 503, "The host is stopping.");
    }
    if (result->failed) {
        int status = static_cast<int>(result->status);
        // When no endpoint was found, 503 is kept and any other status becomes 404.
        if (!result->found) {
            status = result->status == 503 ? 503 : 404;
        }
        // A failure must not look like a success: a found endpoint that failed with status 0 or
        // 200 is answered as 500, while 409 stays 409.
        if (status < 400 || status > 599) {
            status = 500;
        }
        return Error(response, status, result->error);
    }
    response.status = result->status == 0 ? 200 : static_cast<int>(result->status);
    // A value outside the HTTP range, such as 999, is answered as 200, because the call itself
    // succeeded.
    if (response.status < 100 || response.status > 599) {
        response.status = 200;
    }
    for (const auto& [name, value] : result->headers) {
        // The library writes these four itself to suit the body set below; copying the plugin's as
        // well could send them twice or with a wrong length.
        if (!EqualsIgnoringCase(name, "Content-Length") &&
            !EqualsIgnoringCase(name, "Content-Type") &&
            !EqualsIgnoringCase(name, "Transfer-Encoding") &&
            !EqualsIgnoringCase(name, "Connection")) {
            response.set_header(name, value);
        }
    }
    if (result->streamed) {
        response.set_content(result->body, result->contentType.empty()
                                               ? "application/octet-stream"
                                               : result->contentType.c_str());
        return;
    }
    response.set_content(ToJsonText(result->value), kJson);
    (void)shown;
}

void ServeServer::Control(const std::string& kind, const httplib::Request& request,
                          httplib::Response& response) {
    const std::string type = request.get_header_value("Content-Type");
    // Compares only the start, so "application/json; charset=utf-8" is accepted too. An HTML form
    // cannot send this type.
    if (type.rfind(kJson, 0) != 0) {
        return Error(response, 415, "A host control takes a body of type application/json.");
    }
    BindingResult body = PropertyFromJson(request.body);
    if (!body.Succeeded()) {
        return Error(response, 400,
                     std::string("The body does not read as JSON: ") + body.ErrorMessage());
    }
    const ControlAnswer answer = host_.Control(kind, body.Value());
    response.status = answer.status;
    response.set_content(answer.json, kJson);
}

void ServeServer::Events(const httplib::Request& request, httplib::Response& response) {
    uint64_t after = 0;
    // The header wins over ?after=: a browser's EventSource sends it when it reconnects, while its
    // URL still holds the older number.
    const std::string last = request.has_header("Last-Event-ID")
                                 ? request.get_header_value("Last-Event-ID")
                                 : request.get_param_value("after");
    if (!last.empty()) {
        // Text that does not start with a number gives 0, the same as no position.
        after = std::strtoull(last.c_str(), nullptr, 10);
    }
    // Takes the slot first and gives it back if there was none, so two requests arriving together
    // cannot both get the last one. fetch_add returns the count before the addition: the 16th
    // stream sees 15 and opens, the 17th sees 16 and is refused.
    if (streams_->fetch_add(1) >= kMaxEventStreams) {
        streams_->fetch_sub(1);
        return Error(response, 503,
                     "Too many event streams are open (" + std::to_string(kMaxEventStreams) + ").");
    }
    // Asks an nginx proxy in between not to buffer, which would hold records back.
    response.set_header("X-Accel-Buffering", "no");
    // The provider runs after this function has returned, so it captures no references to locals.
    // Position and quiet time sit behind shared pointers because they must persist and change
    // between its calls. The second lambda gives the slot back when the stream ends, however it
    // ends.
    EventLog* events = &events_;
    std::shared_ptr<std::atomic<int>> streams = streams_;
    auto position = std::make_shared<uint64_t>(after);
    auto quiet =
        std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    response.set_chunked_content_provider(
        "text/event-stream",
        [events, position, quiet](std::size_t, httplib::DataSink& sink) {
            // Waits at most one second for records after the position, so a quiet stream still
            // gets to check its connection.
            const EventLog::Batch batch = events->Read(*position, kStreamWait);
            // Ends only once the log is closed and nothing is left to read, so the last records
            // still reach the client.
            if (batch.closed && batch.lines.empty()) {
                sink.done();
                return true;
            }
            std::string text;
            if (batch.missed != 0) {
                // A line starting with a colon is a comment in this format: event listeners in the
                // page do not see it.
                text += ": " + std::to_string(batch.missed) + " records were dropped\n\n";
            }
            for (const auto& [number, line] : batch.lines) {
                // The blank line ends the event. The id is what the client sends back as
                // "Last-Event-ID", so a reconnect resumes after the last record it received.
                text += "id: " + std::to_string(number) + "\ndata: " + line + "\n\n";
                *position = number;
            }
            const auto now = std::chrono::steady_clock::now();
            // Writing something is the sure way to notice a vanished client. The time is measured
            // from the last write, so a busy stream sends no idle comments.
            if (text.empty() && now - *quiet >= kStreamIdle) {
                text = ": idle\n\n";
            }
            if (text.empty()) {
                // Nothing to send yet: true has the library call again, false ends the stream
                // because the client is gone.
                return sink.is_writable();
            }
            *quiet = now;
            return sink.write(text.data(), text.size());
        },
        [streams](bool) { streams->fetch_sub(1); });
}

}  // namespace Brox::GuxHost
