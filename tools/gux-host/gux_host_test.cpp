// The gux-host command line as a user runs it: exit codes, messages on stderr, output formats.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "testing/read_file.h"

namespace {

// What one run of the tool left behind. The exit stays -1 when the pipe cannot be opened or the
// status is no normal exit, so such a run never passes for one of the tool's own exit codes.
struct Outcome {
    int exit = -1;
    std::string out;
    std::string err;
};

// Runs the tool through popen, which hands the line to the shell. Standard output comes back
// through the pipe; standard error takes the way of a temporary file, because popen carries only
// one stream. The shell splits and expands the arguments, so a caller has to quote blanks and
// braces itself.
Outcome GuxHost(const std::string& arguments) {
    // One file per process and call: ctest runs the tests of this file in parallel.
    static int calls = 0;
    // The process id keeps parallel test processes apart and the counter keeps the calls within
    // one process apart: the second call of process 4711 writes to a name ending in 4711_2.txt.
    const std::string errFile = ::testing::TempDir() + "gux_host_test_stderr_" +
                                std::to_string(getpid()) + "_" + std::to_string(++calls) + ".txt";
    const std::string command = std::string(GUX_HOST) + " " + arguments + " 2>" + errFile;
    Outcome outcome;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return outcome;
    std::array<char, 4096> buffer;
    std::size_t n;
    // Reads to the end before pclose. A child that writes more than the pipe holds would otherwise
    // block or lose its output. The append takes a length, so null bytes in the output are kept.
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        outcome.out.append(buffer.data(), n);
    // pclose waits for the child to end, so the error file is complete when it is read below.
    const int status = pclose(pipe);
    outcome.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.err = Brox::TestSupport::ReadFileBytes(errFile);
    std::remove(errFile.c_str());
    return outcome;
}

// The upper-case names are not defined in this file: they have to come from the build as string
// literals. The strings begin with the option and have no leading blank, so each caller puts one
// before them.
const std::string kShutdown = std::string("--plugin ") + SHUTDOWN_PLUGIN;
const std::string kTestPlugin = std::string("--plugin ") + TEST_PLUGIN;
const std::string kData = TESTDATA_DIR;

TEST(GuxHostTest, CommandsExplainThemselvesAndRefuseWhatTheyCannotUse) {
    struct Row {
        std::string arguments;
        int exit;
        std::string inOut;  // a text the standard output holds
        std::string inErr;  // a text the error output holds
    };
    const Row kRows[] = {
        {"--help", 0, "gux-host run [SCENARIO]", ""},
        {"run --help", 0, "--realtime", ""},
        {"describe --help", 0, "--format text|json|openapi", ""},
        {"call --help", 0, "Exit status 0 for a response without error", ""},
        {"", 2, "", "a command is needed"},
        {"frobnicate", 2, "", "unknown command 'frobnicate'"},
        {"run --bogus", 2, "", "unknown option '--bogus' for run"},
        {"describe --format yaml", 2, "", "--format is text, json or openapi, not 'yaml'"},
        {"call GET", 2, "", "call takes METHOD and PATH"},
        {"run --plugin /nonexistent/plugin.so", 2, "",
         "Plugin file not found: /nonexistent/plugin.so"},
        {std::string("describe --plugin ") + NO_ENTRY_LIBRARY, 2, "",
         "does not export the entry point 'load_no_entry' (the name its file name implies)"},
        // The entry point named instead of the one the file name implies.
        {"describe " + kTestPlugin + " --entry load_gux_shutdown", 0, "ovq-be-test-plugin", ""},
        {"describe " + kTestPlugin + " --entry load_nothing", 2, "",
         "does not export the entry point 'load_nothing'."},
        {"run --entry", 2, "", "--entry needs a value"},
        {"run --interface-version 19.0.0 " + kShutdown, 2, "",
         "The plugin refused the handshake: host plugin interface 19.0.0, the plugin reports "
         "18.0.0."},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.arguments);
        const Outcome outcome = GuxHost(row.arguments);
        EXPECT_EQ(outcome.exit, row.exit) << outcome.err;
        // find reports an empty text at position 0 of any string, so a row that leaves one of its
        // texts empty demands nothing of that stream.
        EXPECT_NE(outcome.out.find(row.inOut), std::string::npos) << outcome.out;
        EXPECT_NE(outcome.err.find(row.inErr), std::string::npos) << outcome.err;
    }
}

