// Plays a scenario (tools/gux-host/scenario.h) against an initialised plugin on a simulated
// host, step by step, and checks its expectations: one handler per step kind, reading the
// step's typed form (tools/gux-host/scenario_steps.h).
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
// (numbers compare by value across signed, unsigned and float: binding/property_holds.h).
//
// A failed expectation is printed with its file, line and step and what came instead; the
// runner goes on with the next step. Failures, never exceptions: nothing here throws into the
// plugin's callbacks (the host's entries catch everything). One thread.
//
// Commands play whole scenarios through RunScenario (tools/gux-host/scenario_run.h), which
// loads the plugin and prints the start, memory and result lines around this runner.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "host/loaded_plugin.h"
#include "host/simulated_host.h"
#include "tools/gux-host/scenario.h"
#include "tools/gux-host/timeline.h"

namespace Brox::GuxHost {

// At most this many scheduled calls run in one scenario: a plugin that keeps scheduling calls
// for the same instant, or a short timer over a long span, ends the run with a failure there
// instead of holding the host (and its records) for ever.
inline constexpr std::size_t kMaxScheduledCalls = 200000;

// Sets the scenario's resources on the host (before the plugin is initialised).
void SetInitialResources(const Scenario& scenario, Host::SimulatedHost& host);

class ScenarioRunner {
public:
    ScenarioRunner(Host::SimulatedHost& host, Host::LoadedPlugin& plugin, Timeline& timeline,
                   bool realtime)
        : host_(host), plugin_(plugin), timeline_(timeline), realtime_(realtime) {}

    // Plays every step; true when every expectation held. With `stop` given, the run ends
    // before the next step (or the next due call) once it is set (a signal handler sets it).
    bool Run(const Scenario& scenario, const std::atomic<bool>* stop = nullptr);
    // Runs the clock to `target` (seconds), running due calls on the way.
    void AdvanceTo(double target);
    // Runs the calls due now (also those they schedule for now).
    void RunDue();
    // The bound on scheduled calls (kMaxScheduledCalls; tests set a smaller one).
    void SetCallLimit(std::size_t limit) noexcept { callLimit_ = limit; }

    [[nodiscard]] int Expectations() const noexcept { return expectations_; }
    [[nodiscard]] const std::vector<std::string>& Failures() const noexcept { return failures_; }
    // The step running now or last run (0 before the first).
    [[nodiscard]] std::size_t CurrentStep() const noexcept { return currentStep_; }
    // Whether `stop` ended the run early.
    [[nodiscard]] bool Stopped() const noexcept { return stopped_; }

private:
    // What an expectation's scan found.
    struct Scan {
        std::vector<std::size_t> matches;
        std::vector<std::string> instead;
    };

    void Act(const ScenarioStep& step, const SetStep& set);
    void Act(const ScenarioStep& step, const RemoveStep& remove);
    void Act(const ScenarioStep& step, const ResourceEventStep& event);
    void Act(const ScenarioStep& step, const LcdsStep& lcds);
    void Act(const ScenarioStep& step, const ServiceProxyStep& reply);
    void Act(const ScenarioStep& step, const EventStep& event);
    void Act(const ScenarioStep& step, const AdvanceStep& advance);
    void Act(const ScenarioStep& step, const CallStep& call);
    void Act(const ScenarioStep& step, const ExpectStep& expect);
    void Act(const ScenarioStep& step, const InterruptStep& interrupt);

    // One scan per record kind; each returns the expectation's description.
    std::string Look(const ExpectLog& log, bool absent, Scan& scan);
    std::string Look(const ExpectEvent& event, bool absent, Scan& scan);
    std::string Look(const ExpectRequest& request, bool absent, Scan& scan);
    void CheckCall(const ScenarioStep& step, const ExpectCall& call);
    std::size_t& Cursor(const ExpectStep& expect);

    void Fail(const ScenarioStep& step, const std::string& what,
              const std::vector<std::string>& instead);
    bool Stopping() const { return stop_ != nullptr && stop_->load(); }
    // Stopped, or out of scheduled calls.
    bool Halted() const { return exhausted_ || Stopping(); }
    // Runs the next scheduled call, counting it against the bound.
    void RunNext();

    Host::SimulatedHost& host_;
    Host::LoadedPlugin& plugin_;
    Timeline& timeline_;
    bool realtime_;
    const Scenario* scenario_ = nullptr;
    const std::atomic<bool>* stop_ = nullptr;
    bool stopped_ = false;
    bool exhausted_ = false;
    std::size_t callsRun_ = 0;
    std::size_t callLimit_ = kMaxScheduledCalls;
    const ScenarioStep* step_ = nullptr;
    std::size_t currentStep_ = 0;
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
