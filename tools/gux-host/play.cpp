/*
 * Plays one scenario against one plugin library and turns what happened into a PlayOutcome. The
 * plugin and the runner act on one simulated host, whose observer feeds the timeline; the start,
 * the resources, the memory figures and the result are noted directly on that same timeline. Order
 * carries meaning here: resources are set before Initialize, and memory and protocol violations
 * are read after Shutdown. A failed Initialize skips the steps but still reaches Shutdown and the
 * closing notes.
 */
#include "tools/gux-host/play.h"

#include <cstdint>

#include "binding/property.h"
#include "host/simulated_host.h"
#include "tools/gux-host/json_output.h"
#include "tools/gux-host/scenario_runner.h"
#include "tools/gux-host/timeline.h"

namespace Brox::GuxHost {
namespace {

std::string CounterText(uint64_t value) {
    return std::to_string(value);
}

}  // namespace

PlayOutcome PlayScenario(const Scenario& scenario, const PlayOptions& options, std::FILE* out) {
    PlayOutcome outcome;
    // Locals are destroyed in reverse order: the host, whose observer refers to the timeline, goes
    // before the timeline, and the plugin goes last. Keep the declarations in this order.
    Host::LoadedPlugin plugin;
    if (!plugin.LoadFile(options.plugin, options.version, options.entry)) {
        outcome.loadError = plugin.Error();
        return outcome;
    }

    Timeline timeline(out, options.json, options.verbose, options.statusLine, options.realtime);
    Host::SimulatedHost host;
    // Installed before the resources are set and the plugin is initialised, so activity from both
    // can reach the timeline.
    host.SetObserver([&timeline](const Host::Activity& activity) { timeline.Add(activity); });

    {
        BindingProperty fields;
        fields.Member("plugin").SetString(plugin.FullName());
        fields.Member("file").SetString(options.plugin);
        fields.Member("interfaceVersion").SetString(plugin.PluginVersion().ToString());
        fields.Member("scenario").SetString(scenario.file);
        fields.Member("name").SetString(scenario.name);
        timeline.Note(0, "start",
                      plugin.FullName() + " (plugin interface " +
                          plugin.PluginVersion().ToString() + "), scenario " +
                          (scenario.name.empty() ? scenario.file : scenario.name),
                      fields);
    }
    for (const auto& [path, value] : scenario.resources) {
        BindingProperty fields;
        fields.Member("path").SetString(path);
        fields.Member("value") = value;
        timeline.Note(0, "set", path + " = " + ToJsonText(value), fields);
    }
    // Must come before Initialize, so the plugin finds the scenario's starting values when it
    // first looks.
    SetInitialResources(scenario, host);
    const bool started = plugin.Initialize(host);
    host.RunDue();
    if (!started) {
        BindingProperty fields;
        fields.Member("message").SetString(plugin.Error());
        timeline.Note(host.Now(), "FAILED", plugin.Error(), fields);
        outcome.failures.push_back(plugin.Error());
    }
    // Built even when Initialize failed, because the failures and the expectation count are read
    // from it below in both cases.
    ScenarioRunner runner(host, plugin, timeline, options.realtime);
    if (started) {
        runner.Run(scenario);
        host.RunDue();
    }
    outcome.failures.insert(outcome.failures.end(), runner.Failures().begin(),
                            runner.Failures().end());
    outcome.expectations = runner.Expectations();
    const int failures = static_cast<int>(outcome.failures.size());
    // Taken before Shutdown; the memory and result notes both carry this time.
    const double end = host.Now();
    plugin.Shutdown();

    // Read after Shutdown so that what the plugin frees there is counted. With 4096 bytes
    // allocated and 4000 freed, 96 are reported as live.
    const PluginMemoryStats stats = plugin.MemoryStats();
    const uint64_t live = stats.bytesAllocated - stats.bytesFreed;
    {
        BindingProperty fields;
        fields.Member("peakLiveBytes").SetUnsigned(stats.peakLiveBytes);
        fields.Member("liveBlocksAtPeak").SetUnsigned(stats.liveBlocksAtPeak);
        fields.Member("bytesAllocated").SetUnsigned(stats.bytesAllocated);
        fields.Member("allocations").SetUnsigned(stats.allocations);
        fields.Member("bytesFreed").SetUnsigned(stats.bytesFreed);
        fields.Member("frees").SetUnsigned(stats.frees);
        fields.Member("liveBytesAfterShutdown").SetUnsigned(live);
        timeline.Note(end, "memory",
                      "peak " + CounterText(stats.peakLiveBytes) + " bytes (" +
                          CounterText(stats.liveBlocksAtPeak) + " blocks), " +
                          CounterText(stats.allocations) + " allocations, " +
                          CounterText(stats.frees) + " frees, live after Shutdown " +
                          CounterText(live) + " bytes in " +
                          CounterText(stats.allocations - stats.frees) +
                          (stats.allocations - stats.frees == 1 ? " block" : " blocks"),
                      fields);
    }
    // Read after Shutdown, so violations recorded during it also make the result fail.
    const std::vector<std::string> violations = host.ProtocolViolations();
    const bool ok = failures == 0 && violations.empty();
    {
        BindingProperty fields;
        fields.Member("ok").SetBool(ok);
        fields.Member("expectations").SetSigned(runner.Expectations());
        fields.Member("failed").SetSigned(failures);
        fields.Member("violations").SetUnsigned(violations.size());
        std::string text = ok ? "ok: " : "FAILED: ";
        // Subtracts only the runner's failures, while "failed" above also counts a refused
        // Initialize. With no expectations run, such a refusal gives "failed" 1 beside "0 of 0
        // expectations held".
        text += std::to_string(runner.Expectations() - static_cast<int>(runner.Failures().size())) +
                " of " + std::to_string(runner.Expectations()) + " expectations held, " +
                std::to_string(violations.size()) + " protocol violations";
        timeline.Note(end, "result", text, fields);
    }
    timeline.Finish();
    outcome.violations = violations;
    return outcome;
}

}  // namespace Brox::GuxHost