// The rows of the README's table of scenario file mistakes (scenarios/README.md), each with its
// whole message and exit status 2.
TEST(GuxHostTest, ScenarioFileMistakesGiveTheDocumentedMessages) {
    struct Row {
        std::string file;
        std::string message;
    };
    const Row kRows[] = {
        {"missing.yaml", "cannot read the scenario file: No such file or directory"},
        {"", "cannot read the scenario file: it is a directory"},
        {"malformed.yaml", "4:12: did not find expected ',' or ']' while parsing a flow sequence"},
        {"missing-colon.json", "4:16: Missing a colon after a name of object member."},
        {"duplicate-key.yaml", "4:1: duplicate key 'steps' (first on line 2)"},
        {"unknown-kind.yaml",
         "4: step 2: unknown step kind (fields: at, jump; expected one of: set, remove, "
         "resource-event, lcds, service-proxy, event, advance, call, expect, interrupt)"},
        {"unknown-field.yaml",
         "6: step 2 (expect): unknown field 'lvl' (expected: log, event, request, call, level, "
         "payload, status, failed, error, absent)"},
        {"missing-field.yaml", "3: step 1 (lcds): missing field 'body' (a value)"},
        {"time-backwards.yaml",
         "4: step 2 (expect): at 5 s is before 10 s, where the steps before it end"},
        {"too-long.yaml",
         "3: step 1 (advance): the steps reach 1e+12 s; a scenario spans at most 86400 s (one "
         "day) of virtual time"},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.file);
        // A row without a file name passes the test data folder itself, so that the tool meets a
        // directory where it wants a file.
        const std::string path = row.file.empty() ? kData : kData + "/" + row.file;
        const Outcome outcome = GuxHost("run " + path + " " + kShutdown);
        EXPECT_EQ(outcome.exit, 2);
        // A scenario that cannot be used is refused before the first timeline line, so nothing may
        // appear on the standard output.
        EXPECT_EQ(outcome.out, "");
        // A message with a position joins the path as "path:4:12: ...", one without a position as
        // "path: cannot read ...". The first letter tells them apart: only the read errors begin
        // with 'c'. A new row whose message has a position but begins with 'c' would need another
        // test here.
        const std::string separator = row.file.empty() || row.message[0] == 'c' ? ": " : ":";
        // Compares the whole error output, so an extra line or a help text after the message fails
        // the test as well.
        EXPECT_EQ(outcome.err, "gux-host: " + path + separator + row.message + "\n");
    }
}

TEST(GuxHostTest, AFailedExpectationNamesItsLineAndWhatCameInstead) {
    const Outcome outcome = GuxHost("run " + kData + "/failing-expectation.yaml " + kShutdown);
    EXPECT_EQ(outcome.exit, 1);
    const std::string file = kData + "/failing-expectation.yaml";
    EXPECT_NE(outcome.err.find(file + ":10: step 2 (expect): expected log line \"gux-shutdown: "
                                      "PlatformMaintenance: Shutdown in 3.000000 minutes\"; came "
                                      "instead:\n      Always  gux-shutdown: PlatformMaintenance: "
                                      "Shutdown in 2.000000 minutes"),
              std::string::npos)
        << outcome.err;
    EXPECT_NE(outcome.err.find(file + ":11: step 3 (expect): expected event OnJsonApiEvent "
                                      "holding {\"data\":{\"countdown\":91}}"),
              std::string::npos)
        << outcome.err;
    EXPECT_NE(outcome.out.find("result     FAILED: 0 of 2 expectations held"), std::string::npos)
        << outcome.out;
}

