// The scenario reader's table of step kinds and the checks it reads fields with: for every kind
// its name, the type of the value under the kind's own key, its other fields (type, required
// or not) and the function that turns a checked step into its typed form. Used only by the
// scenario reader (scenario.cpp); a new step kind or field is declared here once
// (scenario_kinds.cpp holds the table) and typed in scenario_steps.h.
//
// Ownership: the table is static and immutable; a FieldChecker refers to the scenario and the
// error text it reports into, which outlive it.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "binding/property.h"
#include "tools/gux-host/scenario.h"
#include "tools/gux-host/scenario_steps.h"

namespace Brox::GuxHost {

// What a field holds.
enum class Want { Any, String, Number, Bool, Mapping, Sequence, StringOrNumber };

struct FieldRule {
    const char* name;
    Want want;
    bool required = false;
};

// Reports the first mistake as "FILE:LINE: message" into the error text it was given.
class FieldChecker {
public:
    FieldChecker(const Scenario& scenario, std::string& error)
        : scenario_(scenario), error_(error) {}

    // Sets the error at the line of `path`; returns false.
    bool Fail(std::string_view path, const std::string& message);
    // Every member of `value` (at `path`) is one of `rules` and of its type, and every required
    // rule is there; `what` begins each message ("step 3 (expect)").
    bool Fields(const BindingProperty& value, const std::string& path,
                std::span<const FieldRule> rules, const std::string& what);
    // "METHOD /path" of `text` at `path`.
    bool MethodPath(std::string_view text, const std::string& path, const std::string& what,
                    MethodAndPath& target);

private:
    const Scenario& scenario_;
    std::string& error_;
};

// One step kind.
struct StepKind {
    const char* name;
    Want subject;  // the value under the kind's own key
    std::vector<FieldRule> fields;
    // Reads `step.fields` (already checked against `fields`) into `step.action`; `what` begins
    // messages.
    bool (*read)(FieldChecker& check, ScenarioStep& step, const std::string& what);
};

// The step kinds, in the order of kStepKinds.
[[nodiscard]] const std::vector<StepKind>& StepKinds();

// "a text", "a number", ...
[[nodiscard]] const char* WantName(Want want);
// Names joined by ", ".
[[nodiscard]] std::string JoinNames(const std::vector<std::string>& names);
// The method code of a name ("GET" -> HttpMethod::Get; any other name HttpMethod::Other).
[[nodiscard]] HttpMethod MethodFromName(std::string_view name);

}  // namespace Brox::GuxHost
