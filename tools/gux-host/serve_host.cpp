/*
 * Runs a simulated host and one plugin on a single thread, with virtual time tied to the wall
 * clock. Start launches that thread and waits for Begin, which sets up timelines, scenario,
 * recording and plugin. The loop in ThreadMain then alternates between calls that fall due, work
 * handed over by other threads and looks at the library file. Public requests such as Call and
 * Control pass through OnHost, which queues a closure and waits for it, so plugin and host state
 * need no lock; the mutex guards only the queue and the stop flags. What happens is noted in the
 * event log and, unless quiet, as text.
 */
#include "tools/gux-host/serve_host.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>
#include <utility>

#include "formats/json_reader.h"
#include "formats/yaml_reader.h"
#include "remoting/http_method.h"
#include "tools/gux-host/builtin_scenario.h"
#include "tools/gux-host/describe.h"
#include "tools/gux-host/json_output.h"

namespace Brox::GuxHost {

namespace {

using Clock = std::chrono::steady_clock;

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Whether `text` is UTF-8 without NUL bytes (what a scenario's text field can hold).
bool IsText(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == 0) {
            return false;
        }
        if (byte < 0x80) {
            ++i;
            continue;
        }
        // The number of continuation bytes the lead byte asks for. Stray continuation bytes, C0,
        // C1 and everything from F5 up get 0 and are refused.
        const std::size_t follow = byte >= 0xC2 && byte <= 0xDF   ? 1
                                   : byte >= 0xE0 && byte <= 0xEF ? 2
                                   : byte >= 0xF0 && byte <= 0xF4 ? 3
                                                                  : 0;
        // A sequence cut off by the end of the text fails here: a lone C3 at index 0 needs index
        // 1, and 0 + 1 >= 1.
        if (follow == 0 || i + follow >= text.size()) {
            return false;
        }
        for (std::size_t k = 1; k <= follow; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += follow + 1;
    }
    return true;
}

// A JSON string.
std::string Quoted(const std::string& text) {
    BindingProperty value;
    value.SetString(text);
    return ToJsonText(value);
}

std::string ErrorJson(int status, const std::string& text) {
    return "{\"status\":" + std::to_string(status) + ",\"error\":" + Quoted(text) + "}";
}

// The file's size and modification time as one text ("" when it cannot be read).
std::string FileStamp(const std::string& path) {
    std::error_code code;
    const auto size = std::filesystem::file_size(path, code);
    if (code) {
        return {};
    }
    const auto time = std::filesystem::last_write_time(path, code);
    if (code) {
        return {};
    }
    return std::to_string(size) + "@" + std::to_string(time.time_since_epoch().count());
}

std::string MethodText(const Host::EndpointRequest& request) {
    if (request.method == HttpMethod::Other) {
        return request.methodName;
    }
    static constexpr std::pair<HttpMethod, const char*> kNames[] = {
        {HttpMethod::Delete, "DELETE"},   {HttpMethod::Get, "GET"},     {HttpMethod::Head, "HEAD"},
        {HttpMethod::Options, "OPTIONS"}, {HttpMethod::Patch, "PATCH"}, {HttpMethod::Post, "POST"},
        {HttpMethod::Put, "PUT"}};
    for (const auto& [method, name] : kNames) {
        if (method == request.method) {
            return name;
        }
    }
    return "GET";
}

}  // namespace

ServeHost::ServeHost(ServeSettings settings, EventLog& events)
    : settings_(std::move(settings)), events_(events) {}

ServeHost::~ServeHost() {
    Stop();
}

bool ServeHost::Start(std::string& error) {
    std::promise<std::string> started;
    std::future<std::string> outcome = started.get_future();
    // The promise can only be moved, hence the mutable lambda that passes it on to ThreadMain.
    thread_ = std::thread(
        [this, promise = std::move(started)]() mutable { ThreadMain(std::move(promise)); });
    // Waits for ThreadMain to report: an empty text means that the plugin is running, any other
    // text is the reason it is not. After a failure the thread returns by itself, so the join is
    // short.
    error = outcome.get();
    if (error.empty()) {
        return true;
    }
    thread_.join();
    return false;
}

void ServeHost::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex so that the host thread cannot miss the wake-up between testing its
        // condition and going to sleep.
        stopping_ = true;
    }
    wake_.notify_all();
    // The destructor calls Stop again after an explicit one; by then the thread is no longer
    // joinable. Stop must not be called on the host thread, which cannot join itself.
    if (thread_.joinable()) {
        thread_.join();
    }
}