// Plays the built-in scenario, as no file is named, and reads each output line as a JSON document
// of its own. The counts per type then show that the scenario touches every kind of record listed
// below.
TEST(GuxHostTest, JsonLinesCarryATypeOnEveryLine) {
    const Outcome outcome = GuxHost("run --json " + kShutdown);
    ASSERT_EQ(outcome.exit, 0) << outcome.err;
    std::istringstream lines(outcome.out);
    std::string line;
    std::map<std::string, int> types;
    while (std::getline(lines, line)) {
        rapidjson::Document record;
        record.Parse(line.c_str());
        // These checks are ASSERTs because the code after them relies on them: reading a member
        // that is not there trips RapidJSON's own assertion instead of failing the test with the
        // line shown.
        ASSERT_FALSE(record.HasParseError()) << line;
        ASSERT_TRUE(record.IsObject() && record.HasMember("type") && record["type"].IsString())
            << line;
        ASSERT_TRUE(record.HasMember("time") && record["time"].IsNumber()) << line;
        ++types[record["type"].GetString()];
        if (std::string(record["type"].GetString()) == "memory") {
            EXPECT_TRUE(record["allocations"].IsUint64());
            EXPECT_GT(record["peakLiveBytes"].GetUint64(), 0u);
        }
    }
    // A type that never came is inserted by operator[] with the count 0, so the check fails and
    // names it.
    for (const char* type : {"start", "log", "event", "request", "subscribe", "unsubscribe",
                             "schedule", "deliver", "call", "expect", "memory", "result"})
        EXPECT_GT(types[type], 0) << type;
    // Here the inserted 0 is the wanted result: neither type may have come up in a run without
    // failures.
    EXPECT_EQ(types["violation"], 0);
    EXPECT_EQ(types["FAILED"], 0);
}

// --only keeps the kinds it names (and the result); with --json a failed expectation is an
// "expect" record with "ok": false, and usage and file errors are "error" records too.
TEST(GuxHostTest, TheTimelineShowsTheKindsAskedForAndJsonKeepsOneTypePerKind) {
    Outcome outcome = GuxHost("run --only request,call " + kShutdown);
    EXPECT_EQ(outcome.exit, 0) << outcome.err;
    std::istringstream lines(outcome.out);
    std::map<std::string, int> kinds;
    for (std::string line; std::getline(lines, line);) {
        // The kind begins at offset 11: the time column is nine characters wide and two blanks
        // follow, as in "    0.000  start". From there the text up to the next blank is the kind.
        // A line shorter than 11 characters would make substr throw.
        ++kinds[line.substr(11, line.find(' ', 11) - 11)];
    }
    // The expected map takes its request and call counts from the map under test, so this checks
    // only that no other kind appears and that there is exactly one result line. A missing kind
    // would be inserted with 0 on both sides and still compare equal.
    EXPECT_EQ(kinds, (std::map<std::string, int>{
                         {"request", kinds["request"]}, {"call", kinds["call"]}, {"result", 1}}))
        << outcome.out;
    // These two lines close that gap: both kinds must really have come up.
    EXPECT_GT(kinds["request"], 0);
    EXPECT_GT(kinds["call"], 0);

    outcome = GuxHost("run --json " + kData + "/failing-expectation.yaml " + kShutdown);
    EXPECT_EQ(outcome.exit, 1);
    // A search in the raw text, so it also fixes the order of the members: type, time and file
    // open the record, ok and step close it.
    EXPECT_NE(outcome.out.find("{\"type\":\"expect\",\"time\":0.5,\"file\":"), std::string::npos)
        << outcome.out;
    EXPECT_NE(outcome.out.find("\"ok\":false,\"step\":2}"), std::string::npos) << outcome.out;
    // With the closing quote the search finds FAILED only at the end of a JSON string, as in
    // "type":"FAILED", and not inside a longer message.
    EXPECT_EQ(outcome.out.find("FAILED\""), std::string::npos) << outcome.out;

    struct Row {
        std::string arguments;
        std::string message;
    };
    const Row kRows[] = {
        {"run --json --only logs", "--only takes kinds of lines (start, set, remove, log, "},
        {"run --json " + kData + "/missing.yaml",
         kData + "/missing.yaml: cannot read the scenario file: No such file or directory"},
        {"run --json --plugin /nonexistent/plugin.so", "Plugin file not found"},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.arguments);
        outcome = GuxHost(row.arguments);
        EXPECT_EQ(outcome.exit, 2);
        rapidjson::Document record;
        // RapidJSON reports an error when anything but white space follows the root value, so
        // parsing the whole output also proves that it holds exactly one record.
        record.Parse(outcome.out.c_str());
        ASSERT_FALSE(record.HasParseError()) << outcome.out;
        EXPECT_STREQ(record["type"].GetString(), "error");
        EXPECT_EQ(record["exit"].GetInt(), 2);
        // Position 0 means that the message begins with the row's text; what follows it, such as
        // the rest of the list of kinds, is left open.
        EXPECT_EQ(std::string(record["message"].GetString()).find(row.message), 0u)
            << record["message"].GetString();
    }
}

