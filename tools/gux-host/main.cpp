// gux-host: the plugin host of the desktop client, simulated. It loads a plugin library,
// performs the handshake, initialises the plugin, plays a scenario on a virtual clock and
// shows what the plugin did; it also describes the plugin's API, calls its endpoints and
// tests a folder of scenarios.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/platform/dynamic_library.h"
#include "core/platform/platform.h"
#include "formats/yaml_reader.h"
#include "host/loaded_plugin.h"
#include "host/simulated_host.h"
#include "tools/gux-host/builtin_scenario.h"
#include "tools/gux-host/describe.h"
#include "tools/gux-host/fault_report.h"
#include "tools/gux-host/golden.h"
#include "tools/gux-host/json_output.h"
#include "tools/gux-host/scenario.h"
#include "tools/gux-host/scenario_kinds.h"
#include "tools/gux-host/scenario_run.h"
#include "tools/gux-host/scenario_runner.h"
#include "tools/gux-host/test_command.h"
#if BROX_GUX_HOST_SERVE
#include "tools/gux-host/serve.h"
#endif
#include "tools/gux-host/timeline.h"

namespace {

using namespace Brox;
using namespace Brox::GuxHost;

// Exit codes (tools/gux-host/scenario_run.h).
constexpr int kOk = kExitOk;
constexpr int kFailed = kExitFailed;
constexpr int kUsage = kExitUsage;

// The plugin library's name without the platform's suffix (".so", ".dll").
constexpr const char* kDefaultPluginName = "ovq-be-gux-shutdown";

// Goes to the standard output for --help and to the error output behind the message of a usage
// error. The default version named here is only text: the value in use is the one a new
// Host::InterfaceVersion holds in Options.
const char* const kMainHelp = R"(gux-host: the client's plugin host, simulated.

Usage:
  gux-host run [SCENARIO] [--plugin PATH] [--realtime] [--json] [--verbose]
  gux-host describe [--plugin PATH] [--format text|json|openapi]
  gux-host call METHOD PATH [--query K=V]... [--header K:V]... [--body FILE --content-type TYPE]
                [--scenario FILE] [--set PATH=VALUE]... [--plugin PATH]
  gux-host test [PATH...] [--junit FILE] [--skip-golden] [--plugin PATH]
  gux-host serve [--plugin PATH] [--port N] [--scenario FILE] [--record FILE] [--watch] ...
                 (the plugin over HTTP on 127.0.0.1, with a page and an event stream)
  gux-host COMMAND --help

Without --plugin the plugin is ovq-be-gux-shutdown.so next to the gux-host executable.
Every command takes --entry SYMBOL: the plugin's entry point; by default the name its file
name implies (ovq-be-NAME.so exports load_NAME, with every "-" in NAME as "_").
Every command also takes --interface-version MAJOR.MINOR.PATCH: the host's plugin interface
version offered in the handshake (default 18.0.0).
Exit status:
  0    success
  1    a failed expectation, protocol check or call
  2    a usage error, a scenario file that cannot be used, a plugin that does not load
  3    the plugin faulted (a crash: the signal or exception, the step and the virtual time
       are on the error output, and the timeline up to it on the standard output)
  130  the run was stopped (Ctrl-C, SIGTERM): the plugin was shut down first
)";

// The options listed here are taken apart in ParseOptions, most of them only when the command is
// run. A new option needs a branch there as well as a line here.
const char* const kRunHelp =
    R"(Usage: gux-host run [SCENARIO] [--plugin PATH] [--entry SYMBOL] [--realtime] [--json]
                    [--verbose] [--only KINDS]

Loads the plugin, initialises it, plays SCENARIO (a YAML or JSON file, see scenarios/README.md)
on a virtual clock and shuts the plugin down. Without SCENARIO it plays the built-in one:
maintenance switched on with a duration of 90 s, the countdown to zero, the logout and the
notification withdrawn, then a ban message and its immediate logout.

