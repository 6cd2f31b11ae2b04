/*
 * Keeps a session's steps as ready-made JSON texts and rebuilds the whole scenario file from them
 * on every write. The constructor takes over the starting scenario's resources and steps, Step
 * appends a timed one, and End appends a closing one and then sets a flag that turns later steps
 * into successful no-ops. A step joins the list before the write is tried, so one whose write
 * failed is still included in the next write.
 */
#include "tools/gux-host/serve_recorder.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "tools/gux-host/json_output.h"

namespace Brox::GuxHost {

namespace {

constexpr const char* kName = "session recorded by gux-host serve";

bool EndsWith(const std::string& text, const std::string& end) {
    // The size test comes first because the subtraction would wrap around for a text shorter than
    // the ending.
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// `time` in seconds with three decimals, as JSON.
std::string TimeText(double time) {
    char text[48];
    // Rounds to the nearest millisecond: 3.0006 becomes 3001 / 1000 and prints as "3.001".
    std::snprintf(text, sizeof text, "%.3f", std::round(time * 1000.0) / 1000.0);
    return text;
}

}  // namespace

// json_ is worked out from the member path_, which is declared and so initialised before it; the
// parameter has been moved from by then.
SessionRecorder::SessionRecorder(std::string path, const BindingProperty& scenario)
    : path_(std::move(path)), json_(EndsWith(path_, ".json")) {
    if (scenario.HasMember("resources")) {
        resources_ = scenario.FindMember("resources");
    }
    for (const BindingProperty& step : scenario.FindMember("steps").Elements()) {
        steps_.push_back(ToJsonText(step));
    }
}

bool SessionRecorder::Step(double time, const BindingProperty& step, std::string& error) {
    if (ended_) {
        return true;
    }
    // "at" first, then the step's own members.
    std::string text = ToJsonText(step);
    // Puts "at" in place of the opening brace. {"remove":"/x"} at 1 s becomes
    // {"at":1.000,"remove":"/x"}, while an empty step, the two characters {}, gets no comma and
    // becomes {"at":1.000}.
    text = "{\"at\":" + TimeText(time) + (text.size() > 2 ? "," : "") + text.substr(1);
    steps_.push_back(std::move(text));
    return Write(error);
}

bool SessionRecorder::End(double time, const std::string& note, std::string& error) {
    if (ended_) {
        return true;
    }
    BindingProperty step;
    step.Member("advance").SetUnsigned(0);
    step.Member("note").SetString(note);
    const bool written = Step(time, step, error);
    // Set only after Step, which would otherwise drop the closing step. It is set even when the
    // write failed.
    ended_ = true;
    return written;
}

bool SessionRecorder::Write(std::string& error) const {
    std::string text;
    if (json_) {
        text = std::string("{\"name\":\"") + kName + "\"";
        if (resources_.Kind() != BindingPropertyKind::Empty) {
            text += ",\"resources\":" + ToJsonText(resources_);
        }
        text += ",\"steps\":[";
        for (std::size_t i = 0; i < steps_.size(); ++i) {
            text += (i == 0 ? "\n  " : ",\n  ") + steps_[i];
        }
        text += "\n]}\n";
    } else {
        text = std::string("# Replay with: gux-host run FILE\nname: ") + kName + "\n";
        if (resources_.Kind() != BindingPropertyKind::Empty) {
            text += "resources: " + ToJsonText(resources_) + "\n";
        }
        // With no steps the key is left out, since a bare "steps:" would read as null in YAML.
        if (!steps_.empty()) {
            text += "steps:\n";
            for (const std::string& step : steps_) {
                text += "  - " + step + "\n";
            }
        }
    }
    const std::string temporary = path_ + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        // Closing flushes the buffer, so the check below also catches errors that show up only
        // then, such as a full disk.
        out.close();
        if (!out) {
            error = "cannot write the recording " + temporary;
            return false;
        }
    }
    std::error_code code;
    std::filesystem::rename(temporary, path_, code);
    if (code) {
        error = "cannot write the recording " + path_ + ": " + code.message();
        return false;
    }
    return true;
}

}  // namespace Brox::GuxHost