// A refused handshake: the host's sentence first, then what the plugin logged while refusing.
TEST(GuxHostTest, ARefusedHandshakeExplainsItselfBeforeThePluginsAssertion) {
    const Outcome outcome = GuxHost("run --interface-version 19.0.0 " + kShutdown);
    EXPECT_EQ(outcome.exit, 2);
    const std::string sentence = std::string("gux-host: ") + SHUTDOWN_PLUGIN +
                                 ": The plugin refused the handshake: host plugin interface "
                                 "19.0.0, the plugin reports 18.0.0.\n";
    // rfind with position 0 looks only at the beginning of the text, so this means "starts with".
    EXPECT_EQ(outcome.err.rfind(sentence, 0), 0u) << outcome.err;
    // The search begins behind the sentence, which proves the order: the plugin's own assertion
    // comes after the host's explanation.
    EXPECT_NE(outcome.err.find("Assertion failed!", sentence.size()), std::string::npos)
        << outcome.err;
    EXPECT_NE(outcome.err.find("is not compatible with core's plugin API 19.0.0"),
              std::string::npos)
        << outcome.err;
}

// The figure 4 of 4 is fixed by the data file: an expectation added there changes the line looked
// for here.
TEST(GuxHostTest, AnotherPluginFromAJsonScenario) {
    const Outcome outcome = GuxHost("run " + kData + "/test-plugin.json " + kTestPlugin);
    EXPECT_EQ(outcome.exit, 0) << outcome.out << outcome.err;
    EXPECT_NE(outcome.out.find("ok: 4 of 4 expectations held, 0 protocol violations"),
              std::string::npos)
        << outcome.out;
}

// The memory line's figures and the plugin's own configuration (how slow it is told to be) are
// the only differences allowed between two timelines of the same scenario.
std::string Comparable(std::string timeline) {
    std::string out;
    std::istringstream lines(timeline);
    for (std::string line; std::getline(lines, line);) {
        // The two blanks on both sides pick out the kind column. The whole line becomes one word,
        // so that neither byte figures nor block counts can make two timelines differ.
        if (line.find("  memory  ") != std::string::npos)
            line = "memory";
        const std::size_t slow = line.find("\"slow\":");
        // The searched text is 7 characters long, so slow + 7 is where the value begins. With the
        // text at 10 and the brace at 18, the length is 18 - 10 - 7 = 1, and {"slow":8} becomes
        // {"slow":}. Members after "slow" in the same object would be erased too.
        if (slow != std::string::npos)
            line.erase(slow + 7, line.find('}', slow) - slow - 7);
        out += line + "\n";
    }
    return out;
}

// A tick handler that works 8 ms hands over a delay of 0.992 s; the next tick must still come
// one second after the last, as on a machine where the handler takes no time, and a call the
// plugin schedules after slow work must keep its own delay.
TEST(GuxHostTest, ASlowTickHandlerKeepsTheTimelineOfAFastOne) {
    // With --verbose the timeline also shows every scheduled call and the calls run, so the
    // comparison covers the delays and not just the log lines.
    const Outcome fast = GuxHost("run " + kData + "/ticks-slow-0.yaml --verbose " + kTestPlugin);
    const Outcome slow = GuxHost("run " + kData + "/ticks-slow-8.yaml --verbose " + kTestPlugin);
    EXPECT_EQ(fast.exit, 0) << fast.out << fast.err;
    EXPECT_EQ(slow.exit, 0) << slow.out << slow.err;
    // The fast run is first held to absolute times. Without that, two timelines that are wrong in
    // the same way would still compare equal.
    EXPECT_NE(fast.out.find("    3.000  log        Always  test-plugin: tick 3\n"),
              std::string::npos)
        << fast.out;
    EXPECT_NE(fast.out.find("    0.750  log        Always  test-plugin: later\n"),
              std::string::npos)
        << fast.out;
    EXPECT_EQ(Comparable(slow.out), Comparable(fast.out));
}