// Runs `work` on the host thread and returns when it is done, so closures may capture the caller's
// locals by reference. It returns false, without running the work, once the host is stopping or
// has ended; an exception thrown by the work comes out of the get() here. Calling it on the host
// thread would wait forever for itself.
bool ServeHost::OnHost(std::function<void()> work) {
    auto task = std::make_shared<Task>();
    task->work = std::move(work);
    std::future<bool> done = task->done.get_future();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Tested under the same lock as the push: no task can join the queue once the loop has
        // found it empty and stopping_ set.
        if (stopping_ || ended_) {
            return false;
        }
        tasks_.push_back(task);
    }
    wake_.notify_all();
    return done.get();
}

// The virtual time that should have been reached by now. If the scenario ended at 12.5 s,
// virtualStartMs_ is 12500, and three seconds later this gives 15500.
int64_t ServeHost::WallMilliseconds() const {
    return virtualStartMs_ +
           std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - wallStart_).count();
}

void ServeHost::CatchUp() {
    const int64_t target = WallMilliseconds();
    // Rounding to whole milliseconds keeps floating-point noise out of the comparison: 15.1999999
    // s counts as 15200. With a target of 15500 the host then advances by 0.3 s.
    const auto now = static_cast<int64_t>(std::llround(host_->Now() * 1000.0));
    if (target > now) {
        host_->Advance(static_cast<double>(target - now) / 1000.0);
    } else {
        // Time has not moved by a full millisecond, but calls may be due at this very moment. The
        // clock is never turned back.
        host_->RunDue();
    }
}

void ServeHost::Note(std::string_view type, const std::string& text,
                     const BindingProperty& fields) {
    const double time = host_->Now();
    if (text_) {
        text_->Note(time, type, text, fields);
    }
    // This timeline feeds events_, so each note also gets a line number there, which Control and
    // ShutdownPlugin use to collect their answers.
    json_->Note(time, type, text, fields);
}

// Used by Begin and by Reload. It needs host_ and json_ to exist, because the runner is built on
// them. On failure it sets `error`, and plugin_ is left empty for the caller.
bool ServeHost::LoadPlugin(std::string& error) {
    std::string path = settings_.plugin;
    if (settings_.watch) {
        // A copy of its own for every load: a rebuild then replaces the file, never the mapped
        // library, and the loader sees a new library each time.
        std::error_code code;
        // The folder is made at the first load and serves all later ones; the random number and
        // clock digits keep sessions apart. Finish removes it.
        if (copies_.empty()) {
            std::random_device random;
            copies_ = std::filesystem::temp_directory_path(code) /
                      ("gux-host-serve-" + std::to_string(random()) + "-" +
                       std::to_string(Clock::now().time_since_epoch().count() % 1000000));
            std::filesystem::create_directories(copies_, code);
            if (code) {
                error = "cannot make the folder " + copies_.string() + ": " + code.message();
                return false;
            }
        }
        const std::filesystem::path original(settings_.plugin);
        // The counter gives each load a new name, as in 1-NAME.so and then 2-NAME.so.
        const std::filesystem::path copy =
            copies_ / (std::to_string(++copiesMade_) + "-" + original.filename().string());
        // Taken before the copy: if the file changes while it is being copied, its stamp differs
        // from this one and WatchLibrary sees a change. Taken afterwards, it could describe a file
        // that was not the one loaded.
        loadedStamp_ = FileStamp(settings_.plugin);
        std::filesystem::copy_file(original, copy,
                                   std::filesystem::copy_options::overwrite_existing, code);
        if (code) {
            error = "cannot copy the plugin library " + settings_.plugin + ": " + code.message();
            return false;
        }
        path = copy.string();
    }
    plugin_ = std::make_unique<Host::LoadedPlugin>();
    // The entry point's name comes from the library's own file name, not from the copy's.
    const std::string entry =
        settings_.entry.empty() ? Host::EntrySymbolForFile(settings_.plugin) : settings_.entry;
    if (!plugin_->LoadFile(path, settings_.version, entry)) {
        error = plugin_->Error();
        plugin_.reset();
        return false;
    }
    // Made from *plugin_, so it has to be dropped before plugin_ is replaced, as Reload does.
    runner_ = std::make_unique<ScenarioRunner>(*host_, *plugin_, *json_, false);
    return true;
}

