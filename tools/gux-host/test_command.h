// `gux-host test [PATH...]`: the scenario files at PATHs (files, or folders whose *.yaml and
// *.json files are taken in name order; default: the folder "scenarios"), each played in a
// fresh simulated host with the plugin (RunScenario). One line per scenario:
//     ok    scenarios/ban.yaml (6 expectations)
//     FAIL  scenarios/x.yaml: scenarios/x.yaml:12: step 3 (expect): expected log line ...
// then the closing line "N passed, M failed". A scenario fails on a failed expectation, a
// protocol violation, a plugin that refuses Initialize, a file that cannot be read, and a
// timeline that differs from the scenario's golden timeline: the file beside it with the
// extension ".timeline" (golden.h), unless --skip-golden.
//
// --junit FILE writes JUnit XML: one <testcase> per scenario, named after the file (classname:
// its folder); a failed one holds a <failure> whose message is the first failure and whose
// text lists every failure, the golden diff and the timeline's last kTimelineTail lines.
//
// Exit status: 0 when every scenario passed, 1 when one failed, 2 for a usage error, no
// scenario found, a plugin that does not load or a JUnit file that cannot be written.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tools/gux-host/scenario_run.h"

namespace Brox::GuxHost {

// The timeline lines a JUnit failure shows.
inline constexpr std::size_t kTimelineTail = 20;

struct TestOptions {
    std::vector<std::string> paths;
    RunOptions run;         // its `out` is not used: each timeline goes to a temporary file
    std::string junitFile;  // "" for none
    bool skipGolden = false;
};

// What one scenario of a test run came to.
struct ScenarioVerdict {
    std::string file;
    bool passed = false;
    int expectations = 0;
    std::vector<std::string> failures;  // the first is the line's reason
    std::string goldenDiff;             // "" unless the golden timeline differs
    std::string timeline;               // the whole timeline as printed
};

[[nodiscard]] int RunTests(const TestOptions& options);

// Text made safe for XML 1.0 character data and attribute values: the five special characters
// as entities, characters XML cannot hold (controls other than tab, line feed and carriage
// return) and bytes that are no UTF-8 as U+FFFD.
[[nodiscard]] std::string XmlEscape(std::string_view text);
// The JUnit document of a run.
[[nodiscard]] std::string JunitXml(const std::vector<ScenarioVerdict>& verdicts);

}  // namespace Brox::GuxHost
