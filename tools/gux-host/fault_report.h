// What gux-host says when the plugin it runs faults, and how a run learns that the user asked
// it to stop. The fault is reported from the signal (or on Windows the structured exception) as
// one timeline line on the standard output (text or JSON Lines, after the lines already written,
// which the timeline writes as they happen) and one message on the error output:
//   gux-host: the plugin faulted (SIGSEGV) during step 3 (scenarios/x.yaml:12) at t=41.000
// and the process ends with kExitFault. The runner keeps the report's place and time current
// (During, At); they are formatted then, so that the handler only copies bytes.
//
// A stop request (Ctrl-C, SIGTERM) only sets StopRequested(): the run ends at the current step,
// shuts the plugin down and prints its memory and result lines (kExitInterrupted).
//
// Process-wide state, one run at a time; During and At are called on the run's thread.
#pragma once

#include <atomic>
#include <string_view>

namespace Brox::GuxHost {

inline constexpr int kExitFault = 3;          // the plugin faulted
inline constexpr int kExitInterrupted = 130;  // stopped by Ctrl-C or SIGTERM

namespace FaultReport {

// Installs the handlers. `json`: the timeline line is a JSON record; `statusLine`: a status
// line may stand on the terminal's last line and is cleared first.
void Install(bool json, bool statusLine) noexcept;
// Where the plugin's code runs now: "during step 3 (x.yaml:12)", "in its entry point (NAME)".
void During(std::string_view where) noexcept;
// The virtual time now, in seconds.
void At(double seconds) noexcept;

// Set by a stop request; never cleared.
const std::atomic<bool>& StopRequested() noexcept;
// "SIGINT", "SIGTERM", "Ctrl-C", or "" before a request.
const char* StopName() noexcept;

}  // namespace FaultReport
}  // namespace Brox::GuxHost