The timeline shows the virtual time, the plugin's log lines with their level, the events it
fires (name and payload as JSON), its requests with their outcome, subscriptions, scheduled
calls (a timer's repeated ticks are shown once), what the host delivers and the endpoint calls.
At the end: the plugin's memory statistics, protocol violations and the result.

  --plugin PATH  the plugin library (default: ovq-be-gux-shutdown.so next to gux-host)
  --entry SYMBOL the plugin's entry point (default: load_NAME for ovq-be-NAME.so)
  --realtime     run the virtual clock at wall speed; on a terminal the current notification
                 and its countdown stay on one updating status line
  --json         JSON Lines, one record per line, each with a "type" (expectations with
                 "ok"; usage and file errors too, as "error" records)
  --verbose      also every scheduled call, the calls run, yields and wait marks
  --only KINDS   only lines of these kinds, comma-separated (for example log,request,call);
                 the result line always
  --golden FILE  compares the whole timeline with the golden timeline FILE instead of printing
                 it, and shows a unified diff when they differ (the memory line's figures are
                 not compared); exit status 1 on a difference
  --update-golden  with --golden: writes the timeline to FILE

Reading the timeline: TIME (virtual seconds; everything one call into the plugin does shows
at the instant the call began), KIND, details.
  event      A + B {...}  the plugin fired A and then B with the same payload (a resource's
             own channel, then "OnJsonApiEvent")
  subscribe  NAME (flag N)  N is the last word the plugin passed to SubscribeEvent (0 for
             resource channels, 1 for LCDS and service-proxy events)
  request    METHOD PATH -> STATUS  the host's answer to the plugin (200, 404, ...)
  call       METHOD PATH -> STATUS VALUE  an endpoint call of the host: STATUS is the one
             the plugin's response sets, 0 when it sets none (a success)
  schedule   LABEL in D s  a call the plugin scheduled; a timer's next tick is not repeated
  FAILED     an expectation that did not hold (JSON: "expect" with "ok": false) or an error
             of the run (JSON: "error")
  fault      the plugin crashed (exit status 3); stop: the run was stopped (exit status 130)
)";

const char* const kTestHelp =
    R"(Usage: gux-host test [PATH...] [--junit FILE] [--skip-golden] [--plugin PATH] [--entry SYMBOL]

Plays every scenario file at the PATHs (files, or folders whose *.yaml and *.json files are
taken in name order; default: the folder scenarios), each in a fresh host, and prints one line
per scenario ("ok" or "FAIL" and why), then "N passed, M failed". A scenario with a golden
timeline beside it (the same name with the extension .timeline) must also match it.

  --junit FILE   writes a JUnit XML report: one test case per scenario; a failure holds the
                 failed expectations, the golden diff and the timeline's last lines
  --skip-golden  does not compare golden timelines
Exit status: 0 when every scenario passed, 1 when one failed, 2 for a usage or load error.
)";

const char* const kDescribeHelp =
    R"(Usage: gux-host describe [--plugin PATH] [--entry SYMBOL] [--format text|json|openapi]

Prints the API the plugin describes to its host (endpoints with method, path and parameters;
types with fields or enumeration values; events with payload types; tags): as text (default),
as JSON, or as an OpenAPI 3.0 document (JSON).
)";

const char* const kCallHelp = R"(Usage: gux-host call METHOD PATH [--query K=V]... [--header K:V]...
                     [--body FILE --content-type TYPE] [--scenario FILE] [--set PATH=VALUE]...
                     [--plugin PATH] [--entry SYMBOL]

Initialises the plugin and calls one of its endpoints as the host does, through the endpoint
record whose method and path template match. Prints the status, the error text and the value
as JSON. Exit status 0 for a response without error, 1 otherwise.

What the plugin finds in the host first, so that a call can answer more than 404:
  --scenario FILE   plays the scenario before the call (its resources, then its steps, without
                    showing the timeline); a failed expectation is printed and gives exit 1
  --set PATH=VALUE  sets the host resource PATH before Initialize (after the scenario's
                    resources); VALUE is YAML or JSON: true, 90, {user: alice}, a text
)";

// With --json, errors are also a record on the standard output: {"type":"error", ...}.
bool jsonErrors = false;

// Repeats an error on the standard output for programs that read the JSON Lines. It does nothing
// unless --json was given to run, so callers need not ask first. The record carries the virtual
// time 0, as it stands outside any played timeline, for example with "exit":2 and the message.
void JsonError(const std::string& message, int status) {
    if (!jsonErrors) {
        return;
    }
    BindingProperty fields;
    fields.Member("exit").SetSigned(status);
    fields.Member("message").SetString(message);
    Timeline(stdout, true, false, false, true).Note(0, "error", message, fields);
}

