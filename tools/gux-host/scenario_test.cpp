// The scenario reader: every mistake a file can hold is refused with the file, the line and what
// was expected; a good file is read into typed steps; any file costs work bounded by its size.
#include "tools/gux-host/scenario.h"

#include <gtest/gtest.h>

#include "host/loaded_plugin.h"
#include "host/simulated_host.h"
#include "host/testing/test_plugin.h"
#include "tools/gux-host/scenario_runner.h"
#include "tools/gux-host/timeline.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace Brox::GuxHost {
namespace {

struct Outcome {
    bool parsed = false;
    std::string error;
    Scenario scenario;
};

Outcome Parse(const std::string& text, const std::string& file = "s.yaml") {
    Outcome outcome;
    outcome.parsed = ParseScenario(text, file, outcome.scenario, outcome.error);
    return outcome;
}

TEST(ScenarioTest, MistakesNameTheFileTheLineAndWhatWasExpected) {
    struct Row {
        const char* file;
        const char* text;
        const char* error;
    };
    const Row kRows[] = {
        // Repeated keys, at any level.
        {"s.yaml", "steps:\n  - advance: 1\nsteps:\n  - advance: 2\n",
         "s.yaml:3:1: duplicate key 'steps' (first on line 1)"},
        {"s.yaml", "steps:\n  - advance: 1\n    advance: 2\n",
         "s.yaml:3:5: duplicate key 'advance' (first on line 2)"},
        {"s.yaml", "steps:\n  - expect: {log: a, log: b}\n",
         "s.yaml:2:22: duplicate key 'log' (first on line 2)"},
        {"s.json", "{\"steps\": [],\n \"steps\": []}",
         "s.json:2:2: duplicate key 'steps' (first on line 1)"},
        // JSON syntax errors with line and column.
        {"s.json", "{\"steps\": [\n  {\"advance\": 1},\n  {\"advance\" 2}\n]}",
         "s.json:3:14: Missing a colon after a name of object member."},
        {"s.json", "{\"steps\": [\n", "s.json:2:1: Invalid value."},
        // YAML syntax errors.
        {"s.yaml", "steps:\n  - advance: [1, 2\n  - advance: 1\n",
         "s.yaml:3:12: did not find expected ',' or ']' while parsing a flow sequence"},
        // The shape of the file.
        {"s.yaml", "",
         "s.yaml:0: expected a mapping with 'steps' (and optionally 'name', "
         "'description', 'resources'), not an empty file"},
        {"s.yaml", "name: no steps\n", "s.yaml:1: scenario: missing field 'steps' (a list)"},
        {"s.yaml", "steps:\n  - 5\n",
         "s.yaml:2: step 1: expected a mapping with one of the step kinds (set, remove, "
         "resource-event, lcds, service-proxy, event, advance, call, expect, interrupt), not "
         "unsigned"},
        {"s.yaml", "steps:\n  - advance: 1\n    event: X\n",
         "s.yaml:2: step 1: two step kinds in one step ('event' and 'advance')"},
        // Required fields per step kind.
        {"s.yaml", "steps:\n  - lcds: com.example.Message\n",
         "s.yaml:2: step 1 (lcds): missing field 'body' (a value)"},
        {"s.yaml", "steps:\n  - service-proxy: OnServiceProxyUuidEvent\n    status: OK\n",
         "s.yaml:2: step 1 (service-proxy): missing field 'uuid' (a text)"},
        {"s.yaml", "steps:\n  - set: /a\n    stream: {length: 3}\n",
         "s.yaml:3: step 1 (set) stream: missing field 'chunks' (a list)"},
        {"s.yaml", "steps:\n  - set: /a\n",
         "s.yaml:2: step 1 (set): expected 'value', 'error', 'stream' or 'answers'"},
        // Field values.
        {"s.yaml", "steps:\n  - set: /a\n    answers: {FETCH: {status: 200}}\n",
         "s.yaml:3: step 1 (set): unknown method 'FETCH' (expected: DELETE, GET, HEAD, OPTIONS, "
         "PATCH, POST, PUT)"},
        {"s.yaml", "steps:\n  - set: /a\n    error: {status: -1}\n",
         "s.yaml:3: step 1 (set): a status is a whole number from 0"},
        {"s.yaml", "steps:\n  - expect: {log: a, payload: {}}\n",
         "s.yaml:2: step 1 (expect): 'payload' does not apply to a log line"},
        {"s.yaml", "steps:\n  - call: GET\n",
         "s.yaml:2: step 1 (call): expected \"METHOD /path\", not \"GET\""},
        {"s.yaml", "steps:\n  - advance: -1\n", "s.yaml:2: step 1 (advance): a negative time"},
        // What the host does inside the plugin's calls.
        {"s.yaml", "steps:\n  - interrupt: crash\n    request: /a\n",
         "s.yaml:2: step 1 (interrupt): expected shutdown or run-pending, not \"crash\""},
        {"s.yaml", "steps:\n  - interrupt: shutdown\n    request: /a\n    log: x\n",
         "s.yaml:2: step 1 (interrupt): expected exactly one of 'request', 'yield', 'fire' and "
         "'log'"},
        {"s.yaml", "steps:\n  - interrupt: shutdown\n    yield: ''\n    frame: tick\n",
         "s.yaml:4: step 1 (interrupt): frame must be delivery, scheduled-call, endpoint-call or "
         "initialize"},
        {"s.yaml", "steps:\n  - interrupt: run-pending\n    fire: E\n    times: 0\n",
         "s.yaml:4: step 1 (interrupt): times is a whole number from 1"},
        {"s.yaml", "steps:\n  - advance: 1\n    hold: yes please\n",
         "s.yaml:3: step 1 (advance): field 'hold' must be true or false, not string"},
        // Virtual time: forward only, and at most a day of it.
        {"s.yaml", "steps:\n  - advance: 1e12\n",
         "s.yaml:2: step 1 (advance): the steps reach 1e+12 s; a scenario spans at most 86400 s "
         "(one day) of virtual time"},
        {"s.yaml", "steps:\n  - advance: 86000\n  - after: 401\n    advance: 0\n",
         "s.yaml:3: step 2 (advance): the steps reach 86401 s; a scenario spans at most 86400 s "
         "(one day) of virtual time"},
        {"s.yaml", "steps:\n  - advance: 10\n  - at: 5\n    advance: 0\n",
         "s.yaml:3: step 2 (advance): at 5 s is before 10 s, where the steps before it end"},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.text);
        const Outcome outcome = Parse(row.text, row.file);
        EXPECT_FALSE(outcome.parsed);
        EXPECT_EQ(outcome.error, row.error);
    }
}

