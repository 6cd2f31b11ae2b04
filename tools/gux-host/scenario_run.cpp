/*
 * Plays one scenario from loading the plugin to the final result, and gathers the exit status and
 * messages for the caller. RunScenario loads the plugin first and returns early if that fails;
 * otherwise it connects the host's activities to the timeline, sets the resources, initialises the
 * plugin and lets a ScenarioRunner play the steps. Shutdown comes before the memory figures and
 * the protocol violations are read. FaultReport is told the current phase and time along the way.
 */
#include "tools/gux-host/scenario_run.h"

#include "core/platform/standard_error_capture.h"
#include "host/simulated_host.h"
#include "tools/gux-host/fault_report.h"
#include "tools/gux-host/json_output.h"
#include "tools/gux-host/scenario_runner.h"
#include "tools/gux-host/timeline.h"

namespace Brox::GuxHost {

namespace {

std::string Count(uint64_t value, const char* one, const char* many) {
    return std::to_string(value) + " " + (value == 1 ? one : many);
}

// Writes the "start" record and one "set" record for each initial resource, all at time 0. This
// only reports: SetInitialResources does the setting. A scenario without a name is shown by its
// file.
void NoteStart(Timeline& timeline, const Host::LoadedPlugin& plugin, const Scenario& scenario,
               const RunOptions& options) {
    BindingProperty fields;
    fields.Member("plugin").SetString(plugin.FullName());
    fields.Member("file").SetString(options.plugin);
    fields.Member("interfaceVersion").SetString(plugin.PluginVersion().ToString());
    fields.Member("scenario").SetString(scenario.file);
    fields.Member("name").SetString(scenario.name);
    timeline.Note(0, "start",
                  plugin.FullName() + " (plugin interface " + plugin.PluginVersion().ToString() +
                      "), scenario " + (scenario.name.empty() ? scenario.file : scenario.name),
                  fields);
    for (const auto& [path, value] : scenario.resources) {
        BindingProperty set;
        set.Member("path").SetString(path);
        set.Member("value") = value;
        timeline.Note(0, "set", path + " = " + ToJsonText(value), set);
    }
}

// Expects figures taken after Shutdown, since what is still allocated is reported as left over: 10
// allocations and 9 frees end in "1 block".
void NoteMemory(Timeline& timeline, double end, const PluginMemoryStats& stats) {
    // Unsigned difference of two running totals, meaningful only while bytesFreed does not exceed
    // bytesAllocated.
    const uint64_t live = stats.bytesAllocated - stats.bytesFreed;
    BindingProperty fields;
    fields.Member("peakLiveBytes").SetUnsigned(stats.peakLiveBytes);
    fields.Member("liveBlocksAtPeak").SetUnsigned(stats.liveBlocksAtPeak);
    fields.Member("bytesAllocated").SetUnsigned(stats.bytesAllocated);
    fields.Member("allocations").SetUnsigned(stats.allocations);
    fields.Member("bytesFreed").SetUnsigned(stats.bytesFreed);
    fields.Member("frees").SetUnsigned(stats.frees);
    fields.Member("liveBytesAfterShutdown").SetUnsigned(live);
    timeline.Note(end, "memory",
                  "peak " + std::to_string(stats.peakLiveBytes) + " bytes (" +
                      std::to_string(stats.liveBlocksAtPeak) + " blocks), " +
                      std::to_string(stats.allocations) + " allocations, " +
                      std::to_string(stats.frees) + " frees, live after Shutdown " +
                      std::to_string(live) + " bytes in " +
                      Count(stats.allocations - stats.frees, "block", "blocks"),
                  fields);
}

// A stop takes precedence over the outcome in the text, while the "ok" field keeps the real value.
// A full success reads "ok: 3 of 3 expectations held, 0 protocol violations".
void NoteResult(Timeline& timeline, double end, const RunResult& result, int held, bool stopped) {
    BindingProperty fields;
    fields.Member("ok").SetBool(result.ok);
    fields.Member("expectations").SetSigned(result.expectations);
    fields.Member("failed").SetSigned(result.failed);
    fields.Member("violations").SetUnsigned(result.violations);
    std::string text = stopped ? "stopped: " : result.ok ? "ok: " : "FAILED: ";
    text += std::to_string(held) + " of " + std::to_string(result.expectations) +
            " expectations held, " + std::to_string(result.violations) + " protocol violations";
    timeline.Note(end, "result", text, fields);
}

// Loads the plugin; on failure sets the result's status and message.
bool LoadPlugin(Host::LoadedPlugin& plugin, const RunOptions& options, RunResult& result) {
    // Worked out only to name the entry point in a fault report; LoadFile gets the option as it
    // was given, empty or not.
    const std::string entry =
        options.entry.empty() ? Host::EntrySymbolForFile(options.plugin) : options.entry;
    FaultReport::At(0);
    FaultReport::During("in its entry point (" + entry + ")");
    // What the plugin logs while it refuses the handshake follows the sentence that explains it.
    Platform::StandardErrorCapture logged;
    const bool loaded = plugin.LoadFile(options.plugin, options.version, options.entry);
    // The capture must end before the outcome is handled, as both branches need the text: a
    // failure adds it to the message, a success passes it on to standard error.
    std::string pluginLog = logged.Finish();
    if (!loaded) {
        result.exitStatus = kExitUsage;
        // The message is one entry in a list, so line ends at its tail are dropped; those between
        // log lines stay.
        while (!pluginLog.empty() && pluginLog.back() == '\n') {
            pluginLog.pop_back();
        }
        result.messages.push_back(plugin.Error() + (pluginLog.empty() ? "" : "\n" + pluginLog));
        return false;
    }
    std::fputs(pluginLog.c_str(), stderr);
    return true;
}

}  // namespace

// A plugin that does not load gives kExitUsage and no timeline output, because the Timeline is
// created only after loading.
RunResult RunScenario(const Scenario& scenario, const RunOptions& options) {
    RunResult result;
    Host::LoadedPlugin plugin;
    if (!LoadPlugin(plugin, options, result)) {
        return result;
    }
    // Every line is written as it happens, so that a fault loses none.
    Timeline timeline(options.out, options.json, options.verbose, options.statusLine, true);
    timeline.Only(options.only);
    Host::SimulatedHost host;
    // The observer holds a reference to `timeline`, which is declared before `host` and so is
    // destroyed after it. The fault time is set before the record is written, so a fault while
    // writing carries the right time.
    host.SetObserver([&timeline](const Host::Activity& activity) {
        FaultReport::At(Host::ActivityTime(activity));
        timeline.Add(activity);
    });
    NoteStart(timeline, plugin, scenario, options);
    // Must come before Initialize, so that the plugin finds the resources when it starts.
    SetInitialResources(scenario, host);
    FaultReport::During("during Initialize");
    ScenarioRunner runner(host, plugin, timeline, options.realtime);
    const bool started = plugin.Initialize(host);
    // Runs what Initialize scheduled for the current time, so the first step meets a settled
    // plugin. It runs even when Initialize failed.
    runner.RunDue();
    if (!started) {
        BindingProperty fields;
        fields.Member("message").SetString(plugin.Error());
        fields.Member("ok").SetBool(false);
        timeline.NoteAs(host.Now(), "error", "FAILED", plugin.Error(), fields);
        // Counted apart from the runner's failures, which are added to this number below.
        ++result.failed;
    }
    if (started) {
        runner.Run(scenario, options.stop);
        FaultReport::During("after the last step");
        // Run() does not run due calls after an expect step or a held one, so calls may still be
        // waiting when the steps end.
        runner.RunDue();
    }
    result.failed += static_cast<int>(runner.Failures().size());
    result.expectations = runner.Expectations();
    // Taken before Shutdown, so the stop, memory and result records share the time at which the
    // steps ended.
    const double end = host.Now();
    if (runner.Stopped()) {
        timeline.EndStatusLine();
        BindingProperty fields;
        fields.Member("request").SetString(FaultReport::StopName());
        fields.Member("step").SetUnsigned(runner.CurrentStep());
        timeline.Note(end, "stop",
                      std::string("stopped by ") + FaultReport::StopName() + " during step " +
                          std::to_string(runner.CurrentStep()) + "; the plugin is shut down",
                      fields);
    }
    FaultReport::During("during Shutdown");
    plugin.Shutdown();
    NoteMemory(timeline, end, plugin.MemoryStats());
    // Read after Shutdown, so violations made while shutting down count as well.
    const std::vector<std::string> violations = host.ProtocolViolations();
    result.violations = violations.size();
    result.ok = result.failed == 0 && violations.empty();
    NoteResult(timeline, end, result,
               runner.Expectations() - static_cast<int>(runner.Failures().size()),
               runner.Stopped());
    timeline.Finish();
    // An interrupted run in which nothing failed returns no messages.
    if (!result.ok) {
        for (const std::string& failure : runner.Failures()) {
            result.messages.push_back(failure);
        }
        for (const std::string& violation : violations) {
            result.messages.push_back("protocol violation: " + violation);
        }
    }
    // A stop outranks the outcome: a run interrupted after a failed expectation still gives
    // kExitInterrupted, with `ok` false and the failure among its messages.
    result.exitStatus = runner.Stopped() ? kExitInterrupted : result.ok ? kExitOk : kExitFailed;
    return result;
}

}  // namespace Brox::GuxHost