// Reports a mistake on the command line: the message first, then the command's help. It returns
// the exit status, so a caller can report and leave in one statement.
int Usage(const std::string& message, const char* help) {
    std::fprintf(stderr, "gux-host: %s\n\n%s", message.c_str(), help);
    JsonError(message, kUsage);
    return kUsage;
}

// The plugin library in the executable's folder.
std::string DefaultPlugin() {
    // The folder is the path without its file name, separator kept: "/opt/bin/gux-host" less the 8
    // characters of "gux-host" gives "/opt/bin/".
    const std::string executable = Platform::ExecutablePath();
    const std::string name = Platform::FileNameOf(executable);
    std::string folder = executable.substr(0, executable.size() - name.size());
    // A bare file name has no folder. The "./" keeps a slash in the path, since the dynamic loader
    // looks for a name without one in its search path and not in the current folder.
    if (folder.empty())
        folder = "./";
    return folder + kDefaultPluginName + Platform::SharedLibrarySuffix();
}

// What ParseOptions read, for every command except serve, which reads its own arguments. A field
// that belongs to another command keeps its default, because ParseOptions refuses an option its
// command does not take.
struct Options {
    std::vector<std::string> positional;
    std::string plugin;
    std::string entry;  // empty: the name the plugin's file name implies
    bool realtime = false;
    bool json = false;
    bool verbose = false;
    std::vector<std::string> only;  // the timeline's kinds to show (--only); empty: all
    bool help = false;
    std::string format = "text";
    std::vector<std::pair<std::string, std::string>> query;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string bodyFile;
    std::string contentType;
    std::string scenarioFile;
    // Kept in the order given. Call sets them after the scenario's resources, so of two settings
    // for one path the later one is set last.
    std::vector<std::pair<std::string, BindingProperty>> resources;
    Host::InterfaceVersion version;
    std::string golden;
    bool updateGolden = false;
    std::string junit;
    bool skipGolden = false;
};

bool ParseVersion(const std::string& text, Host::InterfaceVersion& version) {
    unsigned major = 0, minor = 0, patch = 0;
    char end = 0;
    // The %c catches whatever follows the third number. "18.0.0" fills three fields, "18.0.0x"
    // fills four and "18.0" two, so only a count of exactly three is a version. The caller's
    // version stays untouched otherwise.
    if (std::sscanf(text.c_str(), "%u.%u.%u%c", &major, &minor, &patch, &end) != 3)
        return false;
    version = {major, minor, patch};
    return true;
}

// "PATH=VALUE" of --set: the path before the first "=", beginning with "/"; the value read as
// YAML (which takes JSON too), so that true, 90 and {user: alice} keep their kinds and any other
// text is a string.
bool ParseResourceSetting(const std::string& text, std::string& path, BindingProperty& value,
                          std::string& error) {
    const std::size_t equals = text.find('=');
    // The order of the conditions protects front(): an empty text has no "=", so the first
    // condition already ends the test. "=1" is refused by the second, as its path would be empty.
    if (equals == std::string::npos || equals == 0 || text.front() != '/') {
        error = "--set takes PATH=VALUE with PATH beginning with '/', not '" + text + "'";
        return false;
    }
    path = text.substr(0, equals);
    // Everything after the first "=" is the value, so it may hold more of them: "/a=b=c" sets /a
    // to the text "b=c".
    BindingResult read = PropertyFromYaml(std::string_view(text).substr(equals + 1));
    if (!read.Succeeded()) {
        error = "--set " + path + ": the value is no YAML: " + read.ErrorMessage();
        return false;
    }
    value = BindingProperty(std::move(read.Value()));
    return true;
}

