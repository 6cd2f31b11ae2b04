// Scenario files of the host simulator: what the host does to a plugin, step by step, on the
// virtual clock, and what it expects to see. The format is described in scenarios/README.md.
//
// A scenario file is YAML (a ".json" file is read as JSON); it is read into a dynamic value by
// the framework's readers, and read once more with libyaml's event parser to learn the line of
// every step and field, so that every error names the file and the line:
//   "scenarios/x.yaml:12: step 3 (expect): unknown field 'lvl' (expected: log, event, ...)".
// LoadScenario checks the whole structure (step kinds, field names and types), so the runner
// can read fields without checking again.
//
// Ownership: a Scenario owns its values. Reentrant; no shared state.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "binding/property.h"

namespace Brox::GuxHost {

// The line (1-based) of every node of a YAML document by its path: "" for the root,
// "/steps/2" for the third step, "/steps/2/expect/log" for a field. A mapping value is listed
// at the line of its key.
class LineMap {
public:
    // Reads `text`; on a syntax error returns false with `error` set to "LINE:COLUMN: problem".
    bool Read(std::string_view text, std::string& error);
    // The line of `path`, or of its nearest listed ancestor; 0 when none.
    [[nodiscard]] int Line(std::string_view path) const;

private:
    std::map<std::string, int, std::less<>> lines_;
};

// One step of a scenario.
struct ScenarioStep {
    std::size_t number = 0;  // 1-based
    int line = 0;
    std::string kind;        // "set", "remove", "resource-event", ...
    std::string path;        // its path in the line map, "/steps/N"
    BindingProperty fields;  // the step's mapping as read
    std::optional<double> at;
    std::optional<double> after;
};

struct Scenario {
    std::string file;
    std::string name;
    std::string description;
    // Host resources set before the plugin is initialised, in file order of their names.
    std::vector<std::pair<std::string, BindingProperty>> resources;
    std::vector<ScenarioStep> steps;
    LineMap lines;

    // "FILE:LINE" of a path in the file.
    [[nodiscard]] std::string Where(std::string_view path) const;
};

// The step kinds, in the order the README lists them.
inline constexpr const char* kStepKinds[] = {"set",     "remove",        "resource-event",
                                             "lcds",    "service-proxy", "event",
                                             "advance", "call",          "expect"};

// Reads a scenario from `text`, naming it `file` in messages. On failure returns false and
// sets `error` to "FILE:LINE: what was expected".
[[nodiscard]] bool ParseScenario(std::string_view text, const std::string& file, Scenario& scenario,
                                 std::string& error);
// Reads the file at `path`.
[[nodiscard]] bool LoadScenario(const std::string& path, Scenario& scenario, std::string& error);

// Numbers of a scenario: a signed, unsigned or float value as a double. For any other value
// (a missing field is the empty value) returns false and leaves `number` as it was, so a
// default can be set first.
bool ScenarioNumber(const BindingProperty& value, double& number);

}  // namespace Brox::GuxHost
