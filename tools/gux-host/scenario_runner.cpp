/*
 * Plays a scenario against a simulated host: time is moved to each step, a step either does
 * something to the host or checks what was recorded, and the outcome goes to the timeline. Actions
 * change the host, which gathers activity records; expectations read those records through one
 * cursor per kind of record, so a record that met one expectation cannot meet the next. The result
 * of the latest plugin call is kept apart from the records and is checked directly. A failed step
 * is noted and stored, and the remaining steps still run, so one run can report several failures.
 */
#include "tools/gux-host/scenario_runner.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "remoting/http_method.h"
#include "tools/gux-host/json_output.h"

namespace Brox::GuxHost {

namespace {

// How often the status line is redrawn while the runner sleeps.
constexpr double kRefreshSeconds = 0.1;
// At most this many records are shown as what came instead of an expectation.
constexpr std::size_t kInsteadShown = 8;

// The comparison is exact, so "get" gives Other, just as an unlisted name does. Callers take Other
// to mean "not in this table": a set step fails on it, while a call step passes the name on as
// text.
HttpMethod MethodFromName(std::string_view name) {
    static constexpr std::pair<std::string_view, HttpMethod> kMethods[] = {
        {"DELETE", HttpMethod::Delete},   {"GET", HttpMethod::Get},     {"HEAD", HttpMethod::Head},
        {"OPTIONS", HttpMethod::Options}, {"PATCH", HttpMethod::Patch}, {"POST", HttpMethod::Post},
        {"PUT", HttpMethod::Put}};
    for (const auto& [text, method] : kMethods) {
        if (text == name)
            return method;
    }
    return HttpMethod::Other;
}

// Cuts at the first space only, so later spaces stay in the path: "GET /a b" gives "GET" and "/a
// b". The text has to be of the form "METHOD PATH".
void SplitCall(std::string_view text, std::string& method, std::string& path) {
    const std::size_t space = text.find(' ');
    method = std::string(text.substr(0, space));
    path = std::string(text.substr(space + 1));
}

// Strings are returned bare, because as JSON they would gain quotes and escapes that do not belong
// in a query or header value. Other kinds use their JSON form, so the number 5 becomes "5".
std::string ScalarText(const BindingProperty& value) {
    if (value.Kind() == BindingPropertyKind::String)
        return std::string(value.GetStringView());
    return ToJsonText(value);
}

// Names map to 0 to 2, and a name outside the three gives 3. A number loses its fraction, and a
// missing level gives 0, so callers must check that the field exists before they use the result.
int32_t LevelNumber(const BindingProperty& level) {
    if (level.Kind() == BindingPropertyKind::String) {
        const std::string_view name = level.GetStringView();
        return name == "Okay" ? 0 : name == "Warn" ? 1 : name == "Error" ? 2 : 3;
    }
    double number = 0;
    ScenarioNumber(level, number);
    return static_cast<int32_t>(number);
}

std::string Quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

}  // namespace

// Tests whether `actual` contains what `expected` asks for, which is looser than equality.
// Structures may have extra members at any depth, but collections must agree in size and order:
// {a: 1, b: 2} holds {a: 1}, while [1, 2] does not hold [1].
bool Holds(const BindingProperty& actual, const BindingProperty& expected) {
    double a = 0, e = 0;
    // Numbers are handled before the kinds are compared, because a signed 3, an unsigned 3 and a
    // float 3.0 differ in kind but have to match. An enum also matches a plain number, by its
    // numeric value.
    if (ScenarioNumber(expected, e)) {
        if (ScenarioNumber(actual, a))
            return a == e;
        if (actual.Kind() == BindingPropertyKind::Enum)
            return actual.GetEnum().number == e;
        return false;
    }
    if (actual.Kind() != expected.Kind())
        return false;
    switch (expected.Kind()) {
        case BindingPropertyKind::Empty:
            return true;
        case BindingPropertyKind::Bool:
            return actual.GetBool() == expected.GetBool();
        case BindingPropertyKind::String:
            return actual.GetStringView() == expected.GetStringView();
        case BindingPropertyKind::Blob:
            return actual.GetBlob() == expected.GetBlob();
        // Only the number decides; nothing else in the two enums is compared.
        case BindingPropertyKind::Enum:
            return actual.GetEnum().number == expected.GetEnum().number;
        case BindingPropertyKind::Collection:
            if (actual.Size() != expected.Size())
                return false;
            // Elements go through Holds again, so a structure inside a list may still have members
            // that the expectation leaves out.
            for (std::size_t i = 0; i < expected.Size(); ++i) {
                if (!Holds(actual.ElementAt(i), expected.ElementAt(i)))
                    return false;
            }
            return true;
        case BindingPropertyKind::Structure:
            for (const auto& [name, value] : expected.Members()) {
                // HasMember is needed because a missing member reads as the empty value, which
                // would otherwise satisfy an expected empty value. An expected structure without
                // members is held by any structure.
                if (!actual.HasMember(name.View()) || !Holds(actual.FindMember(name.View()), value))
                    return false;
            }
            return true;
        // Kinds not listed above never match, even when both sides are of the same kind.
        default:
            return false;
    }
}

// Run does not call this, so the caller has to do it as part of preparing the host.
void SetInitialResources(const Scenario& scenario, Host::SimulatedHost& host) {
    for (const auto& [path, value] : scenario.resources)
        host.SetResource(path, value);
}

// Brings the host to virtual time `target`, running what falls due on the way. Time never goes
// back: for a target at or before the present, the clock is not advanced, but work already due
// still runs.
void ScenarioRunner::AdvanceTo(double target) {
    if (!realtime_) {
        if (target > host_.Now())
            host_.Advance(target - host_.Now());
        else
            host_.RunDue();
        return;
    }
    for (;;) {
        double due = 0;
        // Asked again on every turn, because running one piece of work can change what is due
        // next. Work due exactly at `target` still counts as pending and runs before the function
        // returns.
        const bool pending = host_.NextDue(due) && due <= target;
        const double stop = pending ? due : target;
        // Sleep in slices; the status line shows the virtual time advancing with the wall.
        double left = stop - host_.Now();
        // The host's clock stands still during the sleep, so the displayed time is worked out from
        // `start`. From 2.0 to 2.25 the slices are 0.1, 0.1 and 0.05, and Refresh gets about 2.1,
        // 2.2 and 2.25.
        const double start = host_.Now();
        while (left > 0) {
            const double slice = std::min(left, kRefreshSeconds);
            std::this_thread::sleep_for(std::chrono::duration<double>(slice));
            left -= slice;
            timeline_.Refresh(start + (stop - start - left));
        }
        // Nothing is left up to `target`, so only the clock remains to be moved. The check avoids
        // advancing by zero or a negative amount.
        if (!pending) {
            if (target > host_.Now())
                host_.Advance(target - host_.Now());
            return;
        }
        host_.RunNext();
    }
}

// Returns true when no failure is stored. `failures_` is not cleared here, so failures stored
// before this run count as well.
bool ScenarioRunner::Run(const Scenario& scenario) {
    // `at` is an absolute virtual time and wins over `after`, which counts from the present. A
    // step with neither happens at the current time, without running due work first.
    for (const ScenarioStep& step : scenario.steps) {
        if (step.at)
            AdvanceTo(*step.at);
        else if (step.after)
            AdvanceTo(host_.Now() + *step.after);
        // Written after the clock has moved and before the step acts, so the note carries the
        // step's own time and stands ahead of the entries the step causes.
        const BindingProperty& note = step.fields.FindMember("note");
        if (note.Kind() == BindingPropertyKind::String) {
            BindingProperty fields;
            fields.Member("text").SetString(note.GetStringView());
            fields.Member("line").SetSigned(step.line);
            timeline_.Note(host_.Now(), "note", std::string(note.GetStringView()), fields);
        }
        if (step.kind == "expect") {
            Expect(scenario, step);
        } else {
            Act(scenario, step);
            // Work that the action made due at this same instant runs now, so a following expect
            // step without a delay can already see its effects.
            host_.RunDue();
        }
    }
    return failures_.empty();
}

// Carries out one step that is not an expectation. The field named after the step's kind holds its
// subject, such as the path of a set or "METHOD PATH" of a call. Field types are not checked again
// here, so the scenario must have passed the loader's checks.
void ScenarioRunner::Act(const Scenario& scenario, const ScenarioStep& step) {
    const BindingProperty& f = step.fields;
    const std::string subject(f.FindMember(step.kind).GetStringView());
    if (step.kind == "set") {
        BindingProperty fields;
        fields.Member("path").SetString(subject);
        std::string text = subject;
        // The first of `value`, `error` and `stream` that is present decides the resource, and the
        // others are then ignored. `text` and `fields` grow alongside as the readable and the
        // structured form of the same timeline entry.
        if (f.HasMember("value")) {
            host_.SetResource(subject, f.FindMember("value"));
            fields.Member("value") = f.FindMember("value");
            text += " = " + ToJsonText(f.FindMember("value"));
        } else if (f.HasMember("error")) {
            const BindingProperty& error = f.FindMember("error");
            // Stays 500 when the error gives no numeric status, since ScenarioNumber leaves its
            // output alone when it fails.
            double status = 500;
            ScenarioNumber(error.FindMember("status"), status);
            host_.SetResourceError(subject, static_cast<uint32_t>(status),
                                   std::string(error.FindMember("text").GetStringView()));
            fields.Member("error") = error;
            text += " answers " + std::to_string(static_cast<uint32_t>(status)) + " " +
                    std::string(error.FindMember("text").GetStringView());
        } else if (f.HasMember("stream")) {
            const BindingProperty& stream = f.FindMember("stream");
            std::vector<std::string> chunks;
            for (const BindingProperty& chunk : stream.FindMember("chunks").Elements())
                chunks.emplace_back(chunk.GetStringView());
            Host::StreamOptions options;
            // Shared by both options, which is fine because each reads it only after
            // ScenarioNumber has returned true. An option that is not given keeps the default from
            // StreamOptions.
            double number = 0;
            if (ScenarioNumber(stream.FindMember("fail-at-read"), number))
                options.failAtRead = static_cast<int>(number);
            if (ScenarioNumber(stream.FindMember("length"), number))
                options.announcedLength = static_cast<uint64_t>(number);
            // The count has to be taken before the next line, which moves `chunks` away.
            text += " streams " + std::to_string(chunks.size()) + " chunks";
            host_.SetResourceStream(subject, std::move(chunks), options);
            fields.Member("stream") = stream;
        }
        // Independent of the choice above, so answers can accompany a value or stand alone. With
        // value 5 and a GET answer of 404 on "/a", the entry reads "/a = 5; GET answers 404".
        for (const auto& [method, answer] : f.FindMember("answers").Members()) {
            double status = 200;
            ScenarioNumber(answer.FindMember("status"), status);
            const std::string error(answer.FindMember("error").GetStringView());
            const HttpMethod code = MethodFromName(method.View());
            // An unknown method fails the step but skips only this entry; the other methods still
            // get their answers.
            if (code == HttpMethod::Other) {
                Fail(scenario, step, "unknown method '" + std::string(method.View()) + "'", {});
                continue;
            }
            host_.SetMethodAnswer(subject, code, static_cast<uint32_t>(status), error);
            text += "; " + std::string(method.View()) + " answers " +
                    std::to_string(static_cast<uint32_t>(status)) +
                    (error.empty() ? "" : " " + error);
        }
        if (f.HasMember("answers"))
            fields.Member("answers") = f.FindMember("answers");
        timeline_.Note(host_.Now(), "set", text, fields);
    } else if (step.kind == "remove") {
        host_.RemoveResource(subject);
        BindingProperty fields;
        fields.Member("path").SetString(subject);
        timeline_.Note(host_.Now(), "remove", subject, fields);
    } else if (step.kind == "resource-event") {
        const BindingProperty& type = f.FindMember("type");
        // A missing type means 1, the same as "Update". "Create" is 0, any name other than these
        // two is 2, and a numeric type is passed on with its fraction cut off.
        int eventType = 1;
        if (type.Kind() == BindingPropertyKind::String) {
            const std::string_view name = type.GetStringView();
            eventType = name == "Create" ? 0 : name == "Update" ? 1 : 2;
        } else {
            double number = 1;
            if (ScenarioNumber(type, number))
                eventType = static_cast<int>(number);
        }
        host_.DeliverResourceEvent(subject, eventType, f.FindMember("data"));
    } else if (step.kind == "lcds") {
        host_.DeliverLcds(subject, f.FindMember("body"), f.FindMember("client-id").GetStringView(),
                          f.FindMember("subtopic").GetStringView());
    } else if (step.kind == "service-proxy") {
        host_.DeliverServiceProxy(
            subject, f.FindMember("uuid").GetStringView(), f.FindMember("service").GetStringView(),
            f.FindMember("method").GetStringView(), f.FindMember("payload").GetStringView(),
            f.FindMember("status").GetStringView(), f.FindMember("error").GetStringView());
    } else if (step.kind == "event") {
        host_.Deliver(subject, f.FindMember("payload"));
    } else if (step.kind == "advance") {
        // This field is a number, so it is read again here instead of through `subject`. Without a
        // number the clock stays put and AdvanceTo only deals with work already due.
        double seconds = 0;
        ScenarioNumber(f.FindMember("advance"), seconds);
        AdvanceTo(host_.Now() + seconds);
    } else if (step.kind == "call") {
        Host::EndpointRequest request;
        std::string method;
        SplitCall(subject, method, request.path);
        request.method = MethodFromName(method);
        // The name is filled in only for methods outside the table; for the others the enum value
        // says it all.
        if (request.method == HttpMethod::Other)
            request.methodName = method;
        // Query and header values are turned into text, as they would be in an HTTP request, while
        // arguments keep their original kind.
        for (const auto& [name, value] : f.FindMember("query").Members())
            request.query.emplace_back(std::string(name.View()), ScalarText(value));
        for (const auto& [name, value] : f.FindMember("headers").Members())
            request.headers.emplace_back(std::string(name.View()), ScalarText(value));
        for (const auto& [name, value] : f.FindMember("arguments").Members())
            request.arguments.emplace_back(std::string(name.View()), value);
        if (f.HasMember("body"))
            request.body = std::string(f.FindMember("body").GetStringView());
        request.contentType = f.FindMember("content-type").GetStringView();
        request.functionName = f.FindMember("function").GetStringView();
        request.callerContext = host_.HostContext();
        const HostApiInterface* api = plugin_.Api();
        // Returns before `lastCall_` and `haveCall_` are touched, so both keep describing the call
        // made before this one, if there was one.
        if (api == nullptr) {
            Fail(scenario, step, "the plugin has no API description to call", {});
            return;
        }
        lastCall_ = host_.Call(*api, request);
        haveCall_ = true;
    }
}

// Records a failure and returns; stopping is left to the caller. The same message goes to the
// timeline and to `failures_`, differing only in how the "came instead" part is joined on.
void ScenarioRunner::Fail(const Scenario& scenario, const ScenarioStep& step,
                          const std::string& what, const std::vector<std::string>& instead) {
    std::string message = scenario.Where(step.path) + ": step " + std::to_string(step.number) +
                          " (" + step.kind + "): " + what;
    std::string came;
    // The readable text is cut after kInsteadShown lines: ten records give eight lines and "...
    // and 2 more". With an empty list, the remark that nothing came is added only for expectations
    // on records, as it would make no sense for an action or a call check.
    if (!instead.empty()) {
        came = "came instead:";
        for (std::size_t i = 0; i < instead.size() && i < kInsteadShown; ++i)
            came += "\n      " + instead[i];
        if (instead.size() > kInsteadShown)
            came += "\n      ... and " + std::to_string(instead.size() - kInsteadShown) + " more";
    } else if (step.kind == "expect" && !step.fields.FindMember("expect").HasMember("call")) {
        came = "nothing of that kind came";
    }
    BindingProperty fields;
    fields.Member("ok").SetBool(false);
    fields.Member("file").SetString(scenario.file);
    fields.Member("line").SetSigned(step.line);
    fields.Member("step").SetUnsigned(step.number);
    fields.Member("message").SetString(what);
    // The structured entry gets the full list, without the limit applied to the text.
    if (!instead.empty()) {
        BindingProperty& list = fields.Member("instead").MakeCollection();
        for (const std::string& line : instead)
            list.AppendElement().SetString(line);
    }
    timeline_.Note(host_.Now(), "FAILED", message + (came.empty() ? "" : "\n      " + came),
                   fields);
    failures_.push_back(message + (came.empty() ? "" : "; " + came));
}

// Checks one expectation against the host's records or the last call. Order matters within a kind
// but not between kinds: with log lines A then B, expecting B moves the log cursor past both, so a
// later expectation of A fails, while the event and request cursors are unaffected.
void ScenarioRunner::Expect(const Scenario& scenario, const ScenarioStep& step) {
    ++expectations_;
    const BindingProperty& e = step.fields.FindMember("expect");
    const bool absent = e.FindMember("absent").GetBool();
    const std::vector<Host::Activity>& records = host_.Activities();
    std::string what;
    std::vector<std::string> instead;
    // Points at the cursor member of the kind being scanned. It stays null in the call branch,
    // which returns before it would be used.
    std::size_t* cursor = nullptr;
    std::vector<std::size_t> matches;

    // Walks the records from the kind's cursor. `describe` returns null for records of another
    // kind, which are skipped, so `matchesRecord` can use std::get without a kind check. The walk
    // stops at the first match, except for `absent`, where it goes on to the end to collect every
    // offending record.
    const auto scan = [&](auto matchesRecord, auto describe, std::size_t& from) {
        cursor = &from;
        for (std::size_t i = from; i < records.size(); ++i) {
            if (const auto* described = describe(records[i])) {
                if (matchesRecord(records[i])) {
                    matches.push_back(i);
                    if (!absent)
                        break;
                } else {
                    instead.push_back(*described);
                }
            }
        }
    };
    // Buffer for the descriptions, declared outside the lambdas because they return a pointer to
    // it. Each description overwrites the last, so scan copies the text before moving on.
    std::string shown;
    if (e.HasMember("log")) {
        const std::string_view text = e.FindMember("log").GetStringView();
        const bool level = e.HasMember("level");
        // Computed even when no level is given, but then `level` is false and the value is not
        // used.
        const int32_t wanted = LevelNumber(e.FindMember("level"));
        what = std::string(absent ? "no " : "") + "log line " + Quoted(text) +
               (level ? " at level " + LevelName(wanted) : "");
        scan(
            [&](const Host::Activity& a) {
                const auto& line = std::get<Host::LogLine>(a);
                return line.text == text && (!level || line.level == wanted);
            },
            [&](const Host::Activity& a) -> const std::string* {
                const auto* line = std::get_if<Host::LogLine>(&a);
                if (!line)
                    return nullptr;
                shown = LevelName(line->level) + "  " + line->text;
                return &shown;
            },
            logCursor_);
    } else if (e.HasMember("event")) {
        const std::string_view name = e.FindMember("event").GetStringView();
        const BindingProperty& payload = e.FindMember("payload");
        const bool withPayload = e.HasMember("payload");
        what = std::string(absent ? "no " : "") + "event " + std::string(name) +
               (withPayload ? " holding " + ToJsonText(payload) : "");
        scan(
            [&](const Host::Activity& a) {
                const auto& fired = std::get<Host::FiredEvent>(a);
                // The payload is compared with Holds, so an expectation may name just the members
                // it cares about.
                return fired.name == name && (!withPayload || Holds(fired.payload, payload));
            },
            [&](const Host::Activity& a) -> const std::string* {
                const auto* fired = std::get_if<Host::FiredEvent>(&a);
                if (!fired)
                    return nullptr;
                shown = fired->name + " " + ToJsonText(fired->payload);
                return &shown;
            },
            eventCursor_);
    } else if (e.HasMember("request")) {
        std::string method, path;
        SplitCall(e.FindMember("request").GetStringView(), method, path);
        double status = 0;
        const bool withStatus = ScenarioNumber(e.FindMember("status"), status);
        const bool withFailed = e.HasMember("failed");
        const bool failed = e.FindMember("failed").GetBool();
        const bool withError = e.HasMember("error");
        const std::string_view error = e.FindMember("error").GetStringView();
        what = std::string(absent ? "no " : "") + "request " + method + " " + path +
               (withStatus ? " answered " + std::to_string(static_cast<uint32_t>(status)) : "");
        scan(
            [&](const Host::Activity& a) {
                const auto& request = std::get<Host::HostRequestRecord>(a);
                // Method and path must be equal; status, failed and error narrow the match only
                // when the step gives them.
                return request.methodName == method && request.path == path &&
                       (!withStatus || request.status == status) &&
                       (!withFailed || request.failed == failed) &&
                       (!withError || request.error == error);
            },
            [&](const Host::Activity& a) -> const std::string* {
                const auto* request = std::get_if<Host::HostRequestRecord>(&a);
                if (!request)
                    return nullptr;
                shown = request->methodName + " " + request->path + " -> " +
                        std::to_string(request->status) +
                        (request->failed ? " " + request->error : "");
                return &shown;
            },
            requestCursor_);
    } else {
        // A call check has no cursor and consumes nothing, so several expect steps may examine the
        // same result.
        const BindingProperty& call = e.FindMember("call");
        what = "the last call";
        // All mismatches are gathered before failing, so a single message can read "status 404,
        // not 200; it failed: ...".
        std::vector<std::string> wrong;
        if (!haveCall_) {
            wrong.push_back("no call was made");
        } else {
            double status = 0;
            if (ScenarioNumber(call.FindMember("status"), status) && lastCall_.status != status)
                wrong.push_back("status " + std::to_string(lastCall_.status) + ", not " +
                                std::to_string(static_cast<uint32_t>(status)));
            if (call.HasMember("failed") && lastCall_.failed != call.FindMember("failed").GetBool())
                wrong.push_back(lastCall_.failed ? "it failed: " + lastCall_.error
                                                 : "it did not fail");
            if (call.HasMember("error") &&
                lastCall_.error != call.FindMember("error").GetStringView())
                wrong.push_back("error " + Quoted(lastCall_.error) + ", not " +
                                Quoted(call.FindMember("error").GetStringView()));
            if (call.HasMember("value") && !Holds(lastCall_.value, call.FindMember("value")))
                wrong.push_back("value " + ToJsonText(lastCall_.value) + ", not holding " +
                                ToJsonText(call.FindMember("value")));
            if (call.HasMember("body") && lastCall_.body != call.FindMember("body").GetStringView())
                wrong.push_back("body " + Quoted(lastCall_.body));
        }
        BindingProperty fields;
        fields.Member("ok").SetBool(wrong.empty());
        fields.Member("line").SetSigned(step.line);
        fields.Member("expected").SetString("call " + ToJsonText(call));
        if (!wrong.empty()) {
            std::string why;
            for (const std::string& part : wrong)
                why += (why.empty() ? "" : "; ") + part;
            Fail(scenario, step, "the last call: " + why, {});
        } else {
            timeline_.Note(host_.Now(), "expect", "ok: call " + ToJsonText(call), fields);
        }
        return;
    }

    const bool ok = absent ? matches.empty() : !matches.empty();
    if (ok) {
        // Continues just behind the match, which also passes over the non-matching records before
        // it. A failed expectation or a passed `absent` leaves the cursor in place, so the same
        // records are looked at again next time.
        if (!absent)
            *cursor = matches.front() + 1;
        BindingProperty fields;
        fields.Member("ok").SetBool(true);
        fields.Member("line").SetSigned(step.line);
        fields.Member("expected").SetString(what);
        timeline_.Note(host_.Now(), "expect", "ok: " + what, fields);
        return;
    }
    // For `absent`, the records that did not match are of no interest; the list is rebuilt from
    // the matches, giving the time of each one that should not have come.
    if (absent) {
        instead.clear();
        for (std::size_t i : matches)
            instead.push_back("a matching record at " + std::to_string(ActivityTime(records[i])) +
                              " s");
    }
    Fail(scenario, step, "expected " + what, instead);
}

}  // namespace Brox::GuxHost
