/*
 * Turns the text of a scenario file into a Scenario, or into one error sentence and a false
 * return. LoadScenario checks and reads the file and hands the text to ParseScenario, which
 * indexes its lines, parses it as JSON or YAML and passes the resulting tree to ReadRoot. ReadRoot
 * fills in the resources and gives the steps, in order, to a single StepReader, which carries the
 * virtual time from one step to the next. The line index has to be filled before the tree is
 * walked, since error positions and the resource order depend on it. The first error ends the
 * reading, and the Scenario may then be partly filled.
 */
#include "tools/gux-host/scenario.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "binding/binding_result.h"
#include "formats/json_reader.h"
#include "formats/yaml_reader.h"
#include "tools/gux-host/scenario_kinds.h"

namespace Brox::GuxHost {

// Takes a slash-separated path into the document, such as "/steps/0/after", and gives the file
// name, a colon and the line the index has for that path.
std::string Scenario::Where(std::string_view path) const {
    return file + ":" + std::to_string(lines.Line(path));
}

// Accepts all three numeric kinds, so 2 and 2.0 are equally good as times. On another kind it
// returns false and leaves number untouched, which lets Times use the result as its test for
// whether a field was given.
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

namespace {

// Allowed in a step of any kind; Read appends them to the kind's own fields before checking.
const FieldRule kCommonFields[] = {
    {"at", Want::Number}, {"after", Want::Number}, {"note", Want::String}, {"hold", Want::Bool}};

std::vector<std::string> KindNames() {
    std::vector<std::string> names;
    for (const char* kind : kStepKinds) {
        names.emplace_back(kind);
    }
    return names;
}

// %g keeps six significant digits and drops trailing zeros: 1.5 prints as "1.5" and 86400 as
// "86400". The longest result fits easily in the 32 bytes.
std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

// Reads the steps one by one, following the virtual time they reach.
class StepReader {
public:
    StepReader(const Scenario& scenario, std::string& error) : check_(scenario, error) {}

