#include "tools/gux-host/scenario_kinds.h"

#include <cmath>
#include <limits>

#include "tools/gux-host/json_output.h"

namespace Brox::GuxHost {

const char* WantName(Want want) {
    switch (want) {
        case Want::String:
            return "a text";
        case Want::Number:
            return "a number";
        case Want::Bool:
            return "true or false";
        case Want::Mapping:
            return "a mapping";
        case Want::Sequence:
            return "a list";
        case Want::StringOrNumber:
            return "a text or a number";
        default:
            return "a value";
    }
}

std::string JoinNames(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        text += (text.empty() ? "" : ", ") + name;
    }
    return text;
}

HttpMethod MethodFromName(std::string_view name) {
    static constexpr std::pair<std::string_view, HttpMethod> kMethods[] = {
        {"DELETE", HttpMethod::Delete},   {"GET", HttpMethod::Get},     {"HEAD", HttpMethod::Head},
        {"OPTIONS", HttpMethod::Options}, {"PATCH", HttpMethod::Patch}, {"POST", HttpMethod::Post},
        {"PUT", HttpMethod::Put}};
    for (const auto& [text, method] : kMethods) {
        if (text == name) {
            return method;
        }
    }
    return HttpMethod::Other;
}

namespace {

bool Is(const BindingProperty& value, Want want) {
    double number = 0;
    switch (want) {
        case Want::String:
            return value.Kind() == BindingPropertyKind::String;
        case Want::Number:
            return ScenarioNumber(value, number);
        case Want::Bool:
            return value.Kind() == BindingPropertyKind::Bool;
        case Want::Mapping:
            return value.Kind() == BindingPropertyKind::Structure;
        case Want::Sequence:
            return value.Kind() == BindingPropertyKind::Collection;
        case Want::StringOrNumber:
            return value.Kind() == BindingPropertyKind::String || ScenarioNumber(value, number);
        default:
            return true;
    }
}

std::string Text(const BindingProperty& value) {
    return std::string(value.GetStringView());
}

// A number field read as a status code (0 to 2^32-1, whole).
bool Status(FieldChecker& check, const BindingProperty& value, const std::string& path,
            const std::string& what, uint32_t& status) {
    double number = 0;
    ScenarioNumber(value, number);
    if (!(number >= 0) || number > std::numeric_limits<uint32_t>::max() ||
        number != std::floor(number)) {
        return check.Fail(path, what + ": a status is a whole number from 0");
    }
    status = static_cast<uint32_t>(number);
    return true;
}

// Query values and headers are texts; a number or a bool is handed on as JSON writes it.
std::string ScalarText(const BindingProperty& value) {
    if (value.Kind() == BindingPropertyKind::String) {
        return std::string(value.GetStringView());
    }
    return ToJsonText(value);
}

// ---- the kinds' readers ----------------------------------------------------------------------

bool ReadSetError(FieldChecker& check, const BindingProperty& error, const std::string& path,
                  const std::string& what, SetStep& set) {
    static const FieldRule kError[] = {{"status", Want::Number}, {"text", Want::String}};
    if (!check.Fields(error, path, kError, what + " error")) {
        return false;
    }
    set.source = SetStep::Source::Error;
    if (error.HasMember("status") &&
        !Status(check, error.FindMember("status"), path + "/status", what, set.errorStatus)) {
        return false;
    }
    set.errorText = Text(error.FindMember("text"));
    return true;
}

// The chunks of a stream: texts.
bool ReadChunks(FieldChecker& check, const BindingProperty& chunks, const std::string& path,
                const std::string& what, std::vector<std::string>& into) {
    std::size_t index = 0;
    for (const BindingProperty& chunk : chunks.Elements()) {
        if (chunk.Kind() != BindingPropertyKind::String) {
            return check.Fail(path + "/" + std::to_string(index),
                              what + ": each chunk must be a text");
        }
        into.emplace_back(chunk.GetStringView());
        ++index;
    }
    return true;
}

bool ReadSetStream(FieldChecker& check, const BindingProperty& stream, const std::string& path,
                   const std::string& what, SetStep& set) {
    static const FieldRule kStream[] = {{"chunks", Want::Sequence, true},
                                        {"fail-at-read", Want::Number},
                                        {"length", Want::Number},
                                        {"status", Want::Number},
                                        {"error", Want::String}};
    if (!check.Fields(stream, path, kStream, what + " stream")) {
        return false;
    }
    set.source = SetStep::Source::Stream;
    if (!ReadChunks(check, stream.FindMember("chunks"), path + "/chunks", what, set.chunks)) {
        return false;
    }
    if (stream.HasMember("status") &&
        !Status(check, stream.FindMember("status"), path + "/status", what, set.streamStatus)) {
        return false;
    }
    if (stream.HasMember("error")) {
        set.streamError = Text(stream.FindMember("error"));
    }
    double number = 0;
    if (ScenarioNumber(stream.FindMember("fail-at-read"), number)) {
        set.failAtRead = static_cast<int>(number);
    }
    if (ScenarioNumber(stream.FindMember("length"), number)) {
        set.announcedLength = static_cast<uint64_t>(number);
    }
    return true;
}

bool ReadSetAnswers(FieldChecker& check, const BindingProperty& answers, const std::string& path,
                    const std::string& what, SetStep& set) {
    static const FieldRule kAnswer[] = {
        {"status", Want::Number}, {"error", Want::String}, {"stream", Want::Mapping}};
    static const FieldRule kAnswerStream[] = {{"chunks", Want::Sequence, true}};
    for (const auto& [method, answer] : answers.Members()) {
        const std::string name(method.View());
        const std::string at = path + "/" + name;
        if (answer.Kind() != BindingPropertyKind::Structure) {
            return check.Fail(at, what + ": the answer to " + name +
                                      " must be a mapping of status, error and stream");
        }
        if (!check.Fields(answer, at, kAnswer, what + " answer")) {
            return false;
        }
        SetStep::Answer entry;
        entry.methodName = name;
        entry.method = MethodFromName(name);
        if (entry.method == HttpMethod::Other) {
            return check.Fail(at, what + ": unknown method '" + name +
                                      "' (expected: DELETE, GET, HEAD, OPTIONS, PATCH, POST, PUT)");
        }
        if (answer.HasMember("status") &&
            !Status(check, answer.FindMember("status"), at + "/status", what, entry.status)) {
            return false;
        }
        entry.error = Text(answer.FindMember("error"));
        if (answer.HasMember("stream")) {
            const BindingProperty& stream = answer.FindMember("stream");
            std::vector<std::string> chunks;
            if (!check.Fields(stream, at + "/stream", kAnswerStream, what + " answer stream") ||
                !ReadChunks(check, stream.FindMember("chunks"), at + "/stream/chunks", what,
                            chunks)) {
                return false;
            }
            entry.chunks = std::move(chunks);
        }
        set.answers.push_back(std::move(entry));
    }
    return true;
}

bool ReadSet(FieldChecker& check, ScenarioStep& step, const std::string& what) {
    const BindingProperty& f = step.fields;
    SetStep set;
    set.path = Text(f.FindMember("set"));
    int given = 0;
    for (const char* name : {"value", "error", "stream"}) {
        given += f.HasMember(name) ? 1 : 0;
    }
    if (given > 1) {
        return check.Fail(step.path, what + ": one of 'value', 'error' and 'stream', not several");
    }
    if (given == 0 && !f.HasMember("answers")) {
        return check.Fail(step.path, what + ": expected 'value', 'error', 'stream' or 'answers'");
    }
    if (f.HasMember("value")) {
        set.source = SetStep::Source::Value;
        set.value = f.FindMember("value");
    } else if (f.HasMember("error") &&
               !ReadSetError(check, f.FindMember("error"), step.path + "/error", what, set)) {
        return false;
    } else if (f.HasMember("stream") &&
               !ReadSetStream(check, f.FindMember("stream"), step.path + "/stream", what, set)) {
        return false;
    }
    if (!ReadSetAnswers(check, f.FindMember("answers"), step.path + "/answers", what, set)) {
        return false;
    }
    step.action = std::move(set);
    return true;
}

bool ReadRemove(FieldChecker& /*check*/, ScenarioStep& step, const std::string& /*what*/) {
    step.action = RemoveStep{Text(step.fields.FindMember("remove"))};
    return true;
}

bool ReadResourceEvent(FieldChecker& check, ScenarioStep& step, const std::string& what) {
    ResourceEventStep event;
    event.uri = Text(step.fields.FindMember("resource-event"));
    event.data = step.fields.FindMember("data");
    const BindingProperty& type = step.fields.FindMember("type");
    double number = 1;
    if (type.Kind() == BindingPropertyKind::String) {
        const std::string_view name = type.GetStringView();
        if (name != "Create" && name != "Update" && name != "Delete") {
            return check.Fail(step.path + "/type",
                              what + ": type must be Create, Update, Delete or a number");
        }
        event.type = name == "Create" ? 0 : name == "Update" ? 1 : 2;
    } else if (ScenarioNumber(type, number)) {
        event.type = static_cast<int>(number);
    }
    step.action = std::move(event);
    return true;
}

bool ReadLcds(FieldChecker& /*check*/, ScenarioStep& step, const std::string& /*what*/) {
    const BindingProperty& f = step.fields;
    step.action = LcdsStep{Text(f.FindMember("lcds")), f.FindMember("body"),
                           Text(f.FindMember("client-id")), Text(f.FindMember("subtopic"))};
    return true;
}

bool ReadServiceProxy(FieldChecker& /*check*/, ScenarioStep& step, const std::string& /*what*/) {
    const BindingProperty& f = step.fields;
    step.action =
        ServiceProxyStep{Text(f.FindMember("service-proxy")), Text(f.FindMember("uuid")),
                         Text(f.FindMember("service")),       Text(f.FindMember("method")),
                         Text(f.FindMember("payload")),       Text(f.FindMember("status")),
                         Text(f.FindMember("error"))};
    return true;
}

bool ReadEvent(FieldChecker& /*check*/, ScenarioStep& step, const std::string& /*what*/) {
    step.action =
        EventStep{Text(step.fields.FindMember("event")), step.fields.FindMember("payload")};
    return true;
}

bool ReadAdvance(FieldChecker& check, ScenarioStep& step, const std::string& what) {
    AdvanceStep advance;
    ScenarioNumber(step.fields.FindMember("advance"), advance.seconds);
    if (!(advance.seconds >= 0)) {
        return check.Fail(step.path + "/advance", what + ": a negative time");
    }
    step.action = advance;
    return true;
}

bool ReadCall(FieldChecker& check, ScenarioStep& step, const std::string& what) {
    const BindingProperty& f = step.fields;
    CallStep call;
    if (!check.MethodPath(f.FindMember("call").GetStringView(), step.path + "/call", what,
                          call.target)) {
        return false;
    }
    for (const auto& [name, value] : f.FindMember("query").Members()) {
        call.query.emplace_back(std::string(name.View()), ScalarText(value));
    }
    for (const auto& [name, value] : f.FindMember("headers").Members()) {
        call.headers.emplace_back(std::string(name.View()), ScalarText(value));
    }
    for (const auto& [name, value] : f.FindMember("arguments").Members()) {
        call.arguments.emplace_back(std::string(name.View()), value);
    }
    if (f.HasMember("body")) {
        call.body = Text(f.FindMember("body"));
    }
    call.contentType = Text(f.FindMember("content-type"));
    call.function = Text(f.FindMember("function"));
    step.action = std::move(call);
    return true;
}

bool ReadLevel(FieldChecker& check, const BindingProperty& level, const std::string& path,
               const std::string& what, int32_t& number) {
    if (level.Kind() == BindingPropertyKind::String) {
        const std::string_view name = level.GetStringView();
        if (name != "Okay" && name != "Warn" && name != "Error" && name != "Always") {
            return check.Fail(path, what + ": level must be Okay, Warn, Error, Always or a number");
        }
        number = name == "Okay" ? 0 : name == "Warn" ? 1 : name == "Error" ? 2 : 3;
        return true;
    }
    double value = 0;
    ScenarioNumber(level, value);
    number = static_cast<int32_t>(value);
    return true;
}

bool ReadExpectCall(FieldChecker& check, const BindingProperty& call, const std::string& path,
                    const std::string& what, ExpectCall& expect) {
    static const FieldRule kCall[] = {{"status", Want::Number},
                                      {"failed", Want::Bool},
                                      {"error", Want::String},
                                      {"value", Want::Any},
                                      {"body", Want::String}};
    if (!check.Fields(call, path, kCall, what + " call")) {
        return false;
    }
    uint32_t status = 0;
    if (call.HasMember("status")) {
        if (!Status(check, call.FindMember("status"), path + "/status", what, status)) {
            return false;
        }
        expect.status = status;
    }
    if (call.HasMember("failed")) {
        expect.failed = call.FindMember("failed").GetBool();
    }
    if (call.HasMember("error")) {
        expect.error = Text(call.FindMember("error"));
    }
    if (call.HasMember("value")) {
        expect.value = call.FindMember("value");
    }
    if (call.HasMember("body")) {
        expect.body = Text(call.FindMember("body"));
    }
    expect.written = call;
    return true;
}

// Each expectation takes the fields that go with its kind and no other.
bool OnlyFields(FieldChecker& check, const BindingProperty& e, const std::string& path,
                const std::string& what, std::initializer_list<std::string_view> allowed,
                const char* kind) {
    for (const char* name : {"level", "payload", "status", "failed", "error"}) {
        bool fits = false;
        for (std::string_view ok : allowed) {
            fits = fits || ok == name;
        }
        if (!fits && e.HasMember(name)) {
            return check.Fail(path + "/" + name,
                              what + ": '" + name + "' does not apply to " + kind);
        }
    }
    return true;
}

bool ReadExpectLog(FieldChecker& check, const BindingProperty& e, const std::string& path,
                   const std::string& what, ExpectStep& expect) {
    if (!OnlyFields(check, e, path, what, {"level"}, "a log line")) {
        return false;
    }
    ExpectLog log{Text(e.FindMember("log")), std::nullopt};
    int32_t level = 0;
    if (e.HasMember("level")) {
        if (!ReadLevel(check, e.FindMember("level"), path + "/level", what, level)) {
            return false;
        }
        log.level = level;
    }
    expect.what = std::move(log);
    return true;
}

bool ReadExpectEvent(FieldChecker& check, const BindingProperty& e, const std::string& path,
                     const std::string& what, ExpectStep& expect) {
    if (!OnlyFields(check, e, path, what, {"payload"}, "an event")) {
        return false;
    }
    ExpectEvent event{Text(e.FindMember("event")), std::nullopt};
    if (e.HasMember("payload")) {
        event.payload = e.FindMember("payload");
    }
    expect.what = std::move(event);
    return true;
}

bool ReadExpectRequest(FieldChecker& check, const BindingProperty& e, const std::string& path,
                       const std::string& what, ExpectStep& expect) {
    if (!OnlyFields(check, e, path, what, {"status", "failed", "error"}, "a request")) {
        return false;
    }
    ExpectRequest request;
    if (!check.MethodPath(e.FindMember("request").GetStringView(), path + "/request", what,
                          request.target)) {
        return false;
    }
    uint32_t status = 0;
    if (e.HasMember("status")) {
        if (!Status(check, e.FindMember("status"), path + "/status", what, status)) {
            return false;
        }
        request.status = status;
    }
    if (e.HasMember("failed")) {
        request.failed = e.FindMember("failed").GetBool();
    }
    if (e.HasMember("error")) {
        request.error = Text(e.FindMember("error"));
    }
    expect.what = std::move(request);
    return true;
}

bool ReadExpectCallStep(FieldChecker& check, const BindingProperty& e, const std::string& path,
                        const std::string& what, ExpectStep& expect) {
    if (e.HasMember("absent")) {
        return check.Fail(path + "/absent", what + ": 'absent' does not apply to a call");
    }
    if (!OnlyFields(check, e, path, what, {}, "a call (its fields go inside 'call')")) {
        return false;
    }
    ExpectCall call;
    if (!ReadExpectCall(check, e.FindMember("call"), path + "/call", what, call)) {
        return false;
    }
    expect.what = std::move(call);
    return true;
}

bool ReadExpect(FieldChecker& check, ScenarioStep& step, const std::string& what) {
    static const FieldRule kExpect[] = {
        {"log", Want::String},    {"event", Want::String},         {"request", Want::String},
        {"call", Want::Mapping},  {"level", Want::StringOrNumber}, {"payload", Want::Any},
        {"status", Want::Number}, {"failed", Want::Bool},          {"error", Want::String},
        {"absent", Want::Bool},
    };
    const BindingProperty& e = step.fields.FindMember("expect");
    const std::string path = step.path + "/expect";
    if (!check.Fields(e, path, kExpect, what)) {
        return false;
    }
    int given = 0;
    for (const char* name : {"log", "event", "request", "call"}) {
        given += e.HasMember(name) ? 1 : 0;
    }
    if (given != 1) {
        return check.Fail(path,
                          what + ": expected exactly one of 'log', 'event', 'request' and 'call'");
    }
    ExpectStep expect;
    expect.absent = e.FindMember("absent").GetBool();
    const bool read = e.HasMember("log")       ? ReadExpectLog(check, e, path, what, expect)
                      : e.HasMember("event")   ? ReadExpectEvent(check, e, path, what, expect)
                      : e.HasMember("request") ? ReadExpectRequest(check, e, path, what, expect)
                                               : ReadExpectCallStep(check, e, path, what, expect);
    if (!read) {
        return false;
    }
    step.action = std::move(expect);
    return true;
}

// `interrupt: shutdown | run-pending` with exactly one of request, yield, fire and log.
bool ReadInterrupt(FieldChecker& check, ScenarioStep& step, const std::string& what) {
    using Host::Interruption;
    const BindingProperty& f = step.fields;
    InterruptStep interrupt;
    Interruption& rule = interrupt.rule;
    const std::string_view action = f.FindMember("interrupt").GetStringView();
    if (action != "shutdown" && action != "run-pending") {
        return check.Fail(
            step.path + "/interrupt",
            what + ": expected shutdown or run-pending, not \"" + std::string(action) + "\"");
    }
    rule.action =
        action == "shutdown" ? Interruption::Action::Shutdown : Interruption::Action::RunPending;
    static const std::pair<const char*, Interruption::On> kCalls[] = {
        {"request", Interruption::On::Request},
        {"yield", Interruption::On::Yield},
        {"fire", Interruption::On::FireEvent},
        {"log", Interruption::On::WriteLog}};
    int given = 0;
    for (const auto& [name, on] : kCalls) {
        if (f.HasMember(name)) {
            ++given;
            rule.on = on;
            rule.match = Text(f.FindMember(name));
        }
    }
    if (given != 1) {
        return check.Fail(step.path,
                          what + ": expected exactly one of 'request', 'yield', 'fire' and 'log'");
    }
    static const std::pair<const char*, Interruption::Frame> kFrames[] = {
        {"delivery", Interruption::Frame::Delivery},
        {"scheduled-call", Interruption::Frame::ScheduledCall},
        {"endpoint-call", Interruption::Frame::EndpointCall},
        {"initialize", Interruption::Frame::Initialize}};
    if (f.HasMember("frame")) {
        const std::string_view frame = f.FindMember("frame").GetStringView();
        bool known = false;
        for (const auto& [name, kind] : kFrames) {
            if (frame == name) {
                rule.inside = kind;
                known = true;
            }
        }
        if (!known) {
            return check.Fail(step.path + "/frame",
                              what +
                                  ": frame must be delivery, scheduled-call, endpoint-call or "
                                  "initialize");
        }
    }
    double times = 1;
    ScenarioNumber(f.FindMember("times"), times);
    if (!(times >= 1) || times != std::floor(times) || times > 1000000) {
        return check.Fail(step.path + "/times", what + ": times is a whole number from 1");
    }
    rule.times = static_cast<int>(times);
    step.action = std::move(interrupt);
    return true;
}

}  // namespace