// Parses the arguments after the command; `error` is set on a mistake.
bool ParseOptions(const std::string& command, int argc, char** argv, int first, Options& options,
                  std::string& error) {
    // Takes the word after an option. The index is the loop's own, passed by reference, so
    // advancing it keeps the word from being read as an argument again. The word is taken as it
    // stands, even when it begins with "-".
    const auto value = [&](int& i, const char* name, std::string& out) {
        if (i + 1 >= argc) {
            error = std::string(name) + " needs a value";
            return false;
        }
        out = argv[++i];
        return true;
    };
    // Each option is tied to its command in its condition. One given to the wrong command falls
    // through to the last option branch, so "describe --json" is told that '--json' is unknown for
    // describe.
    for (int i = first; i < argc; ++i) {
        const std::string arg = argv[i];
        std::string text;
        // Only noted here: parsing goes on, and Main prints the help only when all arguments are
        // in order. "run --help --bogus" is therefore a usage error.
        if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--plugin") {
            if (!value(i, "--plugin", options.plugin))
                return false;
        } else if (arg == "--entry") {
            if (!value(i, "--entry", options.entry))
                return false;
        } else if (arg == "--interface-version") {
            if (!value(i, "--interface-version", text))
                return false;
            if (!ParseVersion(text, options.version)) {
                error = "--interface-version takes MAJOR.MINOR.PATCH, not '" + text + "'";
                return false;
            }
        } else if (arg == "--golden" && command == "run") {
            if (!value(i, "--golden", options.golden))
                return false;
        } else if (arg == "--update-golden" && command == "run") {
            options.updateGolden = true;
        } else if (arg == "--junit" && command == "test") {
            if (!value(i, "--junit", options.junit))
                return false;
        } else if (arg == "--skip-golden" && command == "test") {
            options.skipGolden = true;
        } else if (arg == "--realtime" && command == "run") {
            options.realtime = true;
        } else if (arg == "--json" && command == "run") {
            options.json = true;
        } else if (arg == "--verbose" && command == "run") {
            options.verbose = true;
        } else if (arg == "--only" && command == "run") {
            if (!value(i, "--only", text)) {
                return false;
            }
            // Checks the names while the command line is read, so a kind that does not exist ends
            // the command before any plugin code runs.
            if (!Timeline::ParseKinds(text, options.only, error)) {
                return false;
            }
        } else if (arg == "--format" && command == "describe") {
            if (!value(i, "--format", options.format))
                return false;
            if (options.format != "text" && options.format != "json" &&
                options.format != "openapi") {
                error = "--format is text, json or openapi, not '" + options.format + "'";
                return false;
            }
        } else if (arg == "--query" && command == "call") {
            if (!value(i, "--query", text))
                return false;
            // Splits at the first "=", so the value may hold further ones or be empty, while an
            // empty key is refused: "times=3" gives the pair times and 3.
            const std::size_t equals = text.find('=');
            if (equals == std::string::npos || equals == 0) {
                error = "--query takes K=V, not '" + text + "'";
                return false;
            }
            options.query.emplace_back(text.substr(0, equals), text.substr(equals + 1));
        } else if (arg == "--header" && command == "call") {
            if (!value(i, "--header", text))
                return false;
            const std::size_t colon = text.find(':');
            if (colon == std::string::npos || colon == 0) {
                error = "--header takes K:V, not '" + text + "'";
                return false;
            }
            std::string headerValue = text.substr(colon + 1);
            // Takes off one blank after the colon, the way headers are usually written: "Accept:
            // text/plain" gives "Accept" and "text/plain". Further blanks stay part of the value.
            if (!headerValue.empty() && headerValue.front() == ' ')
                headerValue.erase(0, 1);
            options.headers.emplace_back(text.substr(0, colon), headerValue);
        } else if (arg == "--body" && command == "call") {
            if (!value(i, "--body", options.bodyFile))
                return false;
        } else if (arg == "--scenario" && command == "call") {
            if (!value(i, "--scenario", options.scenarioFile))
                return false;
        } else if (arg == "--set" && command == "call") {
            if (!value(i, "--set", text))
                return false;
            // The entry is added first and then filled in place. After a failure it stays half
            // filled, which has no effect because Main stops when this function returns false.
            options.resources.emplace_back();
            if (!ParseResourceSetting(text, options.resources.back().first,
                                      options.resources.back().second, error))
                return false;
        } else if (arg == "--content-type" && command == "call") {
            if (!value(i, "--content-type", options.contentType))
                return false;
        } else if (arg.size() > 1 && arg[0] == '-') {
            error = "unknown option '" + arg + "' for " + command;
            return false;
        } else {
            options.positional.push_back(arg);
        }
    }
    // Done after the loop, so the executable's folder is looked up only when no --plugin was
    // given. After a successful parse the path is filled in for every command.
    if (options.plugin.empty())
        options.plugin = DefaultPlugin();
    return true;
}

