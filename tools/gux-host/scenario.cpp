#include "tools/gux-host/scenario.h"

#include <yaml.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "binding/binding_result.h"
#include "formats/json_reader.h"
#include "formats/yaml_reader.h"

namespace Brox::GuxHost {

// ---- line map --------------------------------------------------------------------------------

bool LineMap::Read(std::string_view text, std::string& error) {
    lines_.clear();
    yaml_parser_t parser;
    if (!yaml_parser_initialize(&parser)) {
        error = "the YAML parser could not start";
        return false;
    }
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
    struct Frame {
        bool mapping;
        std::size_t index;
        bool expectKey;
        std::string key;
        std::string path;
    };
    std::vector<Frame> stack;
    bool ok = true;
    for (bool done = false; !done;) {
        yaml_event_t event;
        if (!yaml_parser_parse(&parser, &event)) {
            error = std::to_string(parser.problem_mark.line + 1) + ":" +
                    std::to_string(parser.problem_mark.column + 1) + ": " +
                    (parser.problem != nullptr ? parser.problem : "malformed YAML");
            if (parser.context != nullptr)
                error += std::string(" ") + parser.context;
            ok = false;
            break;
        }
        const int line = static_cast<int>(event.start_mark.line) + 1;
        const yaml_event_type_t type = event.type;
        if (type == YAML_SCALAR_EVENT || type == YAML_SEQUENCE_START_EVENT ||
            type == YAML_MAPPING_START_EVENT || type == YAML_ALIAS_EVENT) {
            std::string path;
            bool isKey = false;
            if (!stack.empty()) {
                Frame& top = stack.back();
                if (top.mapping && top.expectKey) {
                    isKey = true;
                    top.key =
                        type == YAML_SCALAR_EVENT
                            ? std::string(reinterpret_cast<const char*>(event.data.scalar.value),
                                          event.data.scalar.length)
                            : std::string("?");
                    top.expectKey = false;
                    lines_.emplace(top.path + "/" + top.key, line);
                } else if (top.mapping) {
                    path = top.path + "/" + top.key;
                    top.expectKey = true;
                } else {
                    path = top.path + "/" + std::to_string(top.index++);
                }
            }
            if (!isKey) {
                lines_.emplace(path, line);
                if (type == YAML_SEQUENCE_START_EVENT)
                    stack.push_back({false, 0, false, {}, path});
                else if (type == YAML_MAPPING_START_EVENT)
                    stack.push_back({true, 0, true, {}, path});
            } else if (type == YAML_SEQUENCE_START_EVENT || type == YAML_MAPPING_START_EVENT) {
                // A complex key: its contents are not listed.
                stack.push_back({type == YAML_MAPPING_START_EVENT, 0, true, {}, "/?"});
            }
        } else if (type == YAML_SEQUENCE_END_EVENT || type == YAML_MAPPING_END_EVENT) {
            if (!stack.empty())
                stack.pop_back();
        } else if (type == YAML_STREAM_END_EVENT) {
            done = true;
        }
        yaml_event_delete(&event);
    }
    yaml_parser_delete(&parser);
    return ok;
}

int LineMap::Line(std::string_view path) const {
    std::string current(path);
    for (;;) {
        auto found = lines_.find(current);
        if (found != lines_.end())
            return found->second;
        if (current.empty())
            return 0;
        const std::size_t slash = current.rfind('/');
        current.resize(slash == std::string::npos ? 0 : slash);
    }
}

std::string Scenario::Where(std::string_view path) const {
    return file + ":" + std::to_string(lines.Line(path));
}

bool ScenarioNumber(const BindingProperty& value, double& number) {
    switch (value.Kind()) {
        case BindingPropertyKind::Signed:
            number = static_cast<double>(value.GetSigned());
            return true;
        case BindingPropertyKind::Unsigned:
            number = static_cast<double>(value.GetUnsigned());
            return true;
        case BindingPropertyKind::Float:
            number = value.GetFloat();
            return true;
        default:
            return false;
    }
}

// ---- checking ----------------------------------------------------------------------------------

namespace {

enum class Want { Any, String, Number, Bool, Mapping, Sequence, StringOrNumber };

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

struct FieldRule {
    const char* name;
    Want want;
};

// The fields of each step kind beside the kind key itself (whose value is `kindValue`).
struct KindRule {
    const char* kind;
    Want kindValue;
    std::vector<FieldRule> fields;
};

const std::vector<KindRule>& KindRules() {
    static const std::vector<KindRule> rules = {
        {"set",
         Want::String,
         {{"value", Want::Any},
          {"error", Want::Mapping},
          {"stream", Want::Mapping},
          {"answers", Want::Mapping}}},
        {"remove", Want::String, {}},
        {"resource-event", Want::String, {{"type", Want::StringOrNumber}, {"data", Want::Any}}},
        {"lcds",
         Want::String,
         {{"body", Want::Any}, {"client-id", Want::String}, {"subtopic", Want::String}}},
        {"service-proxy",
         Want::String,
         {{"uuid", Want::String},
          {"service", Want::String},
          {"method", Want::String},
          {"payload", Want::String},
          {"status", Want::String},
          {"error", Want::String}}},
        {"event", Want::String, {{"payload", Want::Any}}},
        {"advance", Want::Number, {}},
        {"call",
         Want::String,
         {{"query", Want::Mapping},
          {"headers", Want::Mapping},
          {"body", Want::String},
          {"content-type", Want::String},
          {"arguments", Want::Mapping},
          {"function", Want::String}}},
        {"expect", Want::Mapping, {}},
    };
    return rules;
}

const std::vector<FieldRule> kCommonFields = {
    {"at", Want::Number}, {"after", Want::Number}, {"note", Want::String}};

std::string List(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

class Checker {
public:
    Checker(Scenario& scenario, std::string& error) : scenario_(scenario), error_(error) {}

    bool Fail(std::string_view path, const std::string& message) {
        error_ = scenario_.Where(path) + ": " + message;
        return false;
    }

    // Every member of `value` (at `path`) is one of `rules`, of its kind.
    bool Fields(const BindingProperty& value, const std::string& path,
                const std::vector<FieldRule>& rules, const std::string& what) {
        std::vector<std::string> names;
        for (const FieldRule& rule : rules)
            names.emplace_back(rule.name);
        for (const auto& [name, member] : value.Members()) {
            const FieldRule* found = nullptr;
            for (const FieldRule& rule : rules) {
                if (name.View() == rule.name)
                    found = &rule;
            }
            const std::string at = path + "/" + std::string(name.View());
            if (found == nullptr)
                return Fail(at, what + ": unknown field '" + std::string(name.View()) +
                                    "' (expected: " + List(names) + ")");
            if (!Is(member, found->want))
                return Fail(at, what + ": field '" + std::string(name.View()) + "' must be " +
                                    WantName(found->want) + ", not " + member.KindName());
        }
        return true;
    }

    bool Step(ScenarioStep& step) {
        const std::string what = "step " + std::to_string(step.number);
        if (step.fields.Kind() != BindingPropertyKind::Structure)
            return Fail(step.path, what + ": expected a mapping with one of the step kinds (" +
                                       List(KindNames()) + "), not " + step.fields.KindName());
        const KindRule* rule = nullptr;
        for (const KindRule& candidate : KindRules()) {
            if (!step.fields.HasMember(candidate.kind))
                continue;
            if (rule != nullptr)
                return Fail(step.path, what + ": two step kinds in one step ('" +
                                           std::string(rule->kind) + "' and '" + candidate.kind +
                                           "')");
            rule = &candidate;
        }
        if (rule == nullptr) {
            std::vector<std::string> keys;
            for (const auto& [name, member] : step.fields.Members())
                keys.emplace_back(name.View());
            return Fail(step.path, what + ": unknown step kind (fields: " + List(keys) +
                                       "; expected one of: " + List(KindNames()) + ")");
        }
        step.kind = rule->kind;
        const std::string whatKind = what + " (" + step.kind + ")";
        std::vector<FieldRule> fields = rule->fields;
        fields.insert(fields.begin(), {rule->kind, rule->kindValue});
        fields.insert(fields.end(), kCommonFields.begin(), kCommonFields.end());
        if (!Fields(step.fields, step.path, fields, whatKind))
            return false;
        double number = 0;
        if (ScenarioNumber(step.fields.FindMember("at"), number))
            step.at = number;
        if (ScenarioNumber(step.fields.FindMember("after"), number))
            step.after = number;
        if (step.at && step.after)
            return Fail(step.path + "/after", whatKind + ": 'at' and 'after' together");
        if ((step.at && *step.at < 0) || (step.after && *step.after < 0))
            return Fail(step.path, whatKind + ": times must not be negative");
        // The clock only moves forward: an "at" before the time earlier steps reach is a slip.
        if (step.at && *step.at < time_) {
            char text[96];
            std::snprintf(text, sizeof text,
                          ": at %g s is before %g s, where the steps before it end", *step.at,
                          time_);
            return Fail(step.path + "/at", whatKind + text);
        }
        if (step.at)
            time_ = *step.at;
        if (step.after)
            time_ += *step.after;
        if (step.kind == "advance") {
            double seconds = 0;
            ScenarioNumber(step.fields.FindMember("advance"), seconds);
            if (seconds > 0)
                time_ += seconds;
        }
        if (step.kind == "set")
            return Set(step, whatKind);
        if (step.kind == "advance") {
            ScenarioNumber(step.fields.FindMember("advance"), number);
            if (number < 0)
                return Fail(step.path + "/advance", whatKind + ": a negative time");
        }
        if (step.kind == "resource-event")
            return ResourceEvent(step, whatKind);
        if (step.kind == "call")
            return Call(step.fields.FindMember("call"), step.path + "/call", whatKind);
        if (step.kind == "expect")
            return Expect(step, whatKind);
        return true;
    }

    static std::vector<std::string> KindNames() {
        std::vector<std::string> names;
        for (const char* kind : kStepKinds)
            names.emplace_back(kind);
        return names;
    }

    bool Set(const ScenarioStep& step, const std::string& what) {
        const BindingProperty& fields = step.fields;
        int given = 0;
        for (const char* name : {"value", "error", "stream"})
            given += fields.HasMember(name) ? 1 : 0;
        if (given > 1)
            return Fail(step.path, what + ": one of 'value', 'error' and 'stream', not several");
        if (given == 0 && !fields.HasMember("answers"))
            return Fail(step.path, what + ": expected 'value', 'error', 'stream' or 'answers'");
        if (fields.HasMember("error") &&
            !Fields(fields.FindMember("error"), step.path + "/error",
                    {{"status", Want::Number}, {"text", Want::String}}, what + " error"))
            return false;
        if (fields.HasMember("stream")) {
            const BindingProperty& stream = fields.FindMember("stream");
            if (!Fields(stream, step.path + "/stream",
                        {{"chunks", Want::Sequence},
                         {"fail-at-read", Want::Number},
                         {"length", Want::Number}},
                        what + " stream"))
                return false;
            if (!stream.HasMember("chunks"))
                return Fail(step.path + "/stream", what + ": a stream needs 'chunks'");
            std::size_t index = 0;
            for (const BindingProperty& chunk : stream.FindMember("chunks").Elements()) {
                if (chunk.Kind() != BindingPropertyKind::String)
                    return Fail(step.path + "/stream/chunks/" + std::to_string(index),
                                what + ": each chunk must be a text");
                ++index;
            }
        }
        if (fields.HasMember("answers")) {
            for (const auto& [method, answer] : fields.FindMember("answers").Members()) {
                const std::string at = step.path + "/answers/" + std::string(method.View());
                if (answer.Kind() != BindingPropertyKind::Structure)
                    return Fail(at, what + ": the answer to " + std::string(method.View()) +
                                        " must be a mapping of status and error");
                if (!Fields(answer, at, {{"status", Want::Number}, {"error", Want::String}},
                            what + " answer"))
                    return false;
            }
        }
        return true;
    }

    bool ResourceEvent(const ScenarioStep& step, const std::string& what) {
        const BindingProperty& type = step.fields.FindMember("type");
        if (type.Kind() == BindingPropertyKind::String) {
            const std::string_view name = type.GetStringView();
            if (name != "Create" && name != "Update" && name != "Delete")
                return Fail(step.path + "/type",
                            what + ": type must be Create, Update, Delete or a number");
        }
        return true;
    }

    bool Call(const BindingProperty& call, const std::string& path, const std::string& what) {
        const std::string_view text = call.GetStringView();
        const std::size_t space = text.find(' ');
        if (space == std::string_view::npos || space == 0 || space + 1 >= text.size() ||
            text[space + 1] != '/')
            return Fail(path,
                        what + ": expected \"METHOD /path\", not \"" + std::string(text) + "\"");
        return true;
    }

    bool Expect(const ScenarioStep& step, const std::string& what) {
        const BindingProperty& expect = step.fields.FindMember("expect");
        const std::string path = step.path + "/expect";
        static const std::vector<FieldRule> kRules = {
            {"log", Want::String},    {"event", Want::String},         {"request", Want::String},
            {"call", Want::Mapping},  {"level", Want::StringOrNumber}, {"payload", Want::Any},
            {"status", Want::Number}, {"failed", Want::Bool},          {"error", Want::String},
            {"absent", Want::Bool},
        };
        if (!Fields(expect, path, kRules, what))
            return false;
        int given = 0;
        for (const char* name : {"log", "event", "request", "call"})
            given += expect.HasMember(name) ? 1 : 0;
        if (given != 1)
            return Fail(path, what +
                                  ": expected exactly one of 'log', 'event', 'request' and "
                                  "'call'");
        if (expect.HasMember("request") &&
            !Call(expect.FindMember("request"), path + "/request", what))
            return false;
        if (expect.HasMember("call")) {
            if (expect.HasMember("absent"))
                return Fail(path + "/absent", what + ": 'absent' does not apply to a call");
            if (!Fields(expect.FindMember("call"), path + "/call",
                        {{"status", Want::Number},
                         {"failed", Want::Bool},
                         {"error", Want::String},
                         {"value", Want::Any},
                         {"body", Want::String}},
                        what + " call"))
                return false;
        }
        const BindingProperty& level = expect.FindMember("level");
        if (level.Kind() == BindingPropertyKind::String) {
            const std::string_view name = level.GetStringView();
            if (name != "Okay" && name != "Warn" && name != "Error" && name != "Always")
                return Fail(path + "/level", what +
                                                 ": level must be Okay, Warn, Error, Always "
                                                 "or a number");
        }
        return true;
    }

private:
    Scenario& scenario_;
    std::string& error_;
    // The virtual time the steps checked so far reach.
    double time_ = 0;
};

bool EndsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

bool ParseScenario(std::string_view text, const std::string& file, Scenario& scenario,
                   std::string& error) {
    scenario = Scenario{};
    scenario.file = file;
    std::string syntax;
    if (!scenario.lines.Read(text, syntax)) {
        error = file + ":" + syntax;
        return false;
    }
    BindingResult read = EndsWith(file, ".json") ? PropertyFromJson(text) : PropertyFromYaml(text);
    if (!read.Succeeded()) {
        error = file + ": " + read.ErrorMessage();
        return false;
    }
    const BindingProperty& root = read.Value();
    Checker check(scenario, error);
    if (root.Kind() != BindingPropertyKind::Structure)
        return check.Fail("", std::string("expected a mapping with 'steps' (and optionally "
                                          "'name', 'description', 'resources'), not ") +
                                  root.KindName());
    if (!check.Fields(root, "",
                      {{"name", Want::String},
                       {"description", Want::String},
                       {"resources", Want::Mapping},
                       {"steps", Want::Sequence}},
                      "scenario"))
        return false;
    if (!root.HasMember("steps"))
        return check.Fail("", "scenario: expected a list 'steps'");
    scenario.name = root.FindMember("name").GetStringView();
    scenario.description = root.FindMember("description").GetStringView();
    for (const auto& [path, value] : root.FindMember("resources").Members()) {
        if (path.View().empty() || path.View().front() != '/')
            return check.Fail(
                "/resources/" + std::string(path.View()),
                "resources: a resource path begins with '/': '" + std::string(path.View()) + "'");
        scenario.resources.emplace_back(std::string(path.View()), value);
    }
    // Resources in the order the file lists them.
    std::stable_sort(scenario.resources.begin(), scenario.resources.end(),
                     [&](const auto& a, const auto& b) {
                         return scenario.lines.Line("/resources/" + a.first) <
                                scenario.lines.Line("/resources/" + b.first);
                     });
    std::size_t number = 0;
    for (const BindingProperty& value : root.FindMember("steps").Elements()) {
        ScenarioStep step;
        step.number = number + 1;
        step.path = "/steps/" + std::to_string(number);
        step.line = scenario.lines.Line(step.path);
        step.fields = value;
        if (!check.Step(step))
            return false;
        scenario.steps.push_back(std::move(step));
        ++number;
    }
    return true;
}

bool LoadScenario(const std::string& path, Scenario& scenario, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot read the scenario file";
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return ParseScenario(text.str(), path, scenario, error);
}

}  // namespace Brox::GuxHost
