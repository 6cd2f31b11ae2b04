// The step kinds of a scenario as typed values: what a scenario file's step says, read and
// checked once by the scenario reader (tools/gux-host/scenario.h), so that the runner's one
// handler per kind reads plain members and never looks at the file's text again.
//
// Adding a step kind or a field: declare it here (a struct, and its place in StepAction), give
// it a row in the table of step kinds in scenario_kinds.cpp (its fields, their types, which are
// required, and how it is read), and a handler in scenario_runner.cpp. The README's table of
// step kinds (scenarios/README.md) lists what the user may write.
//
// Ownership: every step owns its values (texts, dynamic values as deep copies).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "binding/property.h"
#include "host/simulated_host.h"
#include "remoting/http_method.h"

namespace Brox::GuxHost {

// "METHOD /path" of a call or a request: the method's name as written and its code
// (HttpMethod::Other for a name outside the standard ones).
struct MethodAndPath {
    std::string methodName;
    HttpMethod method = HttpMethod::Other;
    std::string path;
};

// `set: PATH`: a resource's value, error or stream, and what other methods answer.
struct SetStep {
    enum class Source { None, Value, Error, Stream };
    struct Answer {
        std::string methodName;
        HttpMethod method = HttpMethod::Other;
        uint32_t status = 200;
        std::string error;
        std::optional<std::vector<std::string>> chunks;  // a streamed body with the answer
    };
    std::string path;
    Source source = Source::None;
    BindingProperty value;  // Source::Value
    uint32_t errorStatus = 500;
    std::string errorText;            // Source::Error
    std::vector<std::string> chunks;  // Source::Stream
    std::optional<int> failAtRead;
    std::optional<uint64_t> announcedLength;
    uint32_t streamStatus = 200;             // Source::Stream: the answer's status
    std::optional<std::string> streamError;  // ... and an error text beside the stream
    std::vector<Answer> answers;             // in method-name order
};

// `remove: PATH`.
struct RemoveStep {
    std::string path;
};

// `resource-event: URI`.
struct ResourceEventStep {
    std::string uri;
    int type = 1;  // 0 Create, 1 Update, 2 Delete, or the number given
    BindingProperty data;
};

// `lcds: CLASS`.
struct LcdsStep {
    std::string className;
    BindingProperty body;
    std::string clientId;
    std::string subtopic;
};

// `service-proxy: EVENT`.
struct ServiceProxyStep {
    std::string eventName;
    std::string uuid;
    std::string service;
    std::string method;
    std::string payload;
    std::string status;
    std::string error;
};

// `event: NAME`.
struct EventStep {
    std::string name;
    BindingProperty payload;
};

// `interrupt: shutdown | run-pending`: what the host does inside one of the plugin's calls
// (Host::Interruption).
struct InterruptStep {
    Host::Interruption rule;
};

// `advance: SECONDS`.
struct AdvanceStep {
    double seconds = 0;
};

// `call: METHOD PATH`.
struct CallStep {
    MethodAndPath target;
    std::vector<std::pair<std::string, std::string>> query;    // values as text
    std::vector<std::pair<std::string, std::string>> headers;  // values as text
    std::vector<std::pair<std::string, BindingProperty>> arguments;
    std::optional<std::string> body;
    std::string contentType;
    std::string function;
};

// What an `expect` step looks for.
struct ExpectLog {
    std::string text;
    std::optional<int32_t> level;
};
struct ExpectEvent {
    std::string name;
    std::optional<BindingProperty> payload;
};
struct ExpectRequest {
    MethodAndPath target;
    std::optional<uint32_t> status;
    std::optional<bool> failed;
    std::optional<std::string> error;
};
struct ExpectCall {
    std::optional<uint32_t> status;
    std::optional<bool> failed;
    std::optional<std::string> error;
    std::optional<BindingProperty> value;
    std::optional<std::string> body;
    BindingProperty written;  // the expectation as written, for messages
};
struct ExpectStep {
    std::variant<ExpectLog, ExpectEvent, ExpectRequest, ExpectCall> what;
    bool absent = false;
};

using StepAction = std::variant<SetStep, RemoveStep, ResourceEventStep, LcdsStep, ServiceProxyStep,
                                EventStep, AdvanceStep, CallStep, ExpectStep, InterruptStep>;

// One step of a scenario.
struct ScenarioStep {
    std::size_t number = 0;  // 1-based
    int line = 0;
    std::string kind;  // "set", "remove", "resource-event", ... as written
    std::string path;  // its path in the file's line map, "/steps/N"
    std::optional<double> at;
    std::optional<double> after;
    std::optional<std::string> note;
    bool hold = false;       // the calls due after the step stay pending
    BindingProperty fields;  // the step's mapping as read (echoed in JSON records)
    StepAction action;
};

}  // namespace Brox::GuxHost