// A plugin that crashes ends the run with its own exit status, a message naming the fault, the
// step and the virtual time, and the whole timeline before it on a pipe (not lost in a buffer).
TEST(GuxHostTest, APluginFaultIsReportedAfterTheTimelineUpToIt) {
    const std::string tick = kData + "/fault-in-tick.yaml";
    Outcome outcome = GuxHost("run " + tick + " " + kTestPlugin);
    EXPECT_EQ(outcome.exit, 3);
    EXPECT_EQ(outcome.err,
              "gux-host: the plugin faulted (SIGSEGV) during step 2 (" + tick + ":8) at t=1.000\n");
    const std::string last =
        "    0.500  log        Always  test-plugin: input structure, config "
        "\"steady\"\n    1.000  fault      the plugin faulted (SIGSEGV) "
        "during step 2 (" +
        tick + ":8)\n";
    // Guards the substr below: with a shorter output the unsigned subtraction would wrap round to
    // a huge position and substr would throw.
    ASSERT_GE(outcome.out.size(), last.size()) << outcome.out;
    EXPECT_EQ(outcome.out.substr(outcome.out.size() - last.size()), last) << outcome.out;
    // The output has to start with the start line as well as end with the fault line, so the
    // timeline's beginning was not lost when the process went down.
    EXPECT_EQ(outcome.out.rfind("    0.000  start      ovq-be-test-plugin", 0), 0u) << outcome.out;

    // Here the fault comes while the plugin is still being loaded. No step has begun and no start
    // line is out, so the fault record is the whole output and its time is 0.0.
    outcome = GuxHost(std::string("run --json --entry load_gux_shutdown --plugin ") +
                      FAULTING_ENTRY_LIBRARY);
    EXPECT_EQ(outcome.exit, 3);
    EXPECT_EQ(outcome.err,
              "gux-host: the plugin faulted (SIGSEGV) in its entry point (load_gux_shutdown) at "
              "t=0.000\n");
    EXPECT_EQ(outcome.out,
              "{\"type\":\"fault\",\"time\":0.0,\"fault\":\"SIGSEGV\",\"during\":\"in "
              "its entry point (load_gux_shutdown)\"}\n");
}