// Builds the session in order: timelines and observer first, so that activity during Initialize is
// seen, then scenario, recording, plugin, resources, Initialize and the scenario's steps. The
// clocks are tied together last. A false return ends the host thread.
bool ServeHost::Begin(std::string& error) {
    host_ = std::make_unique<Host::SimulatedHost>();
    if (settings_.out != nullptr) {
        text_ = std::make_unique<Timeline>(settings_.out, false, false, false, true);
    }
    json_ = std::make_unique<Timeline>(
        [this](std::string line) { events_.Append(std::move(line)); }, false);
    host_->SetObserver([this](const Host::Activity& activity) {
        if (text_) {
            text_->Add(activity);
        }
        json_->Add(activity);
    });

    Scenario scenario;
    BindingProperty document;
    if (settings_.scenarioFile.empty()) {
        // The built-in scenario's resources, without its steps.
        if (!ParseScenario(kBuiltinScenario, kBuiltinScenarioName, scenario, error)) {
            return false;
        }
        scenario.steps.clear();
        // With no file name, the start note does not mention a scenario.
        scenario.file.clear();
        BindingResult read = PropertyFromYaml(kBuiltinScenario);
        if (read.Succeeded()) {
            document = std::move(read.Value());
            // The recording opens with the same resources as the session and without the steps
            // that were not played.
            document.RemoveMember("steps");
        }
    } else {
        if (!LoadScenario(settings_.scenarioFile, scenario, error)) {
            return false;
        }
        // The document once more, as it was written, for the recording.
        if (!settings_.recordFile.empty()) {
            std::ifstream in(settings_.scenarioFile, std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            BindingResult read = EndsWith(settings_.scenarioFile, ".json")
                                     ? PropertyFromJson(text.str())
                                     : PropertyFromYaml(text.str());
            if (read.Succeeded()) {
                document = std::move(read.Value());
            }
        }
    }
    if (!settings_.recordFile.empty()) {
        recorder_ = std::make_unique<SessionRecorder>(settings_.recordFile, document);
        // Written before the plugin is loaded, so a recording file that cannot be written ends the
        // start early.
        if (!recorder_->Write(error)) {
            return false;
        }
    }
    if (!LoadPlugin(error)) {
        return false;
    }

    {
        BindingProperty fields;
        fields.Member("plugin").SetString(plugin_->FullName());
        fields.Member("file").SetString(settings_.plugin);
        fields.Member("interfaceVersion").SetString(plugin_->PluginVersion().ToString());
        fields.Member("scenario").SetString(scenario.file);
        fields.Member("name").SetString(scenario.name);
        Note("start",
             plugin_->FullName() + " (plugin interface " + plugin_->PluginVersion().ToString() +
                 "), served" + (scenario.file.empty() ? "" : ", scenario " + scenario.file),
             fields);
    }
    for (const auto& [path, value] : scenario.resources) {
        BindingProperty fields;
        fields.Member("path").SetString(path);
        fields.Member("value") = value;
        Note("set", path + " = " + ToJsonText(value), fields);
    }
    // The resources are in place before Initialize, so the plugin finds them when it first looks.
    SetInitialResources(scenario, *host_);
    pluginRunning_ = plugin_->Initialize(*host_);
    // Runs what Initialize made due at once, even if it failed, so the timeline shows it before
    // the failure is handled.
    host_->RunDue();
    if (!pluginRunning_) {
        error = plugin_->Error();
        plugin_->Shutdown();
        return false;
    }
    runner_->Run(scenario);
    host_->RunDue();
    // The scenario has just been played on the virtual clock, in next to no real time. If it took
    // the host to 30 s, live time goes on from 30000 ms instead of making the host wait for the
    // wall clock to get there.
    virtualStartMs_ = static_cast<int64_t>(std::llround(host_->Now() * 1000.0));
    wallStart_ = Clock::now();
    nextLook_ = wallStart_ + std::chrono::milliseconds(kWatchIntervalMs);
    return true;
}

void ServeHost::ThreadMain(std::promise<std::string> started) {
    std::string error;
    bool begun = false;
    // An exception that leaves a thread's function terminates the process, so failures become a
    // text for Start.
    try {
        begun = Begin(error);
    } catch (const std::exception& failure) {
        error = failure.what();
    } catch (...) {
        error = "an unknown failure while starting the plugin";
    }
    if (!begun) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Set before Start is released, so that OnHost refuses work which no thread would ever
            // take up.
            ended_ = true;
        }
        // Start reads an empty text as success, so a failure without a message needs one.
        started.set_value(error.empty() ? "the plugin did not start" : error);
        return;
    }
    started.set_value({});

    for (;;) {
        std::shared_ptr<Task> task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Sleeps at most a second, less if a scheduled call or a look at the library comes
            // sooner. With virtualStartMs_ at 30000, a call due at 30.25 s gives wallStart_ + 250
            // ms. A deadline already past makes the wait return at once.
            auto deadline = Clock::now() + std::chrono::seconds(1);
            double due = 0;
            if (host_->NextDue(due)) {
                const auto dueMs = static_cast<int64_t>(std::llround(due * 1000.0));
                deadline = std::min(
                    deadline, wallStart_ + std::chrono::milliseconds(dueMs - virtualStartMs_));
            }
            if (settings_.watch) {
                deadline = std::min(deadline, nextLook_);
            }
            wake_.wait_until(lock, deadline, [&] { return stopping_ || !tasks_.empty(); });
            // Tasks are looked at before the stop flag, so those queued ahead of a stop are taken
            // before the loop ends.
            if (!tasks_.empty()) {
                task = tasks_.front();
                tasks_.pop_front();
            } else if (stopping_) {
                break;
            }
        }
        try {
            // Calls that fell due before the task run first, and the task then sees the present
            // time.
            CatchUp();
            if (task) {
                try {
                    task->work();
                    // Effects that the task made due happen before its caller is answered, so a
                    // control's answer can include them.
                    host_->RunDue();
                    task->done.set_value(true);
                } catch (...) {
                    // Hands the exception to the thread waiting in OnHost; the loop carries on.
                    task->done.set_exception(std::current_exception());
                }
            }
            if (settings_.watch && Clock::now() >= nextLook_) {
                WatchLibrary();
                nextLook_ = Clock::now() + std::chrono::milliseconds(kWatchIntervalMs);
            }
        } catch (const std::exception& failure) {
            // A failure in a scheduled call or a reload is noted in the timeline and does not end
            // the session.
            BindingProperty fields;
            fields.Member("message").SetString(failure.what());
            Note("FAILED", failure.what(), fields);
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
    }
    try {
        Finish();
    } catch (...) {
    }
}

