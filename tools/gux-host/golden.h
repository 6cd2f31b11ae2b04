// Golden timelines: a scenario's whole timeline kept in a file and compared line by line with
// what a run prints, so that any change in what the plugin does shows as a unified diff.
//
// Compared by form: the memory line ("  memory  " in text, "type":"memory" in JSON Lines)
// holds figures that follow the build (pointer size, runtime library, source paths), so in that
// line every run of digits counts as the same figure. Every other line must be equal. Line
// ends are "\n"; a "\r" before one (Windows) is dropped on both sides.
//
// The diff: "--- NAME" (the golden file) and "+++ NAME" (the run), hunks "@@ -a,b +c,d @@" with
// three lines of context, as diff -u prints them. Lines the two sides have in common at the
// start and the end are matched first; the rest by a longest common subsequence, at most
// kMaxDiffCells pairs of lines (beyond that the middle is shown as removed and added whole).
//
// No state; every function works on its arguments.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tools/gux-host/scenario.h"
#include "tools/gux-host/scenario_run.h"

namespace Brox::GuxHost {

inline constexpr std::size_t kMaxDiffCells = 16u * 1024u * 1024u;
// The lines of context around each change in a diff.
inline constexpr std::size_t kDiffContext = 3;

// The lines of `text` without their ends ("\n", or "\r\n").
[[nodiscard]] std::vector<std::string> SplitLines(std::string_view text);
// A line as it is compared: a memory line with its figures as "N", any other line as it is.
[[nodiscard]] std::string GoldenForm(std::string_view line);

// "" when `golden` and `run` agree line by line in form; otherwise the unified diff.
[[nodiscard]] std::string GoldenDiff(std::string_view golden, std::string_view run,
                                     const std::string& goldenName, const std::string& runName);

// Plays `scenario` (RunScenario, its timeline into a temporary file instead of `options.out`)
// and returns the timeline's text in `timeline`; false with `error` set when no temporary file
// can be had.
[[nodiscard]] bool PlayToText(const Scenario& scenario, const RunOptions& options,
                              RunResult& result, std::string& timeline, std::string& error);

// `gux-host run SCENARIO --golden FILE [--update-golden]`: plays the scenario and compares its
// timeline with FILE, printing the diff on a mismatch (or, with `update`, writes the timeline
// to FILE). Returns the exit status: 0 when the timeline matches (or was written) and the
// scenario passed, 1 on a mismatch or a failed scenario, 2 when the plugin does not load or a
// file cannot be read or written.
[[nodiscard]] int RunAgainstGolden(const Scenario& scenario, const RunOptions& options,
                                   const std::string& goldenPath, bool update);

}  // namespace Brox::GuxHost