// gux-host run --realtime on a pseudo-terminal, stopped by Ctrl-C typed there or by SIGTERM once
// the countdown shows on the status line: the plugin is shut down (its unsubscriptions), the
// memory and result lines follow, the status line is cleared, and the exit status is 130.
TEST(GuxHostTest, AStoppedRunShutsThePluginDownAndSaysSo) {
    // The two ways a stop request arrives: as a key typed at the terminal, which the kernel turns
    // into SIGINT, or as a signal sent straight to the process. The request's name appears in the
    // stop line.
    struct Row {
        bool typeCtrlC;
        const char* request;
    };
    for (const Row& row : {Row{true, "SIGINT"}, Row{false, "SIGTERM"}}) {
        SCOPED_TRACE(row.request);
        // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process
        // itself.
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        // grantpt and unlockpt have to succeed before the other side can be opened. ptsname
        // returns a static buffer, so its text is copied into a string at once.
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        const std::string slave = ptsname(master);
        const std::string scenario = kData + "/realtime.yaml";
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child needs a session of its own, without a controlling terminal, before it can
            // take this one with TIOCSCTTY. Only then does a Ctrl-C typed at the master reach it
            // as SIGINT.
            setsid();
            const int tty = open(slave.c_str(), O_RDWR);
            ioctl(tty, TIOCSCTTY, 0);
            // All three streams go to the terminal. The standard output must be one, or the tool
            // would not draw the status line this test waits for.
            dup2(tty, 0);
            dup2(tty, 1);
            dup2(tty, 2);
            // No shell stands between: the child's process id is the tool's own, so kill and
            // waitpid below act on the tool itself.
            execl(GUX_HOST, GUX_HOST, "run", scenario.c_str(), "--plugin", SHUTDOWN_PLUGIN,
                  "--realtime", static_cast<char*>(nullptr));
            // Reached only when execl fails. _exit leaves out the exit handlers and buffers that
            // the child copied from the test process.
            _exit(127);
        }
        std::string screen;
        bool sent = false;
        // Reads until the terminal closes; a minute without output is a failure, not a wait.
        for (;;) {
            pollfd ready{master, POLLIN, 0};
            if (poll(&ready, 1, 60000) <= 0)
                break;
            char buffer[4096];
            const ssize_t n = read(master, buffer, sizeof buffer);
            // On Linux, reading the master fails with EIO once the child's side is closed, so the
            // normal end may come as an error just as well as a 0.
            if (n <= 0)
                break;
            screen.append(buffer, static_cast<std::size_t>(n));
            // Searches everything read so far, because the text may be split between two reads.
            // The flag keeps the request from being sent again on each later read.
            if (!sent && screen.find("PlatformMaintenance, shutdown in") != std::string::npos) {
                sent = true;
                if (row.typeCtrlC)
                    ASSERT_EQ(write(master, "\x03", 1), 1);
                else
                    kill(child, SIGTERM);
            }
        }
        // Closing the master hangs up the terminal, so a child that is still running after the
        // time limit gets SIGHUP before the test waits for it.
        close(master);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // The tool must end by itself with 130. A process killed by SIGINT fails here, although a
        // shell would show 130 for it too.
        ASSERT_TRUE(WIFEXITED(status)) << screen;
        EXPECT_EQ(WEXITSTATUS(status), 130) << screen;
        EXPECT_TRUE(sent) << screen;
        // The step is the one running when the request came (the status line shows the
        // countdown from the first step's delivery on).
        const std::size_t stop =
            screen.find(std::string("stop       stopped by ") + row.request + " during step ");
        // The searches below start at this position, so it has to be a real one.
        ASSERT_NE(stop, std::string::npos) << screen;
        EXPECT_NE(screen.find("; the plugin is shut down", stop), std::string::npos) << screen;
        // Searched from the stop line on, so that lines from before the request do not count. The
        // comparisons then demand the order unsubscribe, memory, result.
        const std::size_t unsubscribe = screen.find("unsubscribe", stop);
        const std::size_t memory = screen.find("memory     peak", stop);
        const std::size_t result = screen.find("result     stopped: ", stop);
        EXPECT_NE(unsubscribe, std::string::npos) << screen;
        EXPECT_NE(memory, std::string::npos) << screen;
        EXPECT_NE(result, std::string::npos) << screen;
        EXPECT_LT(unsubscribe, memory);
        EXPECT_LT(memory, result);
        // The status line was cleared before the stop line and never drawn again.
        EXPECT_EQ(screen.find("shutdown notification:", stop), std::string::npos) << screen;
        // Standard error is on the same terminal, so this also shows that no error message
        // followed the stop.
        EXPECT_EQ(screen.find("gux-host: ", stop), std::string::npos) << screen;
    }
}

TEST(GuxHostTest, DescribeAndCall) {
    Outcome outcome = GuxHost("describe " + kShutdown);
    ASSERT_EQ(outcome.exit, 0) << outcome.err;
    EXPECT_NE(outcome.out.find("GET /gux-shutdown/v1/notification  GetGuxShutdownV1Notification "
                               "-> struct ShutdownNotification"),
              std::string::npos)
        << outcome.out;
    EXPECT_NE(outcome.out.find("enum ShutdownReason"), std::string::npos);
    EXPECT_NE(outcome.out.find("PlayerBanned = 3"), std::string::npos);

    // The order matters: the last round leaves the openapi text in outcome, and the checks after
    // the loop parse it.
    for (const char* format : {"json", "openapi"}) {
        SCOPED_TRACE(format);
        outcome = GuxHost(std::string("describe --format ") + format + " " + kShutdown);
        ASSERT_EQ(outcome.exit, 0) << outcome.err;
        rapidjson::Document document;
        document.Parse(outcome.out.c_str());
        ASSERT_FALSE(document.HasParseError());
        ASSERT_TRUE(document.IsObject());
    }
    rapidjson::Document openapi;
    openapi.Parse(outcome.out.c_str());
    EXPECT_STREQ(openapi["openapi"].GetString(), "3.0.3");
    const auto& notification = openapi["components"]["schemas"]["ShutdownNotification"];
    EXPECT_STREQ(notification["properties"]["countdown"]["type"].GetString(), "number");
    EXPECT_STREQ(notification["properties"]["reason"]["$ref"].GetString(),
                 "#/components/schemas/ShutdownReason");
    EXPECT_EQ(openapi["components"]["schemas"]["ShutdownReason"]["enum"].Size(), 4u);

    // Without a scenario no notification is active, so the plugin answers 404. The tool did its
    // work, yet it exits with 1, since the exit status follows the response.
    outcome = GuxHost("call GET /gux-shutdown/v1/notification " + kShutdown);
    EXPECT_EQ(outcome.exit, 1);
    EXPECT_EQ(outcome.out,
              "status: 404\nerror: No shutdown notifications are currently active.\nvalue: null\n");
    // The plugin repeats the path's "ab" three times, which shows that both the path parameter and
    // the query reach it. Status 0 means that the response set none.
    outcome = GuxHost("call GET /test-plugin/v1/echo/ab --query times=3 " + kTestPlugin);
    EXPECT_EQ(outcome.exit, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "status: 0\nerror: \nvalue: \"ababab\"\n");
    outcome = GuxHost("call DELETE /nothing/here " + kShutdown);
    EXPECT_EQ(outcome.exit, 1);
    EXPECT_NE(outcome.out.find("error: No endpoint matches DELETE /nothing/here"),
              std::string::npos);
}