// Loads the plugin; prints the reason and returns false when it cannot.
bool Load(Host::LoadedPlugin& plugin, const Options& options) {
    // Serves describe and call. Run passes the path, the entry and the version on in its
    // RunOptions instead. The error goes to the error output only, since neither command takes
    // --json.
    if (!plugin.LoadFile(options.plugin, options.version, options.entry)) {
        std::fprintf(stderr, "gux-host: %s\n", plugin.Error().c_str());
        return false;
    }
    return true;
}

// Plays one scenario and turns its outcome into messages and an exit status. The scenario is read
// before the run is set up, so a mistake in the file is reported without any plugin code having
// run. The steps that follow build on one another: first the options, then the fault report, then
// the run.
int Run(const Options& options) {
    if (options.positional.size() > 1)
        return Usage("run takes one scenario file at most", kRunHelp);
    Scenario scenario;
    std::string error;
    const bool builtin = options.positional.empty();
    // Both branches fill the same scenario and error, so the built-in text goes through the same
    // handling as a file.
    const bool parsed = builtin
                            ? ParseScenario(kBuiltinScenario, kBuiltinScenarioName, scenario, error)
                            : LoadScenario(options.positional[0], scenario, error);
    if (!parsed) {
        std::fprintf(stderr, "gux-host: %s\n", error.c_str());
        JsonError(error, kUsage);
        return kUsage;
    }
    RunOptions run;
    run.only = options.only;
    run.plugin = options.plugin;
    run.entry = options.entry;
    run.version = options.version;
    run.realtime = options.realtime;
    run.json = options.json;
    run.verbose = options.verbose;
    // The status line needs all three: wall speed, the text format and a real terminal. In a pipe
    // or a file its redrawing would end up between the timeline's lines.
    run.statusLine = options.realtime && !options.json && isatty(STDOUT_FILENO) == 1;
    if (options.updateGolden && options.golden.empty())
        return Usage("--update-golden goes with --golden FILE", kRunHelp);
    // With --golden the timeline is compared instead of printed, so there is nothing for a status
    // line to accompany. This has to come before Install, which is told whether there is one.
    if (!options.golden.empty())
        run.statusLine = false;
    // The run gets a pointer to the flag and not its present value, so a request that arrives
    // while it is playing can still be seen.
    run.stop = &FaultReport::StopRequested();
    FaultReport::Install(run.json, run.statusLine);
    if (!options.golden.empty())
        return RunAgainstGolden(scenario, run, options.golden, options.updateGolden);
    const RunResult result = RunScenario(scenario, run);
    // Only a run that ends with status 2 needs an "error" record here, and only its first message
    // goes into it. A failed expectation is already in the timeline as an "expect" record with
    // "ok": false.
    if (result.exitStatus == kUsage && !result.messages.empty()) {
        JsonError(result.messages.front(), kUsage);
    }
    // Every message goes to the error output, with --json or without.
    for (const std::string& message : result.messages)
        std::fprintf(stderr, "gux-host: %s\n", message.c_str());
    return result.exitStatus;
}

// Prints what the plugin says about its API. Loading is enough for that: the text is complete
// before Initialize is called, and the rest of the function only takes the plugin through an
// orderly end.
int Describe(const Options& options) {
    if (!options.positional.empty())
        return Usage("describe takes no arguments", kDescribeHelp);
    Host::LoadedPlugin plugin;
    if (!Load(plugin, options))
        return kUsage;
    // Status 1 and not 2: the library did load, but it has nothing to describe.
    if (plugin.Api() == nullptr) {
        std::fprintf(stderr, "gux-host: the plugin hands out no API description\n");
        return kFailed;
    }
    const PluginTitle title{plugin.FullName(), plugin.PluginVersion().ToString()};
    const std::string text = options.format == "openapi" ? DescribeOpenApi(*plugin.Api(), title)
                             : options.format == "json"  ? DescribeJson(*plugin.Api(), title)
                                                         : DescribeText(*plugin.Api(), title);
    std::fputs(text.c_str(), stdout);
    // The module is shut down without having been initialised: give it a host all the same.
    Host::SimulatedHost host;
    // A failing Initialize does not change the exit status, as the description has already been
    // written by then.
    if (plugin.Initialize(host))
        host.RunDue();
    // Called by hand while the host still exists. The host is declared after the plugin and is
    // therefore destroyed before it.
    plugin.Shutdown();
    return kOk;
}

