/*
 * Plays a scenario's steps against the simulated host and checks what the plugin did. For each
 * step Run moves the virtual clock, hands the action to the matching Act overload and then usually
 * runs the calls that have come due. Expectations do not wait for anything: they search the
 * activities the host has recorded so far, each kind from its own cursor, which a match moves
 * forward. Mistakes end in Fail, which writes a timeline record and keeps a message for the
 * caller. Plugin calls go through RunNext, which enforces one limit for the whole run.
 */
#include "tools/gux-host/scenario_runner.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "binding/property_holds.h"
#include "tools/gux-host/fault_report.h"
#include "tools/gux-host/json_output.h"

namespace Brox::GuxHost {

namespace {

// How often the status line is redrawn while the runner sleeps.
constexpr double kRefreshSeconds = 0.1;
// At most this many records are shown as what came instead of an expectation.
constexpr std::size_t kInsteadShown = 8;

std::string Quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// The order of the arguments matters: what the plugin produced comes first, what the scenario asks
// for second. Event payloads and call values are both compared this way.
bool Holds(const BindingProperty& actual, const BindingProperty& expected) {
    return PropertyHolds(actual, expected, NumberRule::ByValue);
}

// Walks the host's records from `from`: the records `describe` shows (it returns null for
// records of other kinds) are matched with `matches`; the first match ends the walk unless
// every match is wanted (an absent expectation).
template <typename Record, typename Matches, typename Describe>
void Walk(const std::vector<Host::Activity>& records, std::size_t from, bool all, Matches matches,
          Describe describe, std::vector<std::size_t>& found, std::vector<std::string>& instead) {
    // Indices in `found` count all records, not just those of the wanted kind, so a caller can
    // store one as a cursor or look the record up again.
    for (std::size_t i = from; i < records.size(); ++i) {
        const auto* record = std::get_if<Record>(&records[i]);
        if (record == nullptr) {
            continue;
        }
        // When a match ends the walk, `instead` holds only the records passed on the way. It is
        // complete when nothing matched, which is when a wanted expectation reports it.
        if (matches(*record)) {
            found.push_back(i);
            if (!all) {
                break;
            }
        } else {
            instead.push_back(describe(*record));
        }
    }
}

}  // namespace

// Sets the resources directly on the host, without a timeline record; the caller notes them
// itself.
void SetInitialResources(const Scenario& scenario, Host::SimulatedHost& host) {
    for (const auto& [path, value] : scenario.resources) {
        host.SetResource(path, value);
    }
}

// Runs the next scheduled call, or gives up once the limit is reached. Without the limit, a plugin
// that keeps scheduling calls for the current moment would keep RunDue looping at the same virtual
// time.
void ScenarioRunner::RunNext() {
    // callsRun_ counts across steps, so the limit is for the whole run and not for each step.
    if (callsRun_ >= callLimit_) {
        exhausted_ = true;
        const std::string what = "the plugin's scheduled calls ran " + std::to_string(callsRun_) +
                                 " times by t=" + std::to_string(host_.Now()) +
                                 " s; a run stops after that many";
        // No step has begun when calls run right after Initialize, so there is no file position to
        // report and the bare text is kept.
        if (step_ != nullptr) {
            Fail(*step_, what, {});
        } else {
            failures_.push_back(what);
        }
        return;
    }
    ++callsRun_;
    host_.RunNext();
}

// Asks for the next due time anew after every call, so calls scheduled meanwhile for the current
// time run too. The loop relies on Halted() becoming true once the limit is reached, because a
// refused RunNext leaves the due call in place.
void ScenarioRunner::RunDue() {
    double due = 0;
    while (!Halted() && host_.NextDue(due) && due <= host_.Now()) {
        RunNext();
    }
}

// Moves the clock to `target`, running the calls due on the way one by one in the order of their
// times, so that a stop or the call limit takes effect between two calls.
void ScenarioRunner::AdvanceTo(double target) {
    // The target on the clock's millisecond grid, as the host's Advance rounds it.
    const double goal =
        host_.Now() +
        static_cast<double>(Host::CallScheduler::DelayMilliseconds(target - host_.Now())) / 1000.0;
    for (;;) {
        double due = 0;
        // A call due exactly at the goal still runs; the first one after it ends the loop.
        if (Halted() || !host_.NextDue(due) || due > goal) {
            break;
        }
        if (realtime_) {
            // Sleep in slices; the status line shows the virtual time advancing with the wall.
            const double start = host_.Now();
            double left = due - start;
            // The virtual clock stands still while this sleeps; only the displayed time moves.
            // With due at 2.0 and 0.25 s left, the slices are 0.1, 0.1 and 0.05, shown as about
            // 1.85, 1.95 and 2.0. A stop is noticed after one slice at the latest.
            while (left > 0 && !Stopping()) {
                const double slice = std::min(left, kRefreshSeconds);
                std::this_thread::sleep_for(std::chrono::duration<double>(slice));
                left -= slice;
                timeline_.Refresh(due - left);
            }
            // Leaves before the call is run, so the clock stays where it was when the wait began.
            if (Stopping()) {
                return;
            }
        }
        RunNext();
    }
    // Nothing is left to cover if the last call was due at the goal, or if the goal was not ahead
    // of the clock to begin with.
    if (Halted() || goal <= host_.Now()) {
        return;
    }
    // The same paced wait for the stretch after the last call, in which nothing is due.
    if (realtime_) {
        const double start = host_.Now();
        double left = goal - start;
        while (left > 0 && !Stopping()) {
            const double slice = std::min(left, kRefreshSeconds);
            std::this_thread::sleep_for(std::chrono::duration<double>(slice));
            left -= slice;
            timeline_.Refresh(goal - left);
        }
        if (Stopping()) {
            return;
        }
    }
    // The loop above has run the calls due up to the goal, so this only covers the remaining time.
    host_.Advance(goal - host_.Now());
}

// Keeps pointers to the scenario and to `stop`, so both must outlive the runner's later calls,
// including a RunDue after the last step. Returns true when nothing failed, even if the run was
// stopped early.
bool ScenarioRunner::Run(const Scenario& scenario, const std::atomic<bool>* stop) {
    scenario_ = &scenario;
    stop_ = stop;
    for (const ScenarioStep& step : scenario.steps) {
        if (Halted()) {
            break;
        }
        // Set before anything runs, so that a failure or fault during the wait is already put down
        // to this step.
        step_ = &step;
        currentStep_ = step.number;
        FaultReport::During("during step " + std::to_string(step.number) + " (" +
                            scenario.Where(step.path) + ")");
        FaultReport::At(host_.Now());
        // `at` is a time on the virtual clock, `after` a distance from now: at t=2, `at` 5 leads
        // to 5 and `after` 5 leads to 7.
        if (step.at) {
            AdvanceTo(*step.at);
        } else if (step.after) {
            AdvanceTo(host_.Now() + *step.after);
        }
        // The wait may have been cut short, and then the action must not happen at the wrong time.
        if (Halted()) {
            break;
        }
        if (step.note) {
            BindingProperty fields;
            fields.Member("text").SetString(*step.note);
            fields.Member("line").SetSigned(step.line);
            timeline_.Note(host_.Now(), "note", *step.note, fields);
        }
        std::visit([&](const auto& action) { Act(step, action); }, step.action);
        // An expect step runs no calls, so several in a row judge the same records. `hold` leaves
        // the due calls waiting after other actions, so the next step acts before them.
        if (!std::holds_alternative<ExpectStep>(step.action) && !step.hold) {
            RunDue();
        }
    }
    // Records a stop request only; a run ended by the call limit shows up as a failure instead.
    stopped_ = Stopping();
    return failures_.empty();
}

// Hands the rule to the host, which applies it later; this step itself only writes the record. The
// text is put together from the step's own fields, and whichever of the four call words is present
// is shown with the rule's `match`.
void ScenarioRunner::Act(const ScenarioStep& step, const InterruptStep& interrupt) {
    host_.Interrupt(interrupt.rule);
    std::string text(step.fields.FindMember("interrupt").GetStringView());
    for (const char* call : {"request", "yield", "fire", "log"}) {
        if (step.fields.HasMember(call)) {
            text += std::string(" inside ") + call + " \"" + interrupt.rule.match + "\"";
        }
    }
    if (step.fields.HasMember("frame")) {
        text += " in a " + std::string(step.fields.FindMember("frame").GetStringView());
    }
    timeline_.Note(host_.Now(), "interrupt", text, step.fields);
}

// ---- acting on the plugin --------------------------------------------------------------------

void ScenarioRunner::Act(const ScenarioStep& step, const SetStep& set) {
    const BindingProperty& f = step.fields;
    BindingProperty fields;
    fields.Member("path").SetString(set.path);
    std::string text = set.path;
    switch (set.source) {
        case SetStep::Source::Value:
            host_.SetResource(set.path, set.value);
            fields.Member("value") = set.value;
            text += " = " + ToJsonText(set.value);
            break;
        case SetStep::Source::Error:
            host_.SetResourceError(set.path, set.errorStatus, set.errorText);
            // The record carries the field as the scenario wrote it, not the parsed status and
            // text; `stream` and `answers` are handled the same way.
            fields.Member("error") = f.FindMember("error");
            text += " answers " + std::to_string(set.errorStatus) + " " + set.errorText;
            break;
        case SetStep::Source::Stream: {
            Host::StreamOptions options;
            // Options that the scenario leaves out keep the defaults of StreamOptions.
            if (set.failAtRead) {
                options.failAtRead = *set.failAtRead;
            }
            if (set.announcedLength) {
                options.announcedLength = *set.announcedLength;
            }
            options.status = set.streamStatus;
            options.error = set.streamError;
            text += " streams " + std::to_string(set.chunks.size()) + " chunks";
            host_.SetResourceStream(set.path, set.chunks, options);
            fields.Member("stream") = f.FindMember("stream");
            break;
        }
        // A step may set only method answers; then the resource's own value is left alone.
        case SetStep::Source::None:
            break;
    }
    for (const SetStep::Answer& answer : set.answers) {
        // An answer with chunks is set up as a stream, any other as a plain status and error text.
        // Both are bound to one method of the path.
        if (answer.chunks) {
            Host::StreamOptions options;
            options.status = answer.status;
            if (!answer.error.empty()) {
                options.error = answer.error;
            }
            host_.Resources().SetMethodStream(set.path, static_cast<uint32_t>(answer.method),
                                              *answer.chunks, options);
        } else {
            host_.SetMethodAnswer(set.path, answer.method, answer.status, answer.error);
        }
        text += "; " + answer.methodName + " answers " + std::to_string(answer.status) +
                (answer.error.empty() ? "" : " " + answer.error) +
                (answer.chunks ? " with " + std::to_string(answer.chunks->size()) + " chunks" : "");
    }
    if (f.HasMember("answers")) {
        fields.Member("answers") = f.FindMember("answers");
    }
    timeline_.Note(host_.Now(), "set", text, fields);
}

// The record is written after the removal, so anything the host records while removing comes
// before it.
void ScenarioRunner::Act(const ScenarioStep& /*step*/, const RemoveStep& remove) {
    host_.RemoveResource(remove.path);
    BindingProperty fields;
    fields.Member("path").SetString(remove.path);
    timeline_.Note(host_.Now(), "remove", remove.path, fields);
}

// Writes no timeline record of its own, and neither do the three deliveries below. Calls the
// plugin schedules in response are run by Run() afterwards, unless the step holds them.
void ScenarioRunner::Act(const ScenarioStep& /*step*/, const ResourceEventStep& event) {
    host_.DeliverResourceEvent(event.uri, event.type, event.data);
}

void ScenarioRunner::Act(const ScenarioStep& /*step*/, const LcdsStep& lcds) {
    host_.DeliverLcds(lcds.className, lcds.body, lcds.clientId, lcds.subtopic);
}

void ScenarioRunner::Act(const ScenarioStep& /*step*/, const ServiceProxyStep& reply) {
    host_.DeliverServiceProxy(reply.eventName, reply.uuid, reply.service, reply.method,
                              reply.payload, reply.status, reply.error);
}

void ScenarioRunner::Act(const ScenarioStep& /*step*/, const EventStep& event) {
    host_.Deliver(event.name, event.payload);
}

// Adds to the current time, so calls due within the stretch run as they do for `at` and `after`.
void ScenarioRunner::Act(const ScenarioStep& /*step*/, const AdvanceStep& advance) {
    AdvanceTo(host_.Now() + advance.seconds);
}

// Builds a request from the step and sends it to the plugin's API through the host. The result
// replaces that of the previous call, so a later `expect` of a call sees only the latest.
void ScenarioRunner::Act(const ScenarioStep& step, const CallStep& call) {
    Host::EndpointRequest request;
    request.method = call.target.method;
    // HttpMethod::Other stands for every name without a code of its own, so the name has to travel
    // along or it would be lost.
    if (request.method == HttpMethod::Other) {
        request.methodName = call.target.methodName;
    }
    request.path = call.target.path;
    request.query = call.query;
    request.headers = call.headers;
    request.arguments = call.arguments;
    if (call.body) {
        request.body = *call.body;
    }
    request.contentType = call.contentType;
    request.functionName = call.function;
    request.callerContext = host_.HostContext();
    const HostApiInterface* api = plugin_.Api();
    // Checked before the call because host_.Call takes the description by reference.
    if (api == nullptr) {
        Fail(step, "the plugin has no API description to call", {});
        return;
    }
    lastCall_ = host_.Call(*api, request);
    haveCall_ = true;
}

// ---- expectations ----------------------------------------------------------------------------

std::size_t& ScenarioRunner::Cursor(const ExpectStep& expect) {
    if (std::holds_alternative<ExpectLog>(expect.what)) {
        return logCursor_;
    }
    if (std::holds_alternative<ExpectEvent>(expect.what)) {
        return eventCursor_;
    }
    return requestCursor_;
}

// The text must match exactly; the level counts only if the scenario gives one. Returns the
// wording used for both the success and the failure message, and leaves the matches in `scan`.
std::string ScenarioRunner::Look(const ExpectLog& log, bool absent, Scan& scan) {
    Walk<Host::LogLine>(
        host_.Activities(), logCursor_, absent,
        [&](const Host::LogLine& line) {
            return line.text == log.text && (!log.level || line.level == *log.level);
        },
        [](const Host::LogLine& line) { return LevelName(line.level) + "  " + line.text; },
        scan.matches, scan.instead);
    return std::string(absent ? "no " : "") + "log line " + Quoted(log.text) +
           (log.level ? " at level " + LevelName(*log.level) : "");
}

// The name must be equal, while the payload is tested with Holds and only if one was given.
std::string ScenarioRunner::Look(const ExpectEvent& event, bool absent, Scan& scan) {
    Walk<Host::FiredEvent>(
        host_.Activities(), eventCursor_, absent,
        [&](const Host::FiredEvent& fired) {
            return fired.name == event.name &&
                   (!event.payload || Holds(fired.payload, *event.payload));
        },
        [](const Host::FiredEvent& fired) { return fired.name + " " + ToJsonText(fired.payload); },
        scan.matches, scan.instead);
    return std::string(absent ? "no " : "") + "event " + event.name +
           (event.payload ? " holding " + ToJsonText(*event.payload) : "");
}

std::string ScenarioRunner::Look(const ExpectRequest& request, bool absent, Scan& scan) {
    Walk<Host::HostRequestRecord>(
        host_.Activities(), requestCursor_, absent,
        [&](const Host::HostRequestRecord& record) {
            // Methods are compared by name, since two different unusual methods share the code
            // HttpMethod::Other. Each optional field narrows the match only when it is present.
            return record.methodName == request.target.methodName &&
                   record.path == request.target.path &&
                   (!request.status || record.status == *request.status) &&
                   (!request.failed || record.failed == *request.failed) &&
                   (!request.error || record.error == *request.error);
        },
        [](const Host::HostRequestRecord& record) {
            return record.methodName + " " + record.path + " -> " + std::to_string(record.status) +
                   (record.failed ? " " + record.error : "");
        },
        scan.matches, scan.instead);
    return std::string(absent ? "no " : "") + "request " + request.target.methodName + " " +
           request.target.path +
           (request.status ? " answered " + std::to_string(*request.status) : "");
}

// Checks the result kept by the last call step, not the host's records, so no cursor moves and the
// same call can be checked by several steps.
void ScenarioRunner::CheckCall(const ScenarioStep& step, const ExpectCall& call) {
    std::vector<std::string> wrong;
    if (!haveCall_) {
        wrong.push_back("no call was made");
    } else {
        // Collects every mismatch instead of ending at the first, so one failure reads "status
        // 404, not 200; it failed: ...". Fields the scenario leaves out are not compared.
        if (call.status && lastCall_.status != *call.status) {
            wrong.push_back("status " + std::to_string(lastCall_.status) + ", not " +
                            std::to_string(*call.status));
        }
        if (call.failed && lastCall_.failed != *call.failed) {
            wrong.push_back(lastCall_.failed ? "it failed: " + lastCall_.error : "it did not fail");
        }
        if (call.error && lastCall_.error != *call.error) {
            wrong.push_back("error " + Quoted(lastCall_.error) + ", not " + Quoted(*call.error));
        }
        if (call.value && !Holds(lastCall_.value, *call.value)) {
            wrong.push_back("value " + ToJsonText(lastCall_.value) + ", not holding " +
                            ToJsonText(*call.value));
        }
        if (call.body && lastCall_.body != *call.body) {
            wrong.push_back("body " + Quoted(lastCall_.body));
        }
    }
    if (!wrong.empty()) {
        std::string why;
        for (const std::string& part : wrong) {
            why += (why.empty() ? "" : "; ") + part;
        }
        Fail(step, "the last call: " + why, {});
        return;
    }
    BindingProperty fields;
    fields.Member("ok").SetBool(true);
    fields.Member("line").SetSigned(step.line);
    fields.Member("expected").SetString("call " + ToJsonText(call.written));
    timeline_.Note(host_.Now(), "expect", "ok: call " + ToJsonText(call.written), fields);
}

// Counts the expectation before judging it, so failed ones are part of the total. An absent
// expectation holds when no record from the cursor up to now matches.
void ScenarioRunner::Act(const ScenarioStep& step, const ExpectStep& expect) {
    ++expectations_;
    if (const auto* call = std::get_if<ExpectCall>(&expect.what)) {
        CheckCall(step, *call);
        return;
    }
    Scan scan;
    const std::string what = std::visit(
        [&](const auto& wanted) -> std::string {
            // std::visit needs a result for every alternative; calls were handled above, so this
            // empty text is never used.
            if constexpr (std::is_same_v<std::decay_t<decltype(wanted)>, ExpectCall>) {
                return {};
            } else {
                return Look(wanted, expect.absent, scan);
            }
        },
        expect.what);
    const bool ok = expect.absent ? scan.matches.empty() : !scan.matches.empty();
    if (ok) {
        if (!expect.absent) {
            // Moves just past the match, so a record satisfies only one expectation: after a match
            // at index 7 the next search starts at 8. Records skipped on the way are not looked at
            // again. An absent or failed expectation leaves the cursor in place.
            Cursor(expect) = scan.matches.front() + 1;
        }
        BindingProperty fields;
        fields.Member("ok").SetBool(true);
        fields.Member("line").SetSigned(step.line);
        fields.Member("expected").SetString(what);
        timeline_.Note(host_.Now(), "expect", "ok: " + what, fields);
        return;
    }
    if (expect.absent) {
        // For an absent expectation the records that did not match are beside the point; the times
        // of those that did are listed instead.
        scan.instead.clear();
        for (std::size_t i : scan.matches) {
            scan.instead.push_back("a matching record at " +
                                   std::to_string(ActivityTime(host_.Activities()[i])) + " s");
        }
    }
    Fail(step, "expected " + what, scan.instead);
}

// Reports one failure in two forms: a timeline record over several lines and an entry in failures_
// for the error output. It needs scenario_, so it may be called only once Run() has begun.
void ScenarioRunner::Fail(const ScenarioStep& step, const std::string& what,
                          const std::vector<std::string>& instead) {
    std::string message = scenario_->Where(step.path) + ": step " + std::to_string(step.number) +
                          " (" + step.kind + "): " + what;
    std::string came;
    const auto* expect = std::get_if<ExpectStep>(&step.action);
    if (!instead.empty()) {
        came = "came instead:";
        // With 11 records, 8 are shown and then "... and 3 more". The `instead` field below still
        // lists all of them.
        for (std::size_t i = 0; i < instead.size() && i < kInsteadShown; ++i) {
            came += "\n      " + instead[i];
        }
        if (instead.size() > kInsteadShown) {
            came += "\n      ... and " + std::to_string(instead.size() - kInsteadShown) + " more";
        }
    } else if (expect != nullptr && !std::holds_alternative<ExpectCall>(expect->what)) {
        came = "nothing of that kind came";
    }
    BindingProperty fields;
    fields.Member("ok").SetBool(false);
    fields.Member("file").SetString(scenario_->file);
    fields.Member("line").SetSigned(step.line);
    fields.Member("step").SetUnsigned(step.number);
    fields.Member("message").SetString(what);
    if (!instead.empty()) {
        BindingProperty& list = fields.Member("instead").MakeCollection();
        for (const std::string& line : instead) {
            list.AppendElement().SetString(line);
        }
    }
    // Failures outside expect steps, such as a call that could not be made or the call limit, are
    // recorded as "error", so a filter by kind can tell them apart.
    timeline_.NoteAs(host_.Now(), expect != nullptr ? "expect" : "error", "FAILED",
                     message + (came.empty() ? "" : "\n      " + came), fields);
    failures_.push_back(message + (came.empty() ? "" : "; " + came));
}

}  // namespace Brox::GuxHost