    // Finds the step's kind from its keys, checks the fields, then reads the times and the kind's
    // own data. The caller must have set number, path and fields. Steps have to arrive in file
    // order, because each one moves time_ on for the next.
    bool Read(ScenarioStep& step) {
        const std::string what = "step " + std::to_string(step.number);
        if (step.fields.Kind() != BindingPropertyKind::Structure) {
            return check_.Fail(step.path,
                               what + ": expected a mapping with one of the step kinds (" +
                                   JoinNames(KindNames()) + "), not " + step.fields.KindName());
        }
        const StepKind* kind = nullptr;
        for (const StepKind& candidate : StepKinds()) {
            if (!step.fields.HasMember(candidate.name)) {
                continue;
            }
            // The search goes on after a match so that a second kind key is caught instead of
            // being silently ignored.
            if (kind != nullptr) {
                return check_.Fail(step.path, what + ": two step kinds in one step ('" +
                                                  kind->name + "' and '" + candidate.name + "')");
            }
            kind = &candidate;
        }
        if (kind == nullptr) {
            std::vector<std::string> keys;
            for (const auto& [name, member] : step.fields.Members()) {
                keys.emplace_back(name.View());
            }
            return check_.Fail(step.path, what + ": unknown step kind (fields: " + JoinNames(keys) +
                                              "; expected one of: " + JoinNames(KindNames()) + ")");
        }
        step.kind = kind->name;
        const std::string whatKind = what + " (" + step.kind + ")";
        std::vector<FieldRule> fields = kind->fields;
        // The kind's name is itself a key of the step, holding its subject, so it needs a rule of
        // its own. The rules go into a copy, leaving the shared StepKind as it is.
        fields.insert(fields.begin(), {kind->name, kind->subject});
        fields.insert(fields.end(), std::begin(kCommonFields), std::end(kCommonFields));
        if (!check_.Fields(step.fields, step.path, fields, whatKind)) {
            return false;
        }
        if (!Times(step, whatKind) || !kind->read(check_, step, whatKind)) {
            return false;
        }
        // An advance adds its own duration on top of "at" or "after". From 10 s, an advance of 3 s
        // with "after" 2 reaches 15 s.
        if (const auto* advance = std::get_if<AdvanceStep>(&step.action)) {
            time_ += advance->seconds;
        }
        // Checked after the step's whole effect on the time is known; reaching the limit exactly
        // is still accepted.
        if (time_ > kScenarioMaxSeconds) {
            return check_.Fail(step.path, whatKind + ": the steps reach " + Seconds(time_) +
                                              " s; a scenario spans at most " +
                                              Seconds(kScenarioMaxSeconds) +
                                              " s (one day) of virtual time");
        }
        return true;
    }

private:
    bool Times(ScenarioStep& step, const std::string& what) {
        double number = 0;
        if (ScenarioNumber(step.fields.FindMember("at"), number)) {
            step.at = number;
        }
        if (ScenarioNumber(step.fields.FindMember("after"), number)) {
            step.after = number;
        }
        const BindingProperty& note = step.fields.FindMember("note");
        if (note.Kind() == BindingPropertyKind::String) {
            step.note = std::string(note.GetStringView());
        }
        step.hold = step.fields.FindMember("hold").GetBool();
        if (step.at && step.after) {
            return check_.Fail(step.path + "/after", what + ": 'at' and 'after' together");
        }
        // Written as !(x >= 0) rather than x < 0 so that NaN is refused too. Zero passes.
        if ((step.at && !(*step.at >= 0)) || (step.after && !(*step.after >= 0))) {
            return check_.Fail(step.path, what + ": times must not be negative");
        }
        // The clock only moves forward: an "at" before the time earlier steps reach is a slip.
        if (step.at && *step.at < time_) {
            return check_.Fail(step.path + "/at", what + ": at " + Seconds(*step.at) +
                                                      " s is before " + Seconds(time_) +
                                                      " s, where the steps before it end");
        }
        // "at" sets the time outright, while "after" adds to it. When earlier steps reach 3 s,
        // "at" 5 gives 5 s and "after" 5 gives 8 s. With neither, the step starts where the
        // previous one ended.
        if (step.at) {
            time_ = *step.at;
        }
        if (step.after) {
            time_ += *step.after;
        }
        return true;
    }

