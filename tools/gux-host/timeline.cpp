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
    writer.Double(std::round(time * 1000.0) / 1000.0);
    for (const auto& [name, value] : fields.Members()) {
        const std::string_view key = name.View();
        writer.Key(key.data(), static_cast<rapidjson::SizeType>(key.size()));
        WriteJsonValue(writer, value);
    }
    writer.EndObject();
}

}  // namespace

void Timeline::ClearStatus() {
    if (statusShown_) {
        std::fputs("\r\x1b[K", out_);
        statusShown_ = false;
    }
}

void Timeline::FlushEvent() {
    if (!eventHeld_)
        return;
    eventHeld_ = false;
    Line(heldTime_, "event", heldName_ + " " + heldPayload_);
}

void Timeline::Line(double time, std::string_view kind, const std::string& text) {
    ClearStatus();
    std::fprintf(out_, "%9.3f  %-10.*s %s\n", time, static_cast<int>(kind.size()), kind.data(),
                 text.c_str());
    lastTime_ = time;
    if (statusLine_)
        Refresh(time);
    else if (flush_)
        std::fflush(out_);
}

void Timeline::Note(double time, std::string_view type, const std::string& text,
                    const BindingProperty& fields) {
    if (!json_) {
        FlushEvent();
        Line(time, type, text);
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
    countdown_ = countdown.Kind() == BindingPropertyKind::Float
                     ? countdown.GetFloat()
                     : static_cast<double>(
                           countdown.GetSigned(static_cast<int64_t>(countdown.GetUnsigned())));
    publishedAt_ = event.time;
}

std::string Timeline::StatusText(double now) const {
    std::string text = "[" + Seconds(now) + " s] ";
    if (!haveNotification_)
        return text + "no shutdown notification";
    const double left = std::max(0.0, std::ceil(countdown_ - (now - publishedAt_)));
    char countdown[64];
    std::snprintf(countdown, sizeof countdown, "%.0f s", left);
    return text + "shutdown notification: " + reason_ + ", shutdown in " + countdown;
}

void Timeline::Refresh(double now) {
    if (!statusLine_)
        return;
    if (eventHeld_) {
        FlushEvent();  // prints and comes back here
        return;
    }
    std::fputs("\r\x1b[K", out_);
    std::fputs(StatusText(now).c_str(), out_);
    statusShown_ = true;
    std::fflush(out_);
}

void Timeline::Finish() {
    FlushEvent();
    ClearStatus();
    if (out_ != nullptr)
        std::fflush(out_);
}

void Timeline::Add(const Host::Activity& activity) {
    using namespace Host;
    BindingProperty fields;
    std::string type;
    std::string text;
    double time = ActivityTime(activity);
    bool show = true;
    if (const auto* log = std::get_if<LogLine>(&activity)) {
        type = "log";
        fields.Member("level").SetString(LevelName(log->level));
        fields.Member("text").SetString(log->text);
        text = LevelName(log->level) + "  " + log->text;
    } else if (const auto* fired = std::get_if<FiredEvent>(&activity)) {
        Track(*fired);
        type = "event";
        fields.Member("name").SetString(fired->name);
        fields.Member("payload") = fired->payload;
        if (fired->flag != 0)
            fields.Member("flag").SetUnsigned(fired->flag);
        text = fired->name + " " +
               (fired->payloadReadable ? ToJsonText(fired->payload) : std::string("(unreadable)"));
    } else if (const auto* subscription = std::get_if<Subscription>(&activity)) {
        type = "subscribe";
        fields.Member("name").SetString(subscription->name);
        fields.Member("flag").SetUnsigned(subscription->flag);
        text = subscription->name + " (flag " + std::to_string(subscription->flag) + ")";
    } else if (const auto* unsubscription = std::get_if<Unsubscription>(&activity)) {
        type = "unsubscribe";
        fields.Member("name").SetString(unsubscription->name);
        text = unsubscription->name;
    } else if (const auto* request = std::get_if<HostRequestRecord>(&activity)) {
        type = "request";
        fields.Member("method").SetString(request->methodName);
        fields.Member("path").SetString(request->path);
        fields.Member("status").SetUnsigned(request->status);
        if (request->failed)
            fields.Member("error").SetString(request->error);
        if (request->arguments.Size() != 0)
            fields.Member("arguments") = request->arguments;
        if (request->streamed)
            fields.Member("streamed").SetBool(true);
        text = request->methodName + " " + request->path;
        if (request->arguments.Size() != 0)
            text += " " + ToJsonText(request->arguments);
        text += " -> " + std::to_string(request->status);
        if (request->failed)
            text += " " + request->error;
        if (request->streamed)
            text += " (streamed)";
    } else if (const auto* scheduled = std::get_if<ScheduledCall>(&activity)) {
        type = "schedule";
        // A call that schedules itself again with the same delay (a timer's next tick).
        auto last = lastDelay_.find(scheduled->label);
        const bool repeat = runningLabel_ == scheduled->label && last != lastDelay_.end() &&
                            last->second == scheduled->delay;
        show = verbose_ || !repeat;
        lastDelay_[scheduled->label] = scheduled->delay;
        fields.Member("label").SetString(scheduled->label);
        fields.Member("delay").SetFloat(scheduled->delay);
        if (verbose_)
            fields.Member("requestedDelay").SetFloat(scheduled->requestedDelay);
        fields.Member("due").SetFloat(scheduled->due);
        text = scheduled->label + " in " + Seconds(scheduled->delay) + " s";
    } else if (const auto* run = std::get_if<CallRun>(&activity)) {
        type = "run";
        show = verbose_;
        runningLabel_ = run->label;
        fields.Member("label").SetString(run->label);
        text = run->label;
    } else if (const auto* yield = std::get_if<YieldCall>(&activity)) {
        type = "yield";
        show = verbose_;
        text = "";
        (void)yield;
    } else if (const auto* wait = std::get_if<WaitMark>(&activity)) {
        type = wait->enter ? "enter-wait" : "leave-wait";
        show = verbose_;
        fields.Member("label").SetString(wait->label);
        text = wait->label;
    } else if (const auto* delivery = std::get_if<Delivery>(&activity)) {
        type = "deliver";
        runningLabel_.clear();
        fields.Member("name").SetString(delivery->name);
        fields.Member("payload") = delivery->payload;
        fields.Member("callbacks").SetSigned(delivery->callbacks);
        text = delivery->name + " " + ToJsonText(delivery->payload) + " (" +
               std::to_string(delivery->callbacks) +
               (delivery->callbacks == 1 ? " subscriber)" : " subscribers)");
    } else if (const auto* call = std::get_if<EndpointCall>(&activity)) {
        type = "call";
        runningLabel_.clear();
        fields.Member("method").SetString(call->method);
        fields.Member("path").SetString(call->path);
        fields.Member("endpoint").SetString(call->endpoint);
        fields.Member("status").SetUnsigned(call->status);
        fields.Member("failed").SetBool(call->failed);
        if (call->failed)
            fields.Member("error").SetString(call->error);
        else
            fields.Member("value") = call->value;
        text = call->method + " " + call->path + " -> " + std::to_string(call->status) + " " +
               (call->failed ? call->error : ToJsonText(call->value));
    } else if (const auto* violation = std::get_if<ProtocolViolation>(&activity)) {
        type = "violation";
        fields.Member("message").SetString(violation->message);
        text = violation->message;
    }
    if (!show)
        return;
    if (json_) {
        Note(time, type, text, fields);
        return;
    }
    if (const auto* fired = std::get_if<FiredEvent>(&activity); fired && fired->payloadReadable) {
        const std::string payload = ToJsonText(fired->payload);
        if (eventHeld_ && fired->name == "OnJsonApiEvent" && heldPayload_ == payload &&
            heldTime_ == time) {
            eventHeld_ = false;
            Line(time, type, heldName_ + " + " + fired->name + " " + payload);
            return;
        }
        FlushEvent();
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
    FlushEvent();
    Line(time, type, text);
}

}  // namespace Brox::GuxHost
