// Plays a scenario (tools/gux-host/scenario.h) against an initialised plugin on a simulated
// host, step by step, and checks its expectations.
//
// Time: a step with "at" first runs the clock to that time, one with "after" by that much; then
// the step acts. After every step that acts on the plugin the host runs the calls that are due
// at once (as a host runs its pending work when it is idle), so a deferred call made at the
// current time has run before the next step. With `realtime` the clock is paced at wall speed:
// the runner sleeps until each due call, refreshing the timeline's status line every 100 ms.
//
// Expectations look at the host's records in order, with one cursor per kind (log lines, fired
// events, requests): an expectation is met by the first matching record after the one that met
// the previous expectation of its kind, and moves the cursor there. "absent" checks that no
// matching record follows the cursor (and moves nothing). A call expectation checks the last
// endpoint call. Payloads and values match when they hold every member the expectation names
// (numbers compare by value across signed, unsigned and float).
//
// A failed expectation is printed with its file, line and step and what came instead; the
// runner goes on with the next step. Failures, never exceptions: nothing here throws into the
// plugin's callbacks (the host's entries catch everything). One thread.
#pragma once

#include <string>
#include <vector>

#include "host/loaded_plugin.h"
#include "host/simulated_host.h"
#include "tools/gux-host/scenario.h"
#include "tools/gux-host/timeline.h"

namespace Brox::GuxHost {

// Sets the scenario's resources on the host (before the plugin is initialised).
void SetInitialResources(const Scenario& scenario, Host::SimulatedHost& host);

// Whether `actual` holds `expected`: equal scalars (numbers by value), equal-length collections
// holding each other element by element, structures holding every member `expected` names.
[[nodiscard]] bool Holds(const BindingProperty& actual, const BindingProperty& expected);

class ScenarioRunner {
public:
    ScenarioRunner(Host::SimulatedHost& host, Host::LoadedPlugin& plugin, Timeline& timeline,
                   bool realtime)
        : host_(host), plugin_(plugin), timeline_(timeline), realtime_(realtime) {}

    // Plays every step; true when every expectation held.
    bool Run(const Scenario& scenario);
    // Runs the clock to `target` (seconds), running due calls on the way.
    void AdvanceTo(double target);

    [[nodiscard]] int Expectations() const noexcept { return expectations_; }
    [[nodiscard]] const std::vector<std::string>& Failures() const noexcept { return failures_; }

private:
    void Act(const Scenario& scenario, const ScenarioStep& step);
    void Expect(const Scenario& scenario, const ScenarioStep& step);
    void Fail(const Scenario& scenario, const ScenarioStep& step, const std::string& what,
              const std::vector<std::string>& instead);

    Host::SimulatedHost& host_;
    Host::LoadedPlugin& plugin_;
    Timeline& timeline_;
    bool realtime_;
    // Cursors: index into the host's records after the last match of each kind.
    std::size_t logCursor_ = 0;
    std::size_t eventCursor_ = 0;
    std::size_t requestCursor_ = 0;
    bool haveCall_ = false;
    Host::CallResult lastCall_;
    int expectations_ = 0;
    std::vector<std::string> failures_;
};

}  // namespace Brox::GuxHost