    FieldChecker check_;
    // The virtual time the steps read so far reach.
    double time_ = 0;
};

bool EndsWith(std::string_view text, std::string_view end) {
    // The size test has to come first: for a shorter text the subtraction would wrap around and
    // substr would throw.
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

bool ReadRoot(const BindingProperty& root, Scenario& scenario, std::string& error) {
    FieldChecker check(scenario, error);
    if (root.Kind() != BindingPropertyKind::Structure) {
        return check.Fail("", std::string("expected a mapping with 'steps' (and optionally "
                                          "'name', 'description', 'resources'), not ") +
                                  (root.Kind() == BindingPropertyKind::Empty ? "an empty file"
                                                                             : root.KindName()));
    }
    static const FieldRule kRoot[] = {{"name", Want::String},
                                      {"description", Want::String},
                                      {"resources", Want::Mapping},
                                      {"steps", Want::Sequence, true}};
    if (!check.Fields(root, "", kRoot, "scenario")) {
        return false;
    }
    scenario.name = root.FindMember("name").GetStringView();
    scenario.description = root.FindMember("description").GetStringView();
    for (const auto& [path, value] : root.FindMember("resources").Members()) {
        // The empty test guards front(), which must not be called on an empty view.
        if (path.View().empty() || path.View().front() != '/') {
            return check.Fail(
                "/resources/" + std::string(path.View()),
                "resources: a resource path begins with '/': '" + std::string(path.View()) + "'");
        }
        scenario.resources.emplace_back(std::string(path.View()), value);
    }
    // Resources in the order the file lists them.
    std::stable_sort(scenario.resources.begin(), scenario.resources.end(),
                     [&](const auto& a, const auto& b) {
                         // Looks each path up in the same form the error above uses, so "/a"
                         // becomes "/resources//a". Entries with equal lines, as in JSON written
                         // on one line, keep the order Members() gave them because the sort is
                         // stable.
                         return scenario.lines.Line("/resources/" + a.first) <
                                scenario.lines.Line("/resources/" + b.first);
                     });
    StepReader reader(scenario, error);
    std::size_t number = 0;
    for (const BindingProperty& value : root.FindMember("steps").Elements()) {
        ScenarioStep step;
        // People count from 1 and document paths from 0: the first step is "step 1" at "/steps/0".
        step.number = number + 1;
        step.path = "/steps/" + std::to_string(number);
        step.line = scenario.lines.Line(step.path);
        step.fields = value;
        if (!reader.Read(step)) {
            return false;
        }
        scenario.steps.push_back(std::move(step));
        ++number;
    }
    return true;
}

}  // namespace

bool ParseScenario(std::string_view text, const std::string& file, Scenario& scenario,
                   std::string& error) {
    // Clears whatever an earlier parse left in the caller's object. The file name is set next
    // because Where builds positions from it.
    scenario = Scenario{};
    scenario.file = file;
    if (text.size() > kScenarioMaxBytes) {
        error = file + ": " + std::to_string(text.size()) + " bytes, more than the " +
                std::to_string(kScenarioMaxBytes) + " a scenario file may have";
        return false;
    }
    // The name alone decides the format, and case matters: "a.json" is read as JSON, while
    // "a.JSON" is read as YAML.
    const bool json = EndsWith(file, ".json");
    std::string structure;
    if (!scenario.lines.Read(text, json, structure)) {
        error = file + ":" + structure;
        return false;
    }
    const BindingResult read = json ? PropertyFromJson(text) : PropertyFromYaml(text);
    if (!read.Succeeded()) {
        error = file + ": " + read.ErrorMessage();
        return false;
    }
    return ReadRoot(read.Value(), scenario, error);
}

bool LoadScenario(const std::string& path, Scenario& scenario, std::string& error) {
    const std::string prefix = path + ": cannot read the scenario file: ";
    std::error_code code;
    // The error_code overload reports a failure through code instead of throwing. Links are
    // followed, so a link to a regular file is accepted.
    const std::filesystem::file_status status = std::filesystem::status(path, code);
    if (code) {
        error = prefix + code.message();
        return false;
    }
    if (std::filesystem::is_directory(status)) {
        error = prefix + "it is a directory";
        return false;
    }
    // Tested before opening, since opening a named pipe for reading can block until a writer
    // appears.
    if (!std::filesystem::is_regular_file(status)) {
        error = prefix + "it is not a regular file";
        return false;
    }
    const std::uintmax_t size = std::filesystem::file_size(path, code);
    // Refuses a large file without reading it. If the size cannot be obtained, the check is
    // skipped and the read loop below applies the limit.
    if (!code && size > kScenarioMaxBytes) {
        error = prefix + std::to_string(size) + " bytes, more than the " +
                std::to_string(kScenarioMaxBytes) + " a scenario file may have";
        return false;
    }
    // Cleared so that an older error is not reported if fopen fails without setting errno.
    errno = 0;
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(path.c_str(), "rb"),
                                                             &std::fclose);
    if (!in) {
        error = prefix + (errno != 0 ? std::strerror(errno) : "it cannot be opened");
        return false;
    }
    std::string text;
    char buffer[65536];
    std::size_t n = 0;
    // Stops at a count of zero, which means either end of file or a read error; ferror below tells
    // them apart. The text exceeds the limit by at most one buffer.
    while ((n = std::fread(buffer, 1, sizeof buffer, in.get())) > 0) {
        text.append(buffer, n);
        if (text.size() > kScenarioMaxBytes) {
            break;  // grew while being read: ParseScenario refuses it
        }
    }
    if (std::ferror(in.get())) {
        error = prefix + std::strerror(errno);
        return false;
    }
    return ParseScenario(text, path, scenario, error);
}

}  // namespace Brox::GuxHost