// ---- the table -------------------------------------------------------------------------------

const std::vector<StepKind>& StepKinds() {
    static const std::vector<StepKind> kinds = {
        {"set",
         Want::String,
         {{"value", Want::Any},
          {"error", Want::Mapping},
          {"stream", Want::Mapping},
          {"answers", Want::Mapping}},
         &ReadSet},
        {"remove", Want::String, {}, &ReadRemove},
        {"resource-event",
         Want::String,
         {{"type", Want::StringOrNumber}, {"data", Want::Any}},
         &ReadResourceEvent},
        {"lcds",
         Want::String,
         {{"body", Want::Any, true}, {"client-id", Want::String}, {"subtopic", Want::String}},
         &ReadLcds},
        {"service-proxy",
         Want::String,
         {{"uuid", Want::String, true},
          {"service", Want::String},
          {"method", Want::String},
          {"payload", Want::String},
          {"status", Want::String},
          {"error", Want::String}},
         &ReadServiceProxy},
        {"event", Want::String, {{"payload", Want::Any}}, &ReadEvent},
        {"advance", Want::Number, {}, &ReadAdvance},
        {"call",
         Want::String,
         {{"query", Want::Mapping},
          {"headers", Want::Mapping},
          {"body", Want::String},
          {"content-type", Want::String},
          {"arguments", Want::Mapping},
          {"function", Want::String}},
         &ReadCall},
        {"expect", Want::Mapping, {}, &ReadExpect},
        {"interrupt",
         Want::String,
         {{"request", Want::String},
          {"yield", Want::String},
          {"fire", Want::String},
          {"log", Want::String},
          {"frame", Want::String},
          {"times", Want::Number}},
         &ReadInterrupt},
    };
    return kinds;
}