TEST(ScenarioTest, StepsAreReadIntoTheirTypesOnce) {
    const Outcome outcome = Parse(R"(name: typed
resources:
  /b: 2
  /a: 1
steps:
  - set: /r
    stream: {chunks: ["x", "y"], fail-at-read: 1}
    answers: {DELETE: {status: 500, error: "no"}}
  - resource-event: /u
    type: Delete
    at: 2
  - call: PATCH /x/1
    query: {n: 3, s: t}
    note: a call
  - expect: {request: PUT /y, status: 204, failed: false}
    after: 0.5
  - expect: {log: hello, level: Warn, absent: true}
  - interrupt: shutdown
    request: DELETE /gux-login/v1/session
    frame: scheduled-call
    times: 2
  - set: /s
    stream: {chunks: ["{}"], status: 503, error: down}
    answers: {POST: {stream: {chunks: ["a", "b"]}}}
    hold: true
)");
    ASSERT_TRUE(outcome.parsed) << outcome.error;
    const Scenario& s = outcome.scenario;
    ASSERT_EQ(s.resources.size(), 2u);
    EXPECT_EQ(s.resources[0].first, "/b");  // file order
    ASSERT_EQ(s.steps.size(), 7u);

    const Host::Interruption& rule = std::get<InterruptStep>(s.steps[5].action).rule;
    EXPECT_EQ(rule.on, Host::Interruption::On::Request);
    EXPECT_EQ(rule.match, "DELETE /gux-login/v1/session");
    EXPECT_EQ(rule.action, Host::Interruption::Action::Shutdown);
    EXPECT_EQ(rule.inside, Host::Interruption::Frame::ScheduledCall);
    EXPECT_EQ(rule.times, 2);
    EXPECT_FALSE(s.steps[5].hold);
    const auto& streamed = std::get<SetStep>(s.steps[6].action);
    EXPECT_EQ(streamed.streamStatus, 503u);
    EXPECT_EQ(streamed.streamError, "down");
    ASSERT_EQ(streamed.answers.size(), 1u);
    EXPECT_EQ(streamed.answers[0].chunks, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(s.steps[6].hold);

    const auto& set = std::get<SetStep>(s.steps[0].action);
    EXPECT_EQ(set.source, SetStep::Source::Stream);
    EXPECT_EQ(set.chunks, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(set.failAtRead, 1);
    ASSERT_EQ(set.answers.size(), 1u);
    EXPECT_EQ(set.answers[0].method, HttpMethod::Delete);
    EXPECT_EQ(set.answers[0].status, 500u);
    EXPECT_EQ(s.steps[0].line, 6);

    const auto& event = std::get<ResourceEventStep>(s.steps[1].action);
    EXPECT_EQ(event.type, 2);
    EXPECT_EQ(s.steps[1].at, 2.0);

    const auto& call = std::get<CallStep>(s.steps[2].action);
    EXPECT_EQ(call.target.method, HttpMethod::Patch);
    EXPECT_EQ(call.target.path, "/x/1");
    EXPECT_EQ(call.query,
              (std::vector<std::pair<std::string, std::string>>{{"n", "3"}, {"s", "t"}}));
    EXPECT_EQ(s.steps[2].note, "a call");

    const auto& request = std::get<ExpectRequest>(std::get<ExpectStep>(s.steps[3].action).what);
    EXPECT_EQ(request.target.methodName, "PUT");
    EXPECT_EQ(request.status, 204u);
    EXPECT_EQ(request.failed, false);
    EXPECT_FALSE(request.error);

    const auto& expect = std::get<ExpectStep>(s.steps[4].action);
    EXPECT_TRUE(expect.absent);
    EXPECT_EQ(std::get<ExpectLog>(expect.what).level, 1);
    EXPECT_EQ(s.Where("/steps/4/expect/level"), "s.yaml:17");
}

TEST(ScenarioTest, JsonStepsNameTheirLines) {
    const Outcome outcome = Parse(
        "{\n  \"steps\": [\n    {\"advance\": 1},\n\n    {\"expect\": "
        "{\"log\": \"x\", \"lvl\": 1}}\n  ]\n}\n",
        "s.json");
    EXPECT_FALSE(outcome.parsed);
    EXPECT_EQ(outcome.error,
              "s.json:5: step 2 (expect): unknown field 'lvl' (expected: log, event, "
              "request, call, level, payload, status, failed, error, absent)");
}

// Deep nesting is refused where it goes too deep, before anything is built per node: in a child
// whose address space is capped (where the sanitizer's reserved shadow allows a cap) and whose
// CPU time is capped, so that neither memory nor work can grow with the depth unnoticed.
TEST(ScenarioTest, DeepNestingIsRefusedWithinBoundedMemoryAndWork) {
    for (const char* file : {"deep.yaml", "deep.json"}) {
        SCOPED_TRACE(file);
        const bool json = std::string(file).ends_with(".json");
        const std::string text = (json ? "{\"steps\": " : "steps: ") + std::string(100000, '[');
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            rlimit cpu{5, 5};
            setrlimit(RLIMIT_CPU, &cpu);
#if !defined(__SANITIZE_ADDRESS__)
            // What the process maps now, and 64 MiB more.
            long pages = 0;
            if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
                if (std::fscanf(statm, "%ld", &pages) != 1) {
                    pages = 0;
                }
                std::fclose(statm);
            }
            const rlim_t cap = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (64u << 20);
            rlimit space{cap, cap};
            setrlimit(RLIMIT_AS, &space);
#endif
            Scenario scenario;
            std::string error;
            const bool parsed = ParseScenario(text, file, scenario, error);
            const std::string expected = std::string(file) + (json ? ":1:74: " : ":1:71: ") +
                                         "nesting deeper than 64 levels";
            if (parsed || error != expected) {
                std::fprintf(stderr, "%s\n", error.c_str());
            }
            _exit(!parsed && error == expected ? 0 : 3);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the message differed";
    }
}

TEST(ScenarioTest, FilesThatCannotBeReadSayWhy) {
    const std::string dir = ::testing::TempDir() + "scenario_test_" + std::to_string(getpid());
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    const std::string unreadable = dir + "/unreadable.yaml";
    std::ofstream(unreadable) << "steps: []\n";
    chmod(unreadable.c_str(), 0);
    const std::string big = dir + "/big.yaml";
    {
        std::ofstream out(big);
        out << "steps: []\n#" << std::string(kScenarioMaxBytes, 'x') << "\n";
    }
    struct Row {
        std::string path;
        std::string error;
    };
    const Row kRows[] = {
        {dir, dir + ": cannot read the scenario file: it is a directory"},
        {dir + "/missing.yaml",
         dir + "/missing.yaml: cannot read the scenario file: No such file or directory"},
        {big, big + ": cannot read the scenario file: 4194316 bytes, more than the 4194304 a "
                    "scenario file may have"},
    };
    for (const Row& row : kRows) {
        Scenario scenario;
        std::string error;
        EXPECT_FALSE(LoadScenario(row.path, scenario, error));
        EXPECT_EQ(error, row.error);
    }
    // Root reads every file: the permission check only holds for others.
    if (geteuid() != 0) {
        Scenario scenario;
        std::string error;
        EXPECT_FALSE(LoadScenario(unreadable, scenario, error));
        EXPECT_EQ(error, unreadable + ": cannot read the scenario file: Permission denied");
    }
    std::remove(unreadable.c_str());
    std::remove(big.c_str());
    rmdir(dir.c_str());
}

// A plugin that keeps scheduling calls for the same instant cannot hold the host for ever: the
// run fails at the bound on scheduled calls, naming the step, and plays no further step.
TEST(ScenarioRunnerTest, CallsWithoutEndStopAtTheBound) {
    const Outcome outcome = Parse(R"(steps:
  - resource-event: /test-plugin/v1/input
    data: {spin: true}
  - advance: 1
)");
    ASSERT_TRUE(outcome.parsed) << outcome.error;
    Host::LoadedPlugin plugin;
    ASSERT_TRUE(plugin.Load(&TestPluginLoad));
    Host::SimulatedHost host;
    std::FILE* sink = std::tmpfile();
    ASSERT_NE(sink, nullptr);
    Timeline timeline(sink, false, false, false, false);
    ScenarioRunner runner(host, plugin, timeline, false);
    runner.SetCallLimit(50);
    ASSERT_TRUE(plugin.Initialize(host));
    EXPECT_FALSE(runner.Run(outcome.scenario));
    ASSERT_EQ(runner.Failures().size(), 1u);
    EXPECT_EQ(runner.Failures()[0],
              "s.yaml:2: step 1 (resource-event): the plugin's scheduled calls ran 50 times by "
              "t=0.000000 s; a run stops after that many");
    EXPECT_EQ(host.Now(), 0.0);  // the advance never ran
    plugin.Shutdown();
    std::fclose(sink);
}

}  // namespace
}  // namespace Brox::GuxHost