// Does nothing without a recorder. After a shutdown by control it runs a second time from Finish,
// and Control may have recorded further steps in between.
void ServeHost::EndRecording(const char* note) {
    if (!recorder_) {
        return;
    }
    std::string error;
    if (!recorder_->End(host_->Now(), note, error)) {
        BindingProperty fields;
        fields.Member("message").SetString(error);
        Note("FAILED", error, fields);
    }
}

void ServeHost::Finish() {
    CatchUp();
    // Skipped if the plugin was already shut down by control, so no memory note is written then.
    if (plugin_ && pluginRunning_) {
        plugin_->Shutdown();
        pluginRunning_ = false;
        // Read after Shutdown, so allocated minus freed is what the plugin still holds: 1000 bytes
        // allocated and 960 freed leave 40.
        const PluginMemoryStats stats = plugin_->MemoryStats();
        BindingProperty fields;
        fields.Member("peakLiveBytes").SetUnsigned(stats.peakLiveBytes);
        fields.Member("allocations").SetUnsigned(stats.allocations);
        fields.Member("frees").SetUnsigned(stats.frees);
        fields.Member("liveBytesAfterShutdown")
            .SetUnsigned(stats.bytesAllocated - stats.bytesFreed);
        Note("memory",
             "peak " + std::to_string(stats.peakLiveBytes) + " bytes, " +
                 std::to_string(stats.allocations) + " allocations, " +
                 std::to_string(stats.frees) + " frees, live after Shutdown " +
                 std::to_string(stats.bytesAllocated - stats.bytesFreed) + " bytes",
             fields);
    }
    EndRecording("the session ended");
    const std::vector<std::string> violations = host_->ProtocolViolations();
    BindingProperty fields;
    fields.Member("ok").SetBool(violations.empty());
    fields.Member("violations").SetUnsigned(violations.size());
    Note("result",
         std::string(violations.empty() ? "ok: " : "FAILED: ") + std::to_string(violations.size()) +
             " protocol violations",
         fields);
    if (text_) {
        text_->Finish();
    }
    if (!copies_.empty()) {
        // plugin_ is still held here; Linux lets a mapped library file be deleted. A failed
        // removal is ignored.
        std::error_code code;
        std::filesystem::remove_all(copies_, code);
    }
}