// The endpoint request the options describe; false with the exit status set when they cannot.
bool BuildCallRequest(const Options& options, Host::EndpointRequest& request, int& status) {
    // Set in advance for the body file's failure below, which returns without calling Usage. On
    // success it keeps this value, so the caller may read it only when the function returns false.
    status = kUsage;
    if (options.positional.size() != 2) {
        status = Usage("call takes METHOD and PATH", kCallHelp);
        return false;
    }
    // The comparison is true when exactly one of the two is given. Both together or neither is
    // fine.
    if (options.bodyFile.empty() != options.contentType.empty()) {
        status = Usage("--body and --content-type go together", kCallHelp);
        return false;
    }
    const std::string& method = options.positional[0];
    request.method = MethodFromName(method);
    // A method outside the known ones keeps its text, since the value Other alone could not say
    // which one was asked for.
    if (request.method == HttpMethod::Other) {
        request.methodName = method;
    }
    request.path = options.positional[1];
    // Asks for an empty path first, because front() on an empty string is undefined.
    if (request.path.empty() || request.path.front() != '/') {
        status = Usage("PATH begins with '/'", kCallHelp);
        return false;
    }
    request.query = options.query;
    request.headers = options.headers;
    if (!options.bodyFile.empty()) {
        // Binary mode hands the file's bytes on unchanged, line ends included, on platforms where
        // text mode would convert them.
        std::ifstream in(options.bodyFile, std::ios::binary);
        // Prints no help text: the command line was well-formed, only the file cannot be read.
        if (!in) {
            std::fprintf(stderr, "gux-host: cannot read the body file %s\n",
                         options.bodyFile.c_str());
            return false;
        }
        std::ostringstream body;
        body << in.rdbuf();
        request.body = body.str();
        request.contentType = options.contentType;
    }
    return true;
}

// Plays the scenario's steps before the call; their timeline goes to a scratch file and is
// dropped. The failed expectations; false when no scratch file could be had.
bool PlayBeforeCall(const Scenario& scenario, Host::SimulatedHost& host, Host::LoadedPlugin& plugin,
                    std::vector<std::string>& failures) {
    // Nothing to play, so no scratch file is needed. A scenario that only sets resources has done
    // its part before Initialize.
    if (scenario.steps.empty()) {
        return true;
    }
    // A tmpfile has no name to clean up: the system deletes it when it is closed.
    std::FILE* scratch = std::tmpfile();
    if (scratch == nullptr) {
        std::fprintf(stderr, "gux-host: no temporary file for the scenario's timeline\n");
        return false;
    }
    Timeline timeline(scratch, false, false, false, false);
    // The observer refers to the local timeline, so it must not outlive this function. Call goes
    // on using the same host afterwards.
    host.SetObserver([&timeline](const Host::Activity& activity) { timeline.Add(activity); });
    ScenarioRunner runner(host, plugin, timeline, false);
    runner.Run(scenario);
    // Runs what the last step left due, so that the endpoint call meets the host settled. The
    // failures are read only after this.
    runner.RunDue();
    // Must come before the file is closed: an activity reported later would otherwise be written
    // to a closed file, and after the return to a timeline that no longer exists.
    host.SetObserver(nullptr);
    std::fclose(scratch);
    failures = runner.Failures();
    return true;
}