// ---- the checker -----------------------------------------------------------------------------

bool FieldChecker::Fail(std::string_view path, const std::string& message) {
    error_ = scenario_.Where(path) + ": " + message;
    return false;
}

bool FieldChecker::Fields(const BindingProperty& value, const std::string& path,
                          std::span<const FieldRule> rules, const std::string& what) {
    std::vector<std::string> names;
    for (const FieldRule& rule : rules) {
        names.emplace_back(rule.name);
    }
    for (const auto& [name, member] : value.Members()) {
        const FieldRule* found = nullptr;
        for (const FieldRule& rule : rules) {
            if (name.View() == rule.name) {
                found = &rule;
            }
        }
        const std::string at = path + "/" + std::string(name.View());
        if (found == nullptr) {
            return Fail(at, what + ": unknown field '" + std::string(name.View()) +
                                "' (expected: " + JoinNames(names) + ")");
        }
        if (!Is(member, found->want)) {
            return Fail(at, what + ": field '" + std::string(name.View()) + "' must be " +
                                WantName(found->want) + ", not " + member.KindName());
        }
    }
    for (const FieldRule& rule : rules) {
        if (rule.required && !value.HasMember(rule.name)) {
            return Fail(path,
                        what + ": missing field '" + rule.name + "' (" + WantName(rule.want) + ")");
        }
    }
    return true;
}

bool FieldChecker::MethodPath(std::string_view text, const std::string& path,
                              const std::string& what, MethodAndPath& target) {
    const std::size_t space = text.find(' ');
    if (space == std::string_view::npos || space == 0 || space + 1 >= text.size() ||
        text[space + 1] != '/') {
        return Fail(path, what + ": expected \"METHOD /path\", not \"" + std::string(text) + "\"");
    }
    target.methodName = std::string(text.substr(0, space));
    target.method = MethodFromName(target.methodName);
    target.path = std::string(text.substr(space + 1));
    return true;
}

}  // namespace Brox::GuxHost
