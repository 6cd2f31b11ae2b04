// Playing a whole scenario file the way `gux-host run` does, for every command that plays
// scenarios (run, test, serve): load the plugin, set the scenario's resources, initialise the
// plugin, play the steps (tools/gux-host/scenario_runner.h), shut the plugin down, and print
// the start, memory and result lines around the timeline.
//
//   Scenario scenario;
//   std::string error;
//   if (!LoadScenario(path, scenario, error)) { ...error names the file and line... }
//   RunOptions options;
//   options.plugin = "bin/ovq-be-gux-shutdown.so";
//   const RunResult result = RunScenario(scenario, options);
//   // result.exitStatus: kExitOk, kExitFailed, kExitUsage (the plugin did not load), ...
//
// The timeline goes to `options.out`; messages for the error output (failed expectations,
// protocol violations, a load error) are returned, not printed.
//
// Ownership: RunScenario owns the plugin and the host for the length of the call. One thread.
#pragma once

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "host/loaded_plugin.h"
#include "tools/gux-host/fault_report.h"
#include "tools/gux-host/scenario.h"

namespace Brox::GuxHost {

// Exit statuses of gux-host.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // an expectation, a protocol check or the call failed
inline constexpr int kExitUsage = 2;   // the command line, the plugin or the scenario unusable
// kExitFault (3, the plugin faulted) and kExitInterrupted (130): tools/gux-host/fault_report.h.

struct RunOptions {
    std::string plugin;  // the library's path
    std::string entry;   // the entry point; empty: the one the file name implies
    Host::InterfaceVersion version;
    bool realtime = false;    // the virtual clock paced at wall speed
    bool json = false;        // JSON Lines instead of text
    bool verbose = false;     // every scheduled call, call run, yield and wait mark
    bool statusLine = false;  // the updating status line (a terminal and realtime)
    std::FILE* out = stdout;
    // The timeline's kinds to show (Timeline::ParseKinds); empty: all.
    std::vector<std::string> only;
    // When given, the run stops before the next step or due call once it is set; the plugin is
    // shut down and the result is kExitInterrupted.
    const std::atomic<bool>* stop = nullptr;
};

struct RunResult {
    int exitStatus = kExitOk;
    bool ok = false;
    int expectations = 0;
    int failed = 0;  // failed expectations and a failed Initialize
    std::size_t violations = 0;
    // For the error output, one message each (without the "gux-host: " prefix).
    std::vector<std::string> messages;
};

[[nodiscard]] RunResult RunScenario(const Scenario& scenario, const RunOptions& options);

}  // namespace Brox::GuxHost
