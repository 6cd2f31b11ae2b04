// The host side of `gux-host serve`: one simulated host (host/simulated_host.h) and the plugin it
// drives, on a thread of their own, the host thread, with a real-time clock.
//
//   Brox::GuxHost::EventLog events;
//   Brox::GuxHost::ServeHost host(settings, events);
//   if (!host.Start(error)) ...                 // loads, initialises, plays --scenario
//   std::optional<Host::CallResult> result = host.Call(request);   // from any thread
//   host.Stop();                                // shuts the plugin down, joins the thread
//
// Threads: the plugin sees the host thread only. Load, Initialize, every endpoint call, every
// host control, every scheduled call, the reload after a library change and Shutdown run there.
// Other threads (the HTTP server's) hand work over with Call, Control, ShutdownPlugin and
// OpenApi, which wait for the host thread's answer; the host thread never waits for them.
//
// The clock: the host's virtual clock (milliseconds) follows the wall clock from the moment
// serving begins. Before each piece of work, and whenever the earliest scheduled call falls
// due, the host thread runs the clock up to the wall time, so scheduled calls run at their due
// times and a call or control happens at the millisecond it arrived. The scenario of
// --scenario is played on the virtual clock before that (at full speed): the wall clock takes
// over at the time the scenario ends.
//
// Timeline: every record of the host and every note goes to the text timeline (`out`) and, as
// JSON Lines in the records of `run --json`, to the event log that the event stream reads.
//
// Recording (--record FILE): every control and call is kept as a scenario step at its time and
// the file is written anew after each (tools/gux-host/serve_recorder.h).
//
// Watching (--watch): the plugin is loaded from a copy of its library file in a folder of the
// session's own (a rebuild may then replace the file while the copy stays mapped). The host
// thread looks at the file's size and time every kWatchIntervalMs; once a change has held for
// one look, it shuts the plugin down, loads a fresh copy and initialises it; the host's
// resources stay as they were, and one timeline line ("reload") says so. A library that does
// not load is reported on the timeline and tried again at its next change.
//
// Ownership: the object owns the host, the plugin, the timelines and the thread; the event log
// belongs to the caller and must outlive the object.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "binding/property.h"
#include "host/loaded_plugin.h"
#include "host/simulated_host.h"
#include "tools/gux-host/scenario.h"
#include "tools/gux-host/scenario_runner.h"
#include "tools/gux-host/serve_event_log.h"
#include "tools/gux-host/serve_recorder.h"
#include "tools/gux-host/timeline.h"

namespace Brox::GuxHost {

struct ServeSettings {
    std::string plugin;  // the library file
    std::string entry;   // empty: the name the library's file name implies
    Host::InterfaceVersion version;
    std::string scenarioFile;  // empty: none
    std::string recordFile;    // empty: no recording
    bool watch = false;
    std::FILE* out = stdout;  // the text timeline; null: none
};

// What a host control or a shutdown did: the HTTP status and the JSON text of the answer.
struct ControlAnswer {
    int status = 200;
    std::string json;
};

class ServeHost {
public:
    // How often --watch looks at the library file: every 250 ms.
    static constexpr int kWatchIntervalMs = 250;
    // The step kinds a control may carry (those of the scenario format that act on the host or
    // the plugin at once; the clock cannot be advanced, it runs in real time).
    static constexpr const char* kControlKinds[] = {"set",  "remove", "resource-event",
                                                    "lcds", "event",  "service-proxy"};

    ServeHost(ServeSettings settings, EventLog& events);
    ~ServeHost();
    ServeHost(const ServeHost&) = delete;
    ServeHost& operator=(const ServeHost&) = delete;

    // Starts the host thread and waits until it has loaded and initialised the plugin and
    // played the scenario. False (with `error`) when the plugin or the scenario cannot be used;
    // the thread has ended then.
    [[nodiscard]] bool Start(std::string& error);
    // Shuts the plugin down (when it still runs), writes the memory line and the recording's
    // last step, and ends the host thread. Work handed over later is refused.
    void Stop();

    // The plugin's endpoint call, recorded as a "call" step. Nullopt when the host thread no
    // longer runs; a result with found == false when no plugin is loaded or no endpoint matches.
    [[nodiscard]] std::optional<Host::CallResult> Call(Host::EndpointRequest request);
    // Runs `step` (a scenario step of one of kControlKinds: a structure whose member `kind`
    // names its subject) and answers what it did: the step, its time and the timeline records it
    // produced; 400 with an error text when the step is not one the scenario format accepts.
    [[nodiscard]] ControlAnswer Control(const std::string& kind, const BindingProperty& step);
    // Shuts the plugin down (Shutdown; later calls answer 503).
    [[nodiscard]] ControlAnswer ShutdownPlugin();
    // The OpenAPI document of the plugin's API with `serverUrl` as its server; nullopt without
    // a plugin.
    [[nodiscard]] std::optional<std::string> OpenApi(const std::string& serverUrl);
    // Whether the plugin is loaded and initialised (read on the host thread).
    [[nodiscard]] bool PluginRunning();

private:
    struct Task {
        std::function<void()> work;
        std::promise<bool> done;  // true: ran; false: refused (the host thread had ended)
    };

    // Hands `work` to the host thread and waits; false when it was refused. An exception of
    // `work` is raised again here.
    bool OnHost(std::function<void()> work);
    void ThreadMain(std::promise<std::string> started);
    bool Begin(std::string& error);
    void Finish();
    int64_t WallMilliseconds() const;
    void CatchUp();
    void Note(std::string_view type, const std::string& text,
              const BindingProperty& fields = BindingProperty::SharedEmpty());
    bool LoadPlugin(std::string& error);
    void WatchLibrary();
    void Reload();
    void EndRecording(const char* note);

    ServeSettings settings_;
    EventLog& events_;

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<Task>> tasks_;
    bool stopping_ = false;
    bool ended_ = false;

    // Host thread only, from here on.
    std::unique_ptr<Host::SimulatedHost> host_;
    std::unique_ptr<Timeline> text_;
    std::unique_ptr<Timeline> json_;
    std::unique_ptr<Host::LoadedPlugin> plugin_;
    std::unique_ptr<ScenarioRunner> runner_;
    Host::LoadedPlugin noPlugin_;  // what controls run against while no plugin is loaded
    std::unique_ptr<SessionRecorder> recorder_;
    bool pluginRunning_ = false;
    std::chrono::steady_clock::time_point wallStart_;
    int64_t virtualStartMs_ = 0;
    // --watch: the folder of the library copies, how many were made, and the file's stamps.
    std::filesystem::path copies_;
    int copiesMade_ = 0;
    std::string loadedStamp_;
    std::string seenStamp_;
    std::chrono::steady_clock::time_point nextLook_;
};

}  // namespace Brox::GuxHost
