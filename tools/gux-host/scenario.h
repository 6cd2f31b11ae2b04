// Scenario files of the host simulator: what the host does to a plugin, step by step, on the
// virtual clock, and what it expects to see. The format is described in scenarios/README.md.
//
// Reading a file: the file is checked for what it is (a readable regular file of at most
// kScenarioMaxBytes), its structure is walked once for lines, depth and duplicate keys
// (tools/gux-host/scenario_lines.h), the framework's readers turn it into a dynamic value (a
// ".json" file is read as JSON, anything else as YAML), and every step is read into its typed
// form (tools/gux-host/scenario_steps.h) with its fields checked: kinds, names, types, required
// fields and times. Every error names the file and the line:
//   "scenarios/x.yaml:12: step 3 (expect): unknown field 'lvl' (expected: log, event, ...)".
// The runner therefore never checks a field again.
//
// This is the reader's public entry for every command that plays scenarios (run, test, serve):
// LoadScenario or ParseScenario, then RunScenario (tools/gux-host/scenario_run.h).
//
// Ownership: a Scenario owns its values. Reentrant; no shared state.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "binding/property.h"
#include "tools/gux-host/scenario_lines.h"
#include "tools/gux-host/scenario_steps.h"

namespace Brox::GuxHost {

// A scenario file is at most this long.
inline constexpr std::size_t kScenarioMaxBytes = 4u << 20;
// The steps of a scenario reach at most this virtual time (one day, in seconds): a longer span
// would take the host longer than anyone waits for a timeline (a timer ticking every second runs
// 86,400 times a day).
inline constexpr double kScenarioMaxSeconds = 86400;

struct Scenario {
    std::string file;
    std::string name;
    std::string description;
    // Host resources set before the plugin is initialised, in file order.
    std::vector<std::pair<std::string, BindingProperty>> resources;
    std::vector<ScenarioStep> steps;
    LineMap lines;

    // "FILE:LINE" of a path in the file.
    [[nodiscard]] std::string Where(std::string_view path) const;
};

// The step kinds, in the order the README lists them.
inline constexpr const char* kStepKinds[] = {"set",           "remove",   "resource-event", "lcds",
                                             "service-proxy", "event",    "advance",        "call",
                                             "expect",        "interrupt"};

// Reads a scenario from `text`, naming it `file` in messages (a `file` ending in ".json" is read
// as JSON). On failure returns false and sets `error` to "FILE:LINE: what was expected" (or
// "FILE:LINE:COLUMN: ..." for a syntax error).
[[nodiscard]] bool ParseScenario(std::string_view text, const std::string& file, Scenario& scenario,
                                 std::string& error);
// Reads the file at `path`; a missing, unreadable or oversized file, or one that is not a
// regular file, fails with "PATH: cannot read the scenario file: REASON".
[[nodiscard]] bool LoadScenario(const std::string& path, Scenario& scenario, std::string& error);

// Numbers of a scenario: a signed, unsigned or float value as a double. For any other value
// (a missing field is the empty value) returns false and leaves `number` as it was, so a
// default can be set first.
bool ScenarioNumber(const BindingProperty& value, double& number);

}  // namespace Brox::GuxHost