// Gives nullopt if the host is stopping and a 503 result if it runs without a working plugin, so
// callers can tell the two apart.
std::optional<Host::CallResult> ServeHost::Call(Host::EndpointRequest request) {
    Host::CallResult result;
    const bool ran = OnHost([&] {
        if (!plugin_ || !pluginRunning_ || plugin_->Api() == nullptr) {
            result.status = 503;
            result.failed = true;
            result.error = "The plugin is not running.";
            return;
        }
        request.callerContext = host_->HostContext();
        // The step is recorded before the call is made: it carries the time the call began, and it
        // is already handed to the recorder if the plugin fails during the call.
        if (recorder_) {
            BindingProperty step;
            step.Member("call").SetString(MethodText(request) + " " + request.path);
            if (!request.query.empty()) {
                BindingProperty& query = step.Member("query");
                for (const auto& [name, value] : request.query) {
                    query.Member(name).SetString(value);
                }
            }
            if (!request.headers.empty()) {
                BindingProperty& headers = step.Member("headers");
                for (const auto& [name, value] : request.headers) {
                    headers.Member(name).SetString(value);
                }
            }
            if (request.body) {
                // An empty body passes as text and is recorded as "", unlike an absent one, which
                // leaves no field. Other bytes cannot be held by a scenario, so only their number
                // is noted.
                if (IsText(*request.body)) {
                    step.Member("body").SetString(*request.body);
                } else {
                    step.Member("note").SetString(
                        "a body of " + std::to_string(request.body->size()) +
                        " bytes that is not text was sent; it is not recorded");
                }
            }
            if (!request.contentType.empty()) {
                step.Member("content-type").SetString(request.contentType);
            }
            std::string error;
            if (!recorder_->Step(host_->Now(), step, error)) {
                BindingProperty fields;
                fields.Member("message").SetString(error);
                Note("FAILED", error, fields);
            }
        }
        result = host_->Call(*plugin_->Api(), request);
    });
    if (!ran) {
        return std::nullopt;
    }
    return result;
}

