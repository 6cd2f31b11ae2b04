/*
 * Turns the host's records and the simulator's notes into text lines or JSON objects. Add picks a
 * Describe overload for the record; its entry then goes to Line for text, or through Note and
 * NoteAs to the file or the sink for JSON. Describe also updates the running label, the last
 * delays and the tracked notification, so records have to be added in the order they happened,
 * including those that end up hidden. Text output may hold back one event to join it with a
 * following one, which is why Finish or EndStatusLine has to come last.
 */
#include "tools/gux-host/timeline.h"

#include <cmath>

#include "tools/gux-host/json_output.h"

namespace Brox::GuxHost {

std::string LevelName(int32_t level) {
    switch (level) {
        case 0:
            return "Okay";
        case 1:
            return "Warn";
        case 2:
            return "Error";
        case 3:
            return "Always";
        default:
            return std::to_string(level);
    }
}

namespace {

std::string Seconds(double value) {
    // snprintf cuts off a number too long for the buffer instead of overrunning it. 1.5 gives
    // "1.500".
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

// A structure with "type" and "time" first among its members? Members are kept in name order;
// the JSON object is written by hand from the pieces so that "type" and "time" lead.
void WriteObject(JsonWriter& writer, std::string_view type, double time,
                 const BindingProperty& fields) {
    writer.StartObject();
    writer.Key("type");
    writer.String(type.data(), static_cast<rapidjson::SizeType>(type.size()));
    writer.Key("time");
    // Rounds to milliseconds, the precision of the text lines: 1.23456 becomes 1235 / 1000 =
    // 1.235.
    writer.Double(std::round(time * 1000.0) / 1000.0);
    // Nothing filters the names here, so `fields` must not hold "type" or "time" itself, or the
    // object would have that key twice.
    for (const auto& [name, value] : fields.Members()) {
        const std::string_view key = name.View();
        writer.Key(key.data(), static_cast<rapidjson::SizeType>(key.size()));
        WriteJsonValue(writer, value);
    }
    writer.EndObject();
}

}  // namespace

namespace {

// Every kind a line can have, for --only.
constexpr std::string_view kKinds[] = {
    "start",      "set",         "remove",   "log",       "event", "request",
    "subscribe",  "unsubscribe", "schedule", "run",       "yield", "enter-wait",
    "leave-wait", "deliver",     "call",     "violation", "note",  "expect",
    "error",      "memory",      "result",   "stop",      "fault"};

}  // namespace

// Names must match exactly, without spaces: "log, call" fails on " call". Empty text gives no
// kinds, which Shown takes as no filter. On an error, `kinds` still holds the names accepted
// before it.
bool Timeline::ParseKinds(std::string_view text, std::vector<std::string>& kinds,
                          std::string& error) {
    kinds.clear();
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        const std::string_view kind = text.substr(0, comma);
        bool known = false;
        for (std::string_view candidate : kKinds) {
            known = known || candidate == kind;
        }
        if (!known) {
            std::string all;
            for (std::string_view candidate : kKinds) {
                all += (all.empty() ? "" : ", ") + std::string(candidate);
            }
            error = "--only takes kinds of lines (" + all + "), not '" + std::string(kind) + "'";
            return false;
        }
        kinds.emplace_back(kind);
        // Once the rest is empty the loop ends, so a trailing comma as in "log," is accepted,
        // while "log,,call" fails on the empty name in the middle.
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    }
    return true;
}

bool Timeline::Shown(std::string_view kind) const {
    if (only_.empty() || kind == "result") {
        return true;
    }
    // A failed expectation is an "expect" line; an error of the run an "error" line.
    for (const std::string& wanted : only_) {
        if (wanted == kind || (kind == "FAILED" && (wanted == "expect" || wanted == "error"))) {
            return true;
        }
    }
    return false;
}

void Timeline::ClearStatus() {
    // The flag keeps escape codes out of output that has no status line, and keeps this from
    // writing to the null FILE of a timeline with a sink.
    if (statusShown_) {
        std::fputs("\r\x1b[K", out_);
        statusShown_ = false;
    }
}

void Timeline::FlushEvent() {
    if (!eventHeld_)
        return;
    // Cleared before printing, because Line may call Refresh, which flushes a held event and would
    // otherwise recurse into this method without end.
    eventHeld_ = false;
    Line(heldTime_, "event", heldName_ + " " + heldPayload_);
}

void Timeline::Line(double time, std::string_view kind, const std::string& text) {
    if (!Shown(kind)) {
        return;
    }
    // The status text ends without a newline, so it has to be erased first or the new line would
    // be appended to it.
    ClearStatus();
    // The kind is a string_view without a guaranteed terminator; the precision bounds the read,
    // and the width pads the column to 10 characters.
    std::fprintf(out_, "%9.3f  %-10.*s %s\n", time, static_cast<int>(kind.size()), kind.data(),
                 text.c_str());
    lastTime_ = time;
    // Refresh flushes by itself, so the status line case needs no look at `flush_`.
    if (statusLine_)
        Refresh(time);
    else if (flush_)
        std::fflush(out_);
}

void Timeline::Note(double time, std::string_view type, const std::string& text,
                    const BindingProperty& fields) {
    NoteAs(time, type, type, text, fields);
}

void Timeline::NoteAs(double time, std::string_view type, std::string_view textKind,
                      const std::string& text, const BindingProperty& fields) {
    if (!json_) {
        // An event held back happened before this note and has to be printed first to keep the
        // lines in order.
        FlushEvent();
        Line(time, textKind, text);
        return;
    }
    // JSON is filtered by `type` and text by `textKind`. A failed expectation is therefore tested
    // as "expect" here, but as "FAILED" in Line.
    if (!Shown(type)) {
        return;
    }
    rapidjson::StringBuffer buffer;
    JsonWriter writer(buffer);
    WriteObject(writer, type, time, fields);
    if (sink_) {
        sink_(std::string(buffer.GetString(), buffer.GetSize()));
        return;
    }
    std::fprintf(out_, "%s\n", buffer.GetString());
    if (flush_)
        std::fflush(out_);
}

// Follows the notification for the status line. Looking at "OnJsonApiEvent" alone counts a change
// once, although it may also be fired on its own channel.
void Timeline::Track(const Host::FiredEvent& event) {
    if (event.name != "OnJsonApiEvent")
        return;
    const BindingProperty& payload = event.payload;
    if (payload.FindMember("uri").GetStringView() != kNotificationUri)
        return;
    if (payload.FindMember("eventType").GetStringView() == "Delete") {
        haveNotification_ = false;
        return;
    }
    const BindingProperty& data = payload.FindMember("data");
    haveNotification_ = true;
    reason_ = data.FindMember("reason").GetStringView();
    const BindingProperty& countdown = data.FindMember("countdown");
    // The number may be stored as a float or an integer; a value that is not a float goes through
    // the integer getters and is widened to double.
    countdown_ = countdown.Kind() == BindingPropertyKind::Float
                     ? countdown.GetFloat()
                     : static_cast<double>(
                           countdown.GetSigned(static_cast<int64_t>(countdown.GetUnsigned())));
    // The countdown is relative to this moment, so publishing the notification again restarts the
    // calculation from the new value.
    publishedAt_ = event.time;
}

std::string Timeline::StatusText(double now) const {
    std::string text = "[" + Seconds(now) + " s] ";
    if (!haveNotification_)
        return text + "no shutdown notification";
    // Rounds up and stops at zero. A countdown of 60 published at 30.0 leaves 44.5 at 45.5, shown
    // as 45 s; at 100.0 it would be -10 and is shown as 0 s.
    const double left = std::max(0.0, std::ceil(countdown_ - (now - publishedAt_)));
    char countdown[64];
    std::snprintf(countdown, sizeof countdown, "%.0f s", left);
    return text + "shutdown notification: " + reason_ + ", shutdown in " + countdown;
}

void Timeline::Refresh(double now) {
    if (!statusLine_)
        return;
    // Once the event is let go here, a matching "OnJsonApiEvent" that arrives later gets a line of
    // its own.
    if (eventHeld_) {
        FlushEvent();  // prints and comes back here
        return;
    }
    std::fputs("\r\x1b[K", out_);
    std::fputs(StatusText(now).c_str(), out_);
    statusShown_ = true;
    std::fflush(out_);
}

void Timeline::EndStatusLine() {
    // The order matters: printing the held event may draw the status line again, so clearing comes
    // after it, and switching the status line off comes last.
    FlushEvent();
    ClearStatus();
    statusLine_ = false;
    std::fflush(out_);
}

void Timeline::Finish() {
    // Without this, an event still waiting for its twin at the end of the run would be lost.
    FlushEvent();
    ClearStatus();
    // With a sink there is no FILE, and fflush on a null pointer would flush every open output
    // stream of the process.
    if (out_ != nullptr)
        std::fflush(out_);
}

Timeline::Entry Timeline::Describe(const Host::LogLine& log) {
    Entry entry{"log", LevelName(log.level) + "  " + log.text};
    entry.fields.Member("level").SetString(LevelName(log.level));
    entry.fields.Member("text").SetString(log.text);
    return entry;
}

Timeline::Entry Timeline::Describe(const Host::FiredEvent& fired) {
    // Tracking happens here, before the kind filter, so the status line stays current even when
    // event lines are not shown.
    Track(fired);
    Entry entry{"event", fired.name + " " +
                             (fired.payloadReadable ? ToJsonText(fired.payload)
                                                    : std::string("(unreadable)"))};
    entry.fields.Member("name").SetString(fired.name);
    entry.fields.Member("payload") = fired.payload;
    if (fired.flag != 0) {
        entry.fields.Member("flag").SetUnsigned(fired.flag);
    }
    return entry;
}

Timeline::Entry Timeline::Describe(const Host::Subscription& subscription) {
    Entry entry{"subscribe",
                subscription.name + " (flag " + std::to_string(subscription.flag) + ")"};
    entry.fields.Member("name").SetString(subscription.name);
    entry.fields.Member("flag").SetUnsigned(subscription.flag);
    return entry;
}

Timeline::Entry Timeline::Describe(const Host::Unsubscription& unsubscription) {
    Entry entry{"unsubscribe", unsubscription.name};
    entry.fields.Member("name").SetString(unsubscription.name);
    return entry;
}

// The text is built in reading order: method and path, arguments if there are any, the status
// after the arrow, then the error and the streamed mark.
Timeline::Entry Timeline::Describe(const Host::HostRequestRecord& request) {
    Entry entry{"request", request.methodName + " " + request.path};
    entry.fields.Member("method").SetString(request.methodName);
    entry.fields.Member("path").SetString(request.path);
    entry.fields.Member("status").SetUnsigned(request.status);
    if (request.failed) {
        entry.fields.Member("error").SetString(request.error);
    }
    if (request.arguments.Size() != 0) {
        entry.fields.Member("arguments") = request.arguments;
        entry.text += " " + ToJsonText(request.arguments);
    }
    if (request.streamed) {
        entry.fields.Member("streamed").SetBool(true);
    }
    entry.text += " -> " + std::to_string(request.status);
    if (request.failed) {
        entry.text += " " + request.error;
    }
    if (request.streamed) {
        entry.text += " (streamed)";
    }
    return entry;
}

Timeline::Entry Timeline::Describe(const Host::ScheduledCall& scheduled) {
    Entry entry{"schedule", scheduled.label + " in " + Seconds(scheduled.delay) + " s"};
    // A call that schedules itself again with the same delay (a timer's next tick).
    auto last = lastDelay_.find(scheduled.label);
    // Hidden when three things hold: the running call has this label, the label was scheduled
    // before, and the delay is equal. A "tick" that runs and schedules itself again after 1 s is
    // hidden if its last delay was 1 s, but shown if it was 2 s.
    const bool repeat = runningLabel_ == scheduled.label && last != lastDelay_.end() &&
                        last->second == scheduled.delay;
    entry.show = verbose_ || !repeat;
    // Stored after the comparison, and also for hidden calls, so the next one is measured against
    // the latest delay.
    lastDelay_[scheduled.label] = scheduled.delay;
    entry.fields.Member("label").SetString(scheduled.label);
    entry.fields.Member("delay").SetFloat(scheduled.delay);
    if (verbose_) {
        entry.fields.Member("requestedDelay").SetFloat(scheduled.requestedDelay);
    }
    entry.fields.Member("due").SetFloat(scheduled.due);
    return entry;
}

Timeline::Entry Timeline::Describe(const Host::CallRun& run) {
    Entry entry{"run", run.label};
    entry.show = verbose_;
    // Set even though the entry is usually hidden, because the repeat test for scheduled calls
    // depends on it. It stays until another call runs, or a delivery or endpoint call clears it.
    runningLabel_ = run.label;
    entry.fields.Member("label").SetString(run.label);
    return entry;
}

Timeline::Entry Timeline::Describe(const Host::YieldCall& /*yield*/) {
    Entry entry{"yield", ""};
    entry.show = verbose_;
    return entry;
}

Timeline::Entry Timeline::Describe(const Host::WaitMark& wait) {
    Entry entry{wait.enter ? "enter-wait" : "leave-wait", wait.label};
    entry.show = verbose_;
    entry.fields.Member("label").SetString(wait.label);
    return entry;
}

Timeline::Entry Timeline::Describe(const Host::Delivery& delivery) {
    Entry entry{"deliver", delivery.name + " " + ToJsonText(delivery.payload) + " (" +
                               std::to_string(delivery.callbacks) +
                               (delivery.callbacks == 1 ? " subscriber)" : " subscribers)")};
    // What follows runs on behalf of this delivery, so a call scheduled now must not be taken for
    // a timer's next tick.
    runningLabel_.clear();
    entry.fields.Member("name").SetString(delivery.name);
    entry.fields.Member("payload") = delivery.payload;
    entry.fields.Member("callbacks").SetSigned(delivery.callbacks);
    return entry;
}

Timeline::Entry Timeline::Describe(const Host::EndpointCall& call) {
    Entry entry{"call", call.method + " " + call.path + " -> " + std::to_string(call.status) + " " +
                            (call.failed ? call.error : ToJsonText(call.value))};
    // An endpoint call also ends the reach of the last scheduled call, as a delivery does.
    runningLabel_.clear();
    entry.fields.Member("method").SetString(call.method);
    entry.fields.Member("path").SetString(call.path);
    entry.fields.Member("endpoint").SetString(call.endpoint);
    entry.fields.Member("status").SetUnsigned(call.status);
    entry.fields.Member("failed").SetBool(call.failed);
    if (call.failed) {
        entry.fields.Member("error").SetString(call.error);
    } else {
        entry.fields.Member("value") = call.value;
    }
    return entry;
}

Timeline::Entry Timeline::Describe(const Host::ProtocolViolation& violation) {
    Entry entry{"violation", violation.message};
    entry.fields.Member("message").SetString(violation.message);
    return entry;
}

void Timeline::Add(const Host::Activity& activity) {
    using namespace Host;
    Entry entry = std::visit([this](const auto& record) { return Describe(record); }, activity);
    const double time = ActivityTime(activity);
    const std::string& type = entry.type;
    const std::string& text = entry.text;
    const BindingProperty& fields = entry.fields;
    const bool show = entry.show;
    // Returns before the held event is touched, so a hidden yield or wait mark between two
    // matching events does not keep them from being joined.
    if (!show)
        return;
    // JSON leaves before the joining below, so two matching events remain two objects.
    if (json_) {
        Note(time, type, text, fields);
        return;
    }
    if (const auto* fired = std::get_if<FiredEvent>(&activity); fired && fired->payloadReadable) {
        const std::string payload = ToJsonText(fired->payload);
        // Joins when this is the "OnJsonApiEvent" form of the held event, with the same time and
        // the same payload text. The line then names both events, with " + " between them, and
        // shows the payload once.
        if (eventHeld_ && fired->name == "OnJsonApiEvent" && heldPayload_ == payload &&
            heldTime_ == time) {
            // Cleared before Line, whose Refresh would otherwise print the held event a second
            // time by itself.
            eventHeld_ = false;
            Line(time, type, heldName_ + " + " + fired->name + " " + payload);
            return;
        }
        FlushEvent();
        // An event on any other channel waits for the next shown record, which either joins it or
        // pushes it out.
        if (fired->name != "OnJsonApiEvent") {
            eventHeld_ = true;
            heldTime_ = time;
            heldName_ = fired->name;
            heldPayload_ = payload;
            return;
        }
        Line(time, type, text);
        return;
    }
    // Records other than readable events end the wait, so the held event is printed ahead of them.
    FlushEvent();
    Line(time, type, text);
}

}  // namespace Brox::GuxHost