TEST(GuxHostTest, ACallFindsTheHostAsAScenarioOrSettingsLeftIt) {
    // The scenario's steps ran first: the countdown is one tick down from 90.
    const std::string notification = "call GET /gux-shutdown/v1/notification " + kShutdown;
    // The value is printed as 89.0 and not 89 because it is a floating-point number.
    Outcome outcome = GuxHost(notification + " --scenario " + kData + "/countdown-running.yaml");
    EXPECT_EQ(outcome.exit, 0) << outcome.err;
    EXPECT_EQ(outcome.out,
              "status: 0\nerror: \nvalue: "
              "{\"additionalInfo\":\"\",\"countdown\":89.0,\"reason\":\"PlatformMaintenance\"}\n");
    // A scenario whose expectation fails: the call still answers, the failure is shown, exit 1.
    outcome = GuxHost(notification + " --scenario " + kData + "/failing-expectation.yaml");
    EXPECT_EQ(outcome.exit, 1);
    EXPECT_NE(outcome.out.find("\"countdown\":89.0"), std::string::npos) << outcome.out;
    EXPECT_NE(outcome.err.find("failing-expectation.yaml:10: step 2 (expect)"), std::string::npos)
        << outcome.err;

    // The notes plugin keeps notes only for a signed-in user: the session set with --set.
    const std::string addNote =
        "call POST /gux-notes/v1/boards/raid/notes --query priority=High "
        "--body " +
        kData +
        "/note.json --content-type application/json "
        "--plugin " +
        NOTES_PLUGIN;
    // The same call without a session comes first: the 403 proves that --set alone makes the
    // difference in the next call. Each call starts a new process, so the note's id is 1.
    outcome = GuxHost(addNote);
    EXPECT_EQ(outcome.exit, 1);
    EXPECT_EQ(outcome.out,
              "status: 403\nerror: Notes are kept only while a user is signed in.\nvalue: null\n");
    // The single quotes are for the shell: without them the blank after "user:" would split the
    // setting into two arguments.
    outcome = GuxHost(addNote + " --set '/gux-login/v1/session={user: alice}'");
    EXPECT_EQ(outcome.exit, 0) << outcome.err;
    EXPECT_EQ(outcome.out,
              "status: 0\nerror: \nvalue: {\"board\":\"raid\",\"id\":1,"
              "\"priority\":\"High\",\"text\":\"bring potions\"}\n");

    struct Row {
        std::string arguments;
        std::string inErr;
    };
    const Row kMistakes[] = {
        {"--set nothing", "--set takes PATH=VALUE with PATH beginning with '/', not 'nothing'"},
        {"--set =1", "--set takes PATH=VALUE"},
        {"--set '/x={'", "--set /x: the value is no YAML"},
        {"--scenario " + kData + "/missing.yaml", "missing.yaml: cannot read the scenario file"},
    };
    for (const Row& row : kMistakes) {
        SCOPED_TRACE(row.arguments);
        // Each mistake is added to a call that is otherwise complete, so the exit status 2 can
        // only come from the mistake.
        outcome = GuxHost(notification + " " + row.arguments);
        EXPECT_EQ(outcome.exit, 2);
        EXPECT_NE(outcome.err.find(row.inErr), std::string::npos) << outcome.err;
    }
}

}  // namespace