// Checks the step on the calling thread and bothers the host thread only with a valid one: 404 for
// an unknown kind, 400 for a bad step, 503 if the host is stopping.
ControlAnswer ServeHost::Control(const std::string& kind, const BindingProperty& step) {
    if (std::find(std::begin(kControlKinds), std::end(kControlKinds), kind) ==
        std::end(kControlKinds)) {
        return {404, ErrorJson(404, "There is no host control '" + kind + "'.")};
    }
    if (step.Kind() != BindingPropertyKind::Structure) {
        return {400, ErrorJson(400, "A host control takes a JSON object: a scenario step.")};
    }
    for (const char* timed : {"at", "after"}) {
        if (step.HasMember(timed)) {
            return {400, ErrorJson(400, std::string("'") + timed +
                                            "' is not taken: the clock runs in real time.")};
        }
    }
    BindingProperty stepped = step;
    if (!stepped.HasMember(kind)) {
        return {400, ErrorJson(400, "The step names its subject under '" + kind + "'.")};
    }
    BindingProperty document;
    // Wraps the step as a scenario of one, such as {"steps":[{"set":"/a/b","value":true}]}, so
    // that the scenario parser applies its own rules to it.
    document.Member("steps").AppendElement() = stepped;
    Scenario scenario;
    std::string error;
    if (!ParseScenario(ToJsonText(document), "control", scenario, error)) {
        return {400, ErrorJson(400, error)};
    }
    if (scenario.steps.size() != 1 || scenario.steps[0].kind != kind) {
        return {400, ErrorJson(400, "The step is not a '" + kind + "' step.")};
    }

    ControlAnswer answer;
    const bool ran = OnHost([&] {
        // Marks where this control begins. If the last line is 40 and the step appends 41 to 43,
        // the answer's timeline holds those three; `records` does the same for the host's
        // activities.
        const uint64_t before = events_.Last();
        const std::size_t records = host_->Activities().size();
        const double time = host_->Now();
        if (text_) {
            text_->Note(time, "control", kind + " " + ToJsonText(stepped));
        }
        if (recorder_) {
            std::string failure;
            if (!recorder_->Step(time, stepped, failure)) {
                BindingProperty fields;
                fields.Member("message").SetString(failure);
                Note("FAILED", failure, fields);
            }
        }
        if (runner_) {
            runner_->Run(scenario);
        } else {
            // No plugin (shut down, or a reload failed): the host still keeps its resources.
            ScenarioRunner runner(*host_, noPlugin_, *json_, false);
            runner.Run(scenario);
        }
        host_->RunDue();
        int subscribers = 0;
        bool delivered = false;
        const std::vector<Host::Activity>& activities = host_->Activities();
        for (std::size_t i = records; i < activities.size(); ++i) {
            if (const auto* delivery = std::get_if<Host::Delivery>(&activities[i])) {
                // The first delivery supplies the count of subscribers; later ones may follow from
                // what the plugin did in response.
                if (!delivered) {
                    subscribers = delivery->callbacks;
                }
                delivered = true;
            }
        }
        std::string did = kind + " " + std::string(stepped.FindMember(kind).GetStringView());
        if (delivered) {
            did += ": delivered to " + std::to_string(subscribers) +
                   (subscribers == 1 ? " subscriber" : " subscribers");
        }
        std::string lines;
        // No wait is needed, as the lines were appended on this same thread. Each is a JSON object
        // already, so commas are enough to make an array of them.
        for (const auto& [number, line] :
             events_.Read(before, std::chrono::milliseconds(0)).lines) {
            lines += (lines.empty() ? "" : ",") + line;
        }
        char timeText[32];
        std::snprintf(timeText, sizeof timeText, "%.3f", time);
        answer.json = "{\"did\":" + Quoted(did) + ",\"time\":" + timeText +
                      ",\"step\":" + ToJsonText(stepped) + ",\"timeline\":[" + lines + "]}";
    });
    if (!ran) {
        return {503, ErrorJson(503, "The host is stopping.")};
    }
    return answer;
}

