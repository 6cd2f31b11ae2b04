/*
 * Reads the command line of `gux-host serve`, joins an event log, a plugin host and an HTTP
 * server, and keeps the session going until a stop is asked for. ServeCommand fills two settings
 * objects from the arguments, binds the port, starts the host and runs the HTTP server on a thread
 * of its own while the calling thread waits. Signals, the HTTP side's stop callback and the end of
 * the server's loop all meet in one process-wide flag. Once it is set, the parts are taken down in
 * a fixed order: log, server, host.
 */
#include "tools/gux-host/serve.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "tools/gux-host/serve_event_log.h"
#include "tools/gux-host/serve_host.h"
#include "tools/gux-host/serve_server.h"

namespace Brox::GuxHost {

const char* const kServeHelp =
    R"(Usage: gux-host serve [--plugin PATH] [--entry SYMBOL] [--port N] [--scenario FILE]
                      [--record FILE] [--watch] [--listen ADDR] [--cors ORIGIN] [--quiet]

Loads and initialises the plugin, runs its scheduled calls on a real-time clock and serves it
over HTTP on 127.0.0.1. The first line printed is the address (port 0, the default, picks a
free one); the timeline follows. Ctrl-C (or POST /_host/stop) stops: the plugin is shut down.

  /                    a page: the current notification, the live timeline, host controls
  /openapi.json        the plugin's API as OpenAPI 3.0, with this server's URL
  /_host/events        the timeline as Server-Sent Events (the records of run --json)
  POST /_host/KIND     a host control, a JSON scenario step of that kind: set, remove,
                       resource-event, lcds, service-proxy, event; e.g.
                       curl -d '{"set": "/a/b", "value": true}' -H 'Content-Type:
                       application/json' http://127.0.0.1:PORT/_host/set
  POST /_host/shutdown shuts the plugin down
  POST /_host/stop     ends the session (as Ctrl-C does)
  any other path       the plugin's endpoints: method, path, query, headers, body (JSON,
                       YAML, MessagePack); status 0 answers 200 with the value as JSON,
                       failures {"status": N, "error": TEXT}

  --plugin PATH      the plugin library (default: ovq-be-gux-shutdown next to gux-host)
  --entry SYMBOL     its entry point (default: load_NAME for ovq-be-NAME.so)
  --port N           the port (default 0: a free one)
  --scenario FILE    sets up the file's resources and plays its steps (on the virtual clock, at
                     once) before serving; without it the host starts with the resources of the
                     built-in scenario (switches off, a duration of 90 s, a login session)
  --record FILE      writes every control and call as scenario steps with their times:
                     gux-host run FILE replays the session
  --watch            reloads the plugin when its library file changes (Shutdown, load,
                     Initialize; the host's resources are kept)
  --listen ADDR      listens on ADDR instead of 127.0.0.1 (other machines can then reach the
                     plugin and the host controls: a warning says so)
  --cors ORIGIN      lets pages of ORIGIN (a front end under development) call the server
  --quiet            prints the address line only, not the timeline
)";

namespace {

constexpr int kOk = 0;
constexpr int kUsage = 2;

// Nothing resets this flag, so ServeCommand can serve once per process: a second run would leave
// its wait loop at once.
std::atomic<bool> stopRequested{false};

extern "C" void OnStopSignal(int) {
    stopRequested.store(true);
}

int Usage(const std::string& message) {
    std::fprintf(stderr, "gux-host: %s\n\n%s", message.c_str(), kServeHelp);
    return kUsage;
}

bool ParseVersion(const std::string& text, Host::InterfaceVersion& version) {
    unsigned major = 0, minor = 0, patch = 0;
    char end = 0;
    // The trailing %c catches leftovers: "1.2.3" converts three fields and passes, "1.2.3x"
    // converts four and "1.2" two, and both fail. `version` is written only on success.
    if (std::sscanf(text.c_str(), "%u.%u.%u%c", &major, &minor, &patch, &end) != 3) {
        return false;
    }
    version = {major, minor, patch};
    return true;
}

}  // namespace

