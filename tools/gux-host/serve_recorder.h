// A `gux-host serve` session recorded as a scenario file (the format of scenarios/README.md), so
// that `gux-host run FILE` replays it on the virtual clock and a golden timeline can be made
// from it.
//
//   name: session recorded by gux-host serve
//   resources: {...}                       # those of --scenario, when one was given
//   steps:
//     - {...}                              # the steps of --scenario, as they were
//     - {"at":3.457,"set":"/gux-platform-config/...","value":true}
//     - {"at":3.457,"resource-event":"/gux-platform-config/...","type":"Update","data":true}
//     - {"at":5.012,"call":"GET /gux-shutdown/v1/notification","headers":{...}}
//     - {"at":9.800,"advance":0,"note":"the session ended"}
//
// Each step is one line of JSON (a YAML flow mapping); a file whose name ends in ".json" is
// written as one JSON document instead. The whole file is written anew (to FILE.tmp, then
// renamed over FILE) after every step, so it is complete whenever the server stops.
//
// Ownership: the recorder owns copies of its steps. One thread (the host thread).
#pragma once

#include <string>
#include <vector>

#include "binding/property.h"

namespace Brox::GuxHost {

class SessionRecorder {
public:
    // `scenario`: the document of --scenario as read (its "resources" and "steps" are kept), or
    // the empty value.
    SessionRecorder(std::string path, const BindingProperty& scenario);

    // Adds `step` with "at" set to `time` (seconds, kept to the millisecond) and writes the
    // file. False with `error` when the file cannot be written.
    bool Step(double time, const BindingProperty& step, std::string& error);
    // Adds the last step: the clock run to `time`, with `note`. Later steps are not kept.
    bool End(double time, const std::string& note, std::string& error);
    // Writes the file as it stands (also before the first step).
    bool Write(std::string& error) const;

private:
    std::string path_;
    bool json_ = false;
    BindingProperty resources_;
    std::vector<std::string> steps_;  // each step's JSON text
    bool ended_ = false;
};

}  // namespace Brox::GuxHost