// Shuts the plugin down but keeps the host, so controls still work on its resources while Call
// answers 503.
ControlAnswer ServeHost::ShutdownPlugin() {
    ControlAnswer answer;
    const bool ran = OnHost([&] {
        if (!plugin_ || !pluginRunning_) {
            answer = {409, ErrorJson(409, "The plugin is not running.")};
            return;
        }
        const uint64_t before = events_.Last();
        Note("shutdown", "the plugin is shut down (host control)");
        EndRecording("the plugin was shut down");
        plugin_->Shutdown();
        pluginRunning_ = false;
        // Without a runner, Control falls back to one built on noPlugin_. With --watch, a later
        // change of the library file loads and starts the plugin again.
        runner_.reset();
        std::string lines;
        for (const auto& [number, line] :
             events_.Read(before, std::chrono::milliseconds(0)).lines) {
            lines += (lines.empty() ? "" : ",") + line;
        }
        char timeText[32];
        std::snprintf(timeText, sizeof timeText, "%.3f", host_->Now());
        answer.json = "{\"did\":\"shutdown\",\"time\":" + std::string(timeText) +
                      ",\"timeline\":[" + lines + "]}";
    });
    if (!ran) {
        return {503, ErrorJson(503, "The host is stopping.")};
    }
    return answer;
}

// Gives nullopt both when the host is stopping and when the plugin is not running.
std::optional<std::string> ServeHost::OpenApi(const std::string& serverUrl) {
    std::optional<std::string> document;
    const bool ran = OnHost([&] {
        if (!plugin_ || !pluginRunning_ || plugin_->Api() == nullptr) {
            return;
        }
        PluginTitle title{plugin_->FullName(), plugin_->PluginVersion().ToString()};
        title.serverUrl = serverUrl;
        document = DescribeOpenApi(*plugin_->Api(), title);
    });
    if (!ran) {
        return std::nullopt;
    }
    return document;
}

bool ServeHost::PluginRunning() {
    bool running = false;
    // Asked on the host thread, which alone changes pluginRunning_; a stopping host counts as not
    // running.
    if (!OnHost([&] { running = plugin_ && pluginRunning_; })) {
        return false;
    }
    return running;
}

void ServeHost::WatchLibrary() {
    const std::string stamp = FileStamp(settings_.plugin);
    // An empty stamp means that the file cannot be read, perhaps because a build has removed it
    // for the moment; that is no reason to reload.
    const bool changed = !stamp.empty() && stamp != loadedStamp_;
    // Reload once the change has held for one look (the build has finished writing).
    const bool settled = changed && stamp == seenStamp_;
    seenStamp_ = stamp;
    if (settled) {
        Reload();
    }
}

void ServeHost::Reload() {
    const bool wasRunning = plugin_ && pluginRunning_;
    // Taken apart in the reverse order of LoadPlugin: the runner, then the plugin it was built on.
    // host_ is left alone, which is how the resources survive.
    runner_.reset();
    if (plugin_) {
        plugin_->Shutdown();
        plugin_.reset();
    }
    pluginRunning_ = false;
    std::string error;
    const bool loaded = LoadPlugin(error);
    BindingProperty fields;
    fields.Member("file").SetString(settings_.plugin);
    fields.Member("ok").SetBool(loaded);
    if (!loaded) {
        // Remembers the file that failed, so the next looks do not try it again until it changes.
        loadedStamp_ = FileStamp(settings_.plugin);
        fields.Member("message").SetString(error);
        Note("reload", "the library changed and does not load: " + error, fields);
        return;
    }
    // Noted before Initialize, so that in the timeline the plugin's new activity follows the
    // reload that caused it.
    Note("reload",
         "the library changed: " + std::string(wasRunning ? "Shutdown, " : "") +
             "load, Initialize of " + settings_.plugin + " (host resources kept)",
         fields);
    pluginRunning_ = plugin_->Initialize(*host_);
    host_->RunDue();
    if (!pluginRunning_) {
        BindingProperty failed;
        failed.Member("message").SetString(plugin_->Error());
        Note("FAILED", plugin_->Error(), failed);
        // The failed plugin stays in plugin_ with pluginRunning_ false, so calls get 503 until the
        // library changes again.
        plugin_->Shutdown();
        runner_.reset();
    }
}

}  // namespace Brox::GuxHost
