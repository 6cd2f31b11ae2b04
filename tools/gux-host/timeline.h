// The host simulator's timeline: every record of the simulated host (host/host_activity.h) and
// the simulator's own notes (resources set, expectations checked, memory, result), printed as
// they happen, either as readable lines or as JSON Lines (one object per line with a "type").
//
// Text lines: the virtual time in seconds, a kind column and the details:
//     90.000  log        Always  gux-shutdown: PlatformMaintenance: Shutting down NOW.
//     90.000  request    DELETE /gux-login/v1/session -> 200
// Shown: log lines, fired events (name and payload as JSON), requests with their outcome,
// subscriptions, unsubscriptions, scheduled calls, deliveries, endpoint calls, protocol
// violations. A scheduled call that schedules its own label again with the same delay (a
// timer's next tick) is not repeated; `verbose` shows every scheduled call and also the calls
// run, yields and wait marks. A resource change fired on its own channel and then on
// "OnJsonApiEvent" with the same payload is one text line naming both events. JSON Lines
// carry the same records, one per fired event.
//
// The status line: with `statusLine` set (a terminal and --realtime), the current shutdown
// notification and its countdown stay on one line below the timeline, redrawn in place
// ("\r" and erase-line) whenever a line is printed or Refresh is called.
//
// Output goes to one FILE, or, for JSON Lines, to a function that takes each line (the server of
// `gux-host serve` keeps them for its event stream); every JSON text is written by RapidJSON's
// writer. One thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "binding/property.h"
#include "host/host_activity.h"

namespace Brox::GuxHost {

// The resource whose notification the status line shows.
inline constexpr std::string_view kNotificationUri = "/gux-shutdown/v1/notification";

class Timeline {
public:
    // `flush`: every line is flushed at once (for --realtime).
    Timeline(std::FILE* out, bool json, bool verbose, bool statusLine, bool flush)
        : out_(out), json_(json), verbose_(verbose), statusLine_(statusLine), flush_(flush) {}
    // JSON Lines, each handed to `sink` as it is made (one object, without its newline).
    Timeline(std::function<void(std::string line)> sink, bool verbose)
        : out_(nullptr),
          json_(true),
          verbose_(verbose),
          statusLine_(false),
          flush_(false),
          sink_(std::move(sink)) {}

    // A record of the host (the host's observer).
    void Add(const Host::Activity& activity);

    // The simulator's own lines. `type` is the JSON type and the text kind column; `fields`
    // (a structure, may be empty) is added to the JSON object; `text` is the text line.
    void Note(double time, std::string_view type, const std::string& text,
              const BindingProperty& fields = BindingProperty::SharedEmpty());

    // Redraws the status line for the virtual time `now` (nothing without a status line).
    void Refresh(double now);
    // Clears the status line before the program ends.
    void Finish();

private:
    void Line(double time, std::string_view kind, const std::string& text);
    // Prints the event held back to be joined with its "OnJsonApiEvent" twin.
    void FlushEvent();
    void Json(const BindingProperty& object);
    void Track(const Host::FiredEvent& event);
    std::string StatusText(double now) const;
    void ClearStatus();

    std::FILE* out_;
    bool json_;
    bool verbose_;
    bool statusLine_;
    bool flush_;
    std::function<void(std::string line)> sink_;
    bool statusShown_ = false;
    double lastTime_ = 0;
    // Label -> rounded delay of its last scheduled call.
    std::map<std::string, double> lastDelay_;
    // A channel event held back (text only): its time, name and payload text.
    bool eventHeld_ = false;
    double heldTime_ = 0;
    std::string heldName_;
    std::string heldPayload_;
    // The label of the scheduled call running now ("" outside one).
    std::string runningLabel_;
    // The notification last published on its resource.
    bool haveNotification_ = false;
    std::string reason_;
    double countdown_ = 0;
    double publishedAt_ = 0;
};

// "Okay", "Warn", "Error", "Always", or the number.
[[nodiscard]] std::string LevelName(int32_t level);

}  // namespace Brox::GuxHost
