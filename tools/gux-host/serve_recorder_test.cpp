// A recorded serve session reads back as the scenario it claims to be, in both file forms, with
// texts that need escaping intact and the steps of --scenario first.
#include "tools/gux-host/serve_recorder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "formats/json_reader.h"
#include "tools/gux-host/json_output.h"
#include "tools/gux-host/scenario.h"

namespace Brox::GuxHost {
namespace {

BindingProperty Json(const char* text) {
    BindingResult read = PropertyFromJson(text);
    // EXPECT only records a failure and lets the function go on; ASSERT cannot be used here
    // because it needs a function returning void.
    EXPECT_TRUE(read.Succeeded()) << read.ErrorMessage();
    return std::move(read.Value());
}

std::string TempFile(const std::string& name) {
    return ::testing::TempDir() + "serve_recorder_" + name;
}

// Runs the same four calls against each file form; the recorder picks the form from the name's
// ending, so the expectations below hold for both.
TEST(SessionRecorder, BothFormsReadBackWithTimesAndAwkwardTexts) {
    // Quotes, a backslash, a line break, a colon and a '#' as YAML would misread them unquoted,
    // and text beyond ASCII.
    const BindingProperty set = Json(
        R"({"set": "/a: b #c", "value": {"text": "say \"hi\"\\\n- not a list", "name": "Zoë"}})");
    const BindingProperty call = Json(
        R"({"call": "PUT /test-plugin/v1/status", "query": {"x y": "1&2"},
            "headers": {"X-Note": "a: b"}, "body": "count: 5\ntext: yo\n",
            "content-type": "application/x-yaml"})");
    for (const char* name : {"session.yaml", "session.json"}) {
        SCOPED_TRACE(name);
        const std::string path = TempFile(name);
        SessionRecorder recorder(path, BindingProperty::SharedEmpty());
        std::string error;
        ASSERT_TRUE(recorder.Step(1.2344, set, error)) << error;
        ASSERT_TRUE(recorder.Step(2.5, call, error)) << error;
        ASSERT_TRUE(recorder.End(3.0006, "the session ended", error)) << error;
        // Nothing is kept after the end.
        ASSERT_TRUE(recorder.Step(4, set, error)) << error;

        Scenario scenario;
        ASSERT_TRUE(LoadScenario(path, scenario, error)) << error;
        // Two recorded steps and the one from End; the step at 4 s is absent.
        ASSERT_EQ(scenario.steps.size(), 3u);
        EXPECT_EQ(scenario.steps[0].kind, "set");
        // An exact comparison works: 1.2344 was written as the text 1.234, which parses to the
        // same double as the literal here.
        EXPECT_EQ(scenario.steps[0].at, 1.234);
        // Compares the nested value as JSON text, which covers the quotes, the backslash, the line
        // break and the non-ASCII name at once.
        EXPECT_EQ(ToJsonText(scenario.steps[0].fields.FindMember("value")),
                  ToJsonText(set.FindMember("value")));
        EXPECT_EQ(scenario.steps[0].fields.FindMember("set").GetStringView(), "/a: b #c");
        EXPECT_EQ(scenario.steps[1].kind, "call");
        EXPECT_EQ(scenario.steps[1].at, 2.5);
        EXPECT_EQ(scenario.steps[1].fields.FindMember("body").GetStringView(),
                  "count: 5\ntext: yo\n");
        EXPECT_EQ(scenario.steps[1].fields.FindMember("query").FindMember("x y").GetStringView(),
                  "1&2");
        // End has no step kind of its own: it is recorded as an advance of 0 whose "at" carries
        // the clock to the end time.
        EXPECT_EQ(scenario.steps[2].kind, "advance");
        // 3.0006 rounds up to the next millisecond, where 1.2344 above rounded down.
        EXPECT_EQ(scenario.steps[2].at, 3.001);
        EXPECT_EQ(scenario.steps[2].note, "the session ended");
        std::filesystem::remove(path);
    }
}

// Covers the constructor's copy of a given scenario: what Write puts out before any step, and
// where a recorded step lands afterwards.
TEST(SessionRecorder, TheStartingScenarioComesFirst) {
    const BindingProperty document = Json(R"({
        "resources": {"/gux-login/v1/session": {}, "/flag": false},
        "steps": [{"set": "/flag", "value": true, "at": 0.5}, {"advance": 1}]})");
    const std::string path = TempFile("with-scenario.yaml");
    SessionRecorder recorder(path, document);
    std::string error;
    // Write is called directly, so the file must already load with nothing but the scenario's own
    // content.
    ASSERT_TRUE(recorder.Write(error)) << error;
    Scenario before;
    ASSERT_TRUE(LoadScenario(path, before, error)) << error;
    EXPECT_EQ(before.resources.size(), 2u);
    EXPECT_EQ(before.steps.size(), 2u);

    ASSERT_TRUE(recorder.Step(7.25, Json(R"({"remove": "/flag"})"), error)) << error;
    Scenario after;
    ASSERT_TRUE(LoadScenario(path, after, error)) << error;
    // The second write replaces the file rather than appending to it, so the two starting steps
    // appear once, followed by the new one.
    ASSERT_EQ(after.steps.size(), 3u);
    // The starting steps keep their own timing: the first still has its "at" of 0.5, and the
    // recorder adds none to the second.
    EXPECT_EQ(after.steps[0].at, 0.5);
    EXPECT_EQ(after.steps[1].kind, "advance");
    EXPECT_EQ(after.steps[2].kind, "remove");
    EXPECT_EQ(after.steps[2].at, 7.25);
    std::filesystem::remove(path);
}

TEST(SessionRecorder, AFileThatCannotBeWrittenIsAnError) {
    // The recorder does not create folders, so opening the temporary file in the missing one
    // fails.
    SessionRecorder recorder(TempFile("no-such-folder/session.yaml"),
                             BindingProperty::SharedEmpty());
    std::string error;
    EXPECT_FALSE(recorder.Step(1, Json(R"({"remove": "/x"})"), error));
    // Checks only the words that the failed write and the failed rename have in common, not the
    // path that follows them.
    EXPECT_NE(error.find("cannot write the recording"), std::string::npos) << error;
}

}  // namespace
}  // namespace Brox::GuxHost
