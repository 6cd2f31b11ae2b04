// PlayScenario: one scenario played against a plugin library in a fresh simulated host, the way
// `gux-host run` shows it and `gux-host test` checks it. It loads the library (the entry point
// named, or the one its file name implies), notes the start and the scenario's resources, sets
// them, initialises the plugin, plays the steps on the virtual clock, shuts the plugin down and
// notes the plugin's memory statistics and the result, all on one timeline written to `out`.
//
// A library that cannot be loaded writes nothing: the outcome says why (Loaded() false). A
// plugin that refuses Initialize, a failed expectation and a protocol violation make the
// outcome failed; each failure is one sentence in `failures` (expectations with their file and
// line), each violation one in `violations`.
//
// Ownership: the caller owns `out` and the scenario. The plugin's library stays mapped after
// the run (host/loaded_plugin.h); a later run of the same library starts a new module in a new
// host, but the library's allocation counters are process-wide: the memory line of a later run
// in the same process counts the earlier runs too. One thread.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "host/loaded_plugin.h"
#include "tools/gux-host/scenario.h"

namespace Brox::GuxHost {

struct PlayOptions {
    std::string plugin;              // the library's path
    std::string entry;               // empty: the name the file name implies
    Host::InterfaceVersion version;  // offered in the handshake
    bool json = false;               // JSON Lines instead of text lines
    bool verbose = false;            // every scheduled call, the calls run, yields, waits
    bool realtime = false;           // the virtual clock paced at wall speed
    bool statusLine = false;         // with realtime on a terminal: the updating status line
};

struct PlayOutcome {
    std::string loadError;  // why the library could not be loaded ("" when it was)
    int expectations = 0;
    std::vector<std::string> failures;
    std::vector<std::string> violations;

    [[nodiscard]] bool Loaded() const noexcept { return loadError.empty(); }
    [[nodiscard]] bool Passed() const noexcept {
        return Loaded() && failures.empty() && violations.empty();
    }
};

[[nodiscard]] PlayOutcome PlayScenario(const Scenario& scenario, const PlayOptions& options,
                                       std::FILE* out);

}  // namespace Brox::GuxHost
