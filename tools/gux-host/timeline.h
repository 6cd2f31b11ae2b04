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
#include <vector>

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

    // Shows only lines of these kinds (and always the result); empty: every kind.
    void Only(std::vector<std::string> kinds) { only_ = std::move(kinds); }
    // Reads "log,request,call" into kinds; false with `error` set for an unknown kind.
    static bool ParseKinds(std::string_view text, std::vector<std::string>& kinds,
                           std::string& error);

    // A record of the host (the host's observer).
    void Add(const Host::Activity& activity);

    // The simulator's own lines. `type` is the JSON type and the text kind column; `fields`
    // (a structure, may be empty) is added to the JSON object; `text` is the text line.
    void Note(double time, std::string_view type, const std::string& text,
              const BindingProperty& fields = BindingProperty::SharedEmpty());
    // A note whose text line shows another kind than its JSON type (a failed expectation is
    // "FAILED" in the text, an "expect" record with "ok": false in JSON).
    void NoteAs(double time, std::string_view type, std::string_view textKind,
                const std::string& text, const BindingProperty& fields);

    // Redraws the status line for the virtual time `now` (nothing without a status line).
    void Refresh(double now);
    // Clears the status line before the program ends.
    void Finish();
    // Clears the status line and draws it no more (a run that was stopped).
    void EndStatusLine();

private:
    // What a record shows: its JSON type (also the text's kind column), text line and JSON
    // members, and whether it is shown at all.
    struct Entry {
        Entry(std::string kind, std::string line) : type(std::move(kind)), text(std::move(line)) {}
        std::string type;
        std::string text;
        BindingProperty fields;
        bool show = true;
    };
    Entry Describe(const Host::LogLine& log);
    Entry Describe(const Host::FiredEvent& fired);
    Entry Describe(const Host::Subscription& subscription);
    Entry Describe(const Host::Unsubscription& unsubscription);
    Entry Describe(const Host::HostRequestRecord& request);
    Entry Describe(const Host::ScheduledCall& scheduled);
    Entry Describe(const Host::CallRun& run);
    Entry Describe(const Host::YieldCall& yield);
    Entry Describe(const Host::WaitMark& wait);
    Entry Describe(const Host::Delivery& delivery);
    Entry Describe(const Host::EndpointCall& call);
    Entry Describe(const Host::ProtocolViolation& violation);

    void Line(double time, std::string_view kind, const std::string& text);
    // Prints the event held back to be joined with its "OnJsonApiEvent" twin.
    void FlushEvent();
    void Json(const BindingProperty& object);
    void Track(const Host::FiredEvent& event);
    std::string StatusText(double now) const;
    void ClearStatus();

    [[nodiscard]] bool Shown(std::string_view kind) const;

    std::FILE* out_;
    std::vector<std::string> only_;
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