int ServeCommand(int argc, char** argv, int first, const std::string& defaultPlugin) {
    ServeSettings settings;
    ServerSettings server;
    bool quiet = false;
    for (int i = first; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument as the option's value and moves `i` past it, so that the loop
        // does not read the value as an option. When the option comes last it returns false and
        // leaves `out` alone.
        const auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string text;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kServeHelp, stdout);
            return kOk;
        } else if (arg == "--plugin") {
            if (!value(settings.plugin)) {
                return Usage("--plugin needs a value");
            }
        } else if (arg == "--entry") {
            if (!value(settings.entry) || settings.entry.empty()) {
                return Usage("--entry needs a value");
            }
        } else if (arg == "--interface-version") {
            if (!value(text) || !ParseVersion(text, settings.version)) {
                return Usage("--interface-version takes MAJOR.MINOR.PATCH");
            }
        } else if (arg == "--port") {
            char* end = nullptr;
            if (!value(text)) {
                return Usage("--port needs a value");
            }
            const long port = std::strtol(text.c_str(), &end, 10);
            // strtol reads an empty text as 0 with `end` at the terminator, so emptiness needs its
            // own test. "80x" stops at the x and is refused; a number too large for a long is
            // clamped to the largest long and fails the range test.
            if (text.empty() || *end != '\0' || port < 0 || port > 65535) {
                return Usage("--port takes a number from 0 to 65535, not '" + text + "'");
            }
            server.port = static_cast<int>(port);
        } else if (arg == "--scenario") {
            if (!value(settings.scenarioFile)) {
                return Usage("--scenario needs a file");
            }
        } else if (arg == "--record") {
            if (!value(settings.recordFile)) {
                return Usage("--record needs a file");
            }
        } else if (arg == "--watch") {
            settings.watch = true;
        } else if (arg == "--listen") {
            if (!value(server.listen) || server.listen.empty()) {
                return Usage("--listen needs an address");
            }
        } else if (arg == "--cors") {
            if (!value(server.cors) || server.cors.empty()) {
                return Usage("--cors needs an origin, as http://localhost:5173");
            }
            if (server.cors == "*" || server.cors == "null") {
                return Usage("--cors names one origin (scheme, host and port), not '" +
                             server.cors + "'");
            }
        } else if (arg == "--quiet") {
            quiet = true;
        } else {
            return Usage("unknown argument '" + arg + "' for serve");
        }
    }
    // An explicit but empty --plugin value ends up with the default library too.
    if (settings.plugin.empty()) {
        settings.plugin = defaultPlugin;
    }
    if (quiet) {
        settings.out = nullptr;
    }

    // The order of these three matters: locals are destroyed in reverse, so the log outlives the
    // host, which keeps a reference to it and appends from its own thread.
    EventLog events;
    ServeHost host(settings, events);
    ServeServer http(server, host, events);
    std::string error;
    // Binding before the host starts means that a port already in use ends the command before the
    // plugin is loaded, and that the address can be printed ahead of the timeline.
    if (!http.Bind(error)) {
        std::fprintf(stderr, "gux-host: %s\n", error.c_str());
        return kUsage;
    }
    if (!IsLoopbackAddress(server.listen)) {
        std::fprintf(stderr,
                     "gux-host: warning: listening on %s: other machines can reach the plugin "
                     "and the host controls\n",
                     server.listen.c_str());
    }
    std::printf("gux-host: serving %s at %s/\n", settings.plugin.c_str(), http.Url().c_str());
    // Stdout is fully buffered when it is a pipe; without the flush, a program waiting for the
    // address line could wait long.
    std::fflush(stdout);
    // Blocks until the host thread has loaded and initialised the plugin and played the scenario,
    // or has failed.
    if (!host.Start(error)) {
        std::fprintf(stderr, "gux-host: %s\n", error.c_str());
        return kUsage;
    }

    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
    http.OnStop([] { stopRequested.store(true); });
    std::thread serving([&http] {
        http.Run();
        // If the server's loop ends by itself, the wait below must end too, or the command would
        // hang with nothing serving.
        stopRequested.store(true);
    });
    // The signal handler only sets the flag; stopping happens here.
    while (!stopRequested.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Closing the log first wakes readers waiting in EventLog::Read, so an open event stream need
    // not hold up the server's end. The host stops last: request handlers may be waiting for its
    // thread, which has to keep answering until `serving` is joined.
    events.Close();
    http.Stop();
    serving.join();
    host.Stop();
    std::fflush(stdout);
    return kOk;
}

}  // namespace Brox::GuxHost