// Calls one endpoint and prints its answer. The request and the scenario file are checked before
// the plugin is loaded, so mistakes in them are found without running plugin code. Then come the
// resources, Initialize, the scenario's steps, the call and Shutdown, in that order.
int Call(const Options& options) {
    Host::EndpointRequest request;
    int status = kOk;
    if (!BuildCallRequest(options, request, status)) {
        return status;
    }
    Scenario scenario;
    if (!options.scenarioFile.empty()) {
        std::string error;
        if (!LoadScenario(options.scenarioFile, scenario, error)) {
            std::fprintf(stderr, "gux-host: %s\n", error.c_str());
            return kUsage;
        }
    }
    Host::LoadedPlugin plugin;
    if (!Load(plugin, options)) {
        return kUsage;
    }
    Host::SimulatedHost host;
    // All resources are in place before Initialize, so the plugin finds them when it first looks.
    // Those from --set come second and so are set on top of the scenario's own.
    SetInitialResources(scenario, host);
    for (const auto& [path, value] : options.resources) {
        host.SetResource(path, value);
    }
    // A plugin that loads but fails to initialise gives status 1, while one that does not load
    // gives 2.
    if (!plugin.Initialize(host)) {
        std::fprintf(stderr, "gux-host: %s\n", plugin.Error().c_str());
        return kFailed;
    }
    // Lets the work that Initialize left due happen before the scenario or the call.
    host.RunDue();
    std::vector<std::string> scenarioFailures;
    if (!PlayBeforeCall(scenario, host, plugin, scenarioFailures)) {
        // The plugin is initialised by now, so this way out has to shut it down as well.
        plugin.Shutdown();
        return kUsage;
    }
    Host::CallResult result;
    // Asked only now, after the steps have been played, because the pointer can be null at this
    // point. That case becomes a failed result and takes the same path through the output below.
    if (plugin.Api() != nullptr) {
        request.callerContext = host.HostContext();
        result = host.Call(*plugin.Api(), request);
        // Runs what the call itself made due, before the plugin is shut down.
        host.RunDue();
    } else {
        result.failed = true;
        result.error = "the plugin is gone";
    }
    plugin.Shutdown();
    // The scenario's failures go to the error output, so the standard output holds the answer
    // alone.
    for (const std::string& failure : scenarioFailures) {
        std::fprintf(stderr, "gux-host: %s\n", failure.c_str());
    }
    std::printf("status: %u\n", result.status);
    // The line is printed even without an error, so the answer begins with the same three lines
    // every time: status, error, value. A good call of the echo endpoint gives "status: 0", an
    // empty error and "ababab".
    std::printf("error: %s\n", result.failed ? result.error.c_str() : "");
    std::printf("value: %s\n", ToJsonText(result.value).c_str());
    if (result.streamed) {
        std::printf("body: %s\n", result.body.c_str());
    }
    // Either cause is enough for status 1: a call that answers well still fails the command when
    // an expectation of the scenario before it did not hold.
    return result.failed || !scenarioFailures.empty() ? kFailed : kOk;
}

// Finds the command, reads its options and hands over to the function that carries it out. The
// help and serve commands are settled first, because neither goes through ParseOptions.
int Main(int argc, char** argv) {
    if (argc < 2)
        return Usage("a command is needed", kMainHelp);
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kMainHelp, stdout);
        return kOk;
    }
    if (command == "serve") {
#if BROX_GUX_HOST_SERVE
        // The 2 is the index of the first argument after the command; serve reads the rest itself.
        return ServeCommand(argc, argv, 2, DefaultPlugin());
#else
        std::fprintf(stderr, "gux-host: serve is not part of this build (it needs cpp-httplib)\n");
        return kUsage;
#endif
    }
    // The choice of the help text is also the test for a known command: a null pointer means that
    // the name is none of the four.
    const char* help = command == "run"        ? kRunHelp
                       : command == "describe" ? kDescribeHelp
                       : command == "call"     ? kCallHelp
                       : command == "test"     ? kTestHelp
                                               : nullptr;
    if (help == nullptr)
        return Usage("unknown command '" + command + "'", kMainHelp);
    Options options;
    std::string error;
    // Looks for --json before the real parsing, so that a mistake found earlier on the line is
    // also reported as a record. In "run --only logs --json" parsing stops at "logs" and never
    // gets to --json.
    for (int i = 2; i < argc; ++i) {
        jsonErrors = jsonErrors || (command == "run" && std::strcmp(argv[i], "--json") == 0);
    }
    if (!ParseOptions(command, argc, argv, 2, options, error))
        return Usage(error, help);
    if (options.help) {
        std::fputs(help, stdout);
        return kOk;
    }
    if (command == "run")
        return Run(options);
    if (command == "describe")
        return Describe(options);
    if (command == "test") {
        // Just the plugin, its entry and the version are carried over; the other run options keep
        // their defaults, since test takes none of them.
        TestOptions test;
        test.paths = options.positional;
        test.run.plugin = options.plugin;
        test.run.entry = options.entry;
        test.run.version = options.version;
        test.junitFile = options.junit;
        test.skipGolden = options.skipGolden;
        return RunTests(test);
    }
    // The one command left: unknown names were turned away where the help text was chosen.
    return Call(options);
}

}  // namespace

// Catches whatever leaves Main. An exception that escaped here would end the process by abort,
// that is by a signal, and the caller would get none of the documented exit statuses.
int main(int argc, char** argv) {
    try {
        return Main(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "gux-host: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "gux-host: an unknown failure\n");
    }
    // Reached only after an exception, which counts as status 2.
    return kUsage;
}
