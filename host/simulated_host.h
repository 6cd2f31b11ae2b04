// Brox::Host::SimulatedHost: the host side of the plugin interface, in C++, for tests and for
// the host simulator (tools/gux-host). One object stands for one client's plugin host: it
// offers the ten HostTable entries, runs scheduled calls on a virtual clock, serves resources
// to the plugin's requests, delivers events to the plugin's subscriptions, calls the plugin's
// endpoints and records everything in order (host/host_activity.h).
//
//   Brox::Host::SimulatedHost host;
//   host.SetResourceJson("/gux-platform-config/v1/namespaces/PlatformShutdown/Enabled", "false");
//   plugin.Initialize(host);                        // host/loaded_plugin.h
//   host.DeliverResourceEvent("/gux-platform-config/v1/namespaces/PlatformShutdown/Enabled",
//                             1, trueValue);        // Update
//   host.Advance(90.0);                             // runs the timer ticks in due order
//   for (const auto& line : host.LogLines()) ...
//
// The host table. Table() is the first member of an internal block that also holds the owner,
// so every entry finds its SimulatedHost from the table pointer it is given. Services() is
// {Table(), hostContext} at a stable address. Entry 1 is recorded as a protocol violation (no
// plugin calls it).
//
// Scheduling (host/call_scheduler.h): ScheduleCall keeps {label, callback, userData} due at
// Now() + the delay rounded to the nearest millisecond. Yield runs the due calls (RunDue). A call
// scheduled while the host delivers, answers or runs another call waits for the next RunNext,
// RunDue or Advance.
//
// Virtual time stands still while the plugin runs, but a plugin measures its delays on a real
// clock: a timer takes its next due time when its tick begins and schedules the next tick
// after its handler ran, so a 1.0 s timer asks for 1.0 s less the handler's real run time
// (tens of microseconds; a few hundred under AddressSanitizer). Rounding to the millisecond
// absorbs that, so timelines are the same from run to run. Under valgrind a plugin runs tens of
// times slower and some delays come out a millisecond or more short; those calls then run that
// much earlier on the virtual clock.
//
// Requests (SendRequest): the host answers from its resource table (host/host_resources.h). It
// fills the response with memory of its own and stores its own release function, which frees
// it; the plugin must call that function exactly once per response. A second call, a call for a
// record the host did not fill, or a response still unreleased when the next request arrives
// (outside a Yield, since a streamed read yields while it holds its response) or when
// ProtocolViolations() is read is recorded as a violation. Streams are checked the same way
// (the stream release function exactly once). The release function zeroes the response but
// leaves its release field in place, so that a plugin that releases twice through the record
// reaches the host's check instead of a null pointer.
//
// Events: FireEvent converts the payload to a dynamic value and records it; the plugin keeps and
// releases its host value. Deliveries (Deliver...) build a host value with the host's own
// memory, call every callback subscribed to the name with a HostEventRecord {name, payload,
// flag of the subscription, userData of the subscription}, and release the host value after
// the last callback returned. Subscribing the same name, context, callback and user data again
// keeps one subscription; UnsubscribeEvent removes every subscription of the name and context.
//
// Endpoint calls (Call): as the host makes them, through the endpoint records of the API
// description; the response's release function is called exactly once, and a response without
// one, or with a value the host cannot read, is recorded as a violation.
//
// Re-entrancy: a host may run other plugin work, or shut the plugin down, inside any call the
// plugin makes. Interrupt() asks for that: inside a matching request (before it is answered), at
// a yield while a matching stream is read, inside a matching event the plugin fires or a
// matching line it logs, the host runs its due calls (RunPending) or performs the plugin's
// Shutdown (through the handler LoadedPlugin::Initialize installs). A rule may be narrowed to a
// kind of plugin frame: the host's innermost call into the plugin (a delivery, a scheduled call,
// an endpoint call, Initialize). Each rule acts on as many matching calls as it says, then it is
// spent.
//
// After the plugin's Shutdown returned, every call of the host table and every stream read is
// recorded as a protocol violation and does nothing (a request is answered 503 without a
// release function). Releasing a response or a stream stays allowed: a frame still unwinding
// gives the host its memory back. When Shutdown happens inside a plugin frame, the check of
// unreleased responses and streams waits until the outermost frame has returned.
//
// Failures: nothing the plugin hands in (null texts, unknown tags, double releases, nested
// yields without end) crashes the host: each is recorded as a ProtocolViolation and the entry
// returns. No exception leaves any entry of the table.
//
// Memory: the host allocates through the counting allocator like all code here; after the
// host is destroyed (and every response it filled was released) its allocations are given back.
//
// Threads: one thread, the host's; the plugin calls the table on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "binding/property.h"
#include "core/abi/host_records.h"
#include "host/call_scheduler.h"
#include "host/host_activity.h"
#include "host/host_resources.h"
#include "remoting/http_method.h"

namespace Brox::Host {

// A call of a plugin endpoint, as the host makes it.
struct EndpointRequest {
    HttpMethod method = HttpMethod::Get;
    std::string methodName;  // for HttpMethod::Other
    // The path; the query pairs are appended, URL-encoded, after "?" (or "&" when the path
    // already has a query).
    std::string path;
    std::vector<std::pair<std::string, std::string>> query;
    std::vector<std::pair<std::string, std::string>> headers;
    // The argument records: a name ("" for a positional argument) and a value.
    std::vector<std::pair<std::string, BindingProperty>> arguments;
    std::string contentType;
    std::optional<std::string> body;  // no body when unset
    uint32_t callerContext = 0;
    // When set, the endpoint is chosen by this function name instead of by path and method.
    std::string functionName;
};

// What came back from an endpoint call.
struct CallResult {
    bool found = false;    // an endpoint matched
    std::string endpoint;  // its function name
    uint32_t status = 0;
    bool failed = false;  // the response's error text was set (or no endpoint matched)
    std::string error;
    BindingProperty value;  // the response's value
    std::string contentType;
    std::vector<std::pair<std::string, std::string>> headers;
    bool streamed = false;
    std::string body;  // the streamed body, read to its end
};

// A host behaviour inside one of the plugin's host calls (SimulatedHost::Interrupt).
struct Interruption {
    // The host call inside which the host acts.
    enum class On { Request, Yield, FireEvent, WriteLog };
    enum class Action {
        RunPending,  // run the calls due now (a yield does this anyway)
        Shutdown,    // perform the plugin's Shutdown
    };
    // The innermost call of the host into the plugin that must be running; Any: whatever runs.
    enum class Frame { Any, Delivery, ScheduledCall, EndpointCall, Initialize };

    On on = On::Request;
    // Request: "PATH" (any method) or "METHOD PATH", the path as sent (query included);
    // Yield: the request whose stream is read ("" any); FireEvent: the event name ("" any);
    // WriteLog: text the line contains ("" any).
    std::string match;
    Action action = Action::Shutdown;
    Frame inside = Frame::Any;
    int times = 1;  // how many matching calls it acts on
};

class SimulatedHost {
public:
    explicit SimulatedHost(uint32_t hostContext = 0x5A5A0001);
    ~SimulatedHost();
    SimulatedHost(const SimulatedHost&) = delete;
    SimulatedHost& operator=(const SimulatedHost&) = delete;

    // ---- what the plugin is given -------------------------------------------------------

    [[nodiscard]] const HostTable* Table() const noexcept;
    [[nodiscard]] HostServices* Services() noexcept;
    [[nodiscard]] uint32_t HostContext() const noexcept { return services_.hostContext; }

    // ---- the virtual clock --------------------------------------------------------------

    [[nodiscard]] double Now() const noexcept { return scheduler_.Now(); }
    bool RunNext();
    void RunDue();
    void Advance(double seconds);
    [[nodiscard]] std::size_t PendingCalls() const noexcept { return scheduler_.Pending(); }
    // Due time (seconds) of the earliest pending call; false when none.
    [[nodiscard]] bool NextDue(double& seconds) const noexcept;
    void DropPendingCalls() noexcept { scheduler_.DropPending(); }

    // ---- resources ----------------------------------------------------------------------

    void SetResource(std::string path, BindingProperty value);
    // The JSON text read with the framework's reader; false (and nothing set) when it does not
    // read.
    bool SetResourceJson(std::string path, std::string_view json);
    void SetResourceError(std::string path, uint32_t status, std::string text);
    void SetResourceStream(std::string path, std::vector<std::string> chunks,
                           StreamOptions options = {});
    // See HostResources::SetMethodAnswer.
    void SetMethodAnswer(std::string path, HttpMethod method, uint32_t status,
                         std::string error = {});
    void RemoveResource(std::string_view path) { resources_.Remove(path); }
    [[nodiscard]] HostResources& Resources() noexcept { return resources_; }

    // ---- deliveries ---------------------------------------------------------------------

    // Calls every callback subscribed to `eventName` with the payload. Returns how many.
    int Deliver(std::string_view eventName, const BindingProperty& payload);
    // {uri, eventType, data} on the uri's channel (ResourceChannelName) and nothing else.
    int DeliverResourceEvent(std::string_view uri, int eventType, const BindingProperty& data);
    // {clientId, subtopic, typeName = className, body} on LcdsEventName(className).
    int DeliverLcds(std::string_view className, const BindingProperty& body,
                    std::string_view clientId = {}, std::string_view subtopic = {});
    // {uuid, serviceName, methodName, payload, status, error} (six strings) on `eventName`
    // ("OnServiceProxyUuidEvent", "OnServiceProxyMethodEvent", "OnServiceProxyAsyncEvent").
    int DeliverServiceProxy(std::string_view eventName, std::string_view uuid,
                            std::string_view serviceName, std::string_view methodName,
                            std::string_view payload, std::string_view status = {},
                            std::string_view error = {});

    // Names with at least one subscription, and the subscriptions of one name.
    [[nodiscard]] std::vector<std::string> SubscribedNames() const;
    [[nodiscard]] std::vector<Subscription> SubscriptionsOf(std::string_view eventName) const;
    // Forgets every subscription; returns how many there were.
    std::size_t DropSubscriptions() noexcept;
    // What the host does when the plugin's Shutdown has returned: marks the plugin shut down
    // (its later host calls are violations), drops the pending calls (the module that would run
    // them is gone), records every subscription still held as a violation and drops them, and
    // records unreleased responses and streams (CheckReleases) — at once, or, inside a plugin
    // frame, when the outermost frame returns.
    void PluginGone();

    // ---- re-entrancy and the plugin's lifetime -----------------------------------------

    // Adds a rule (see the header comment); rules are tried in the order they were added.
    void Interrupt(Interruption rule);
    // Rules not yet spent.
    [[nodiscard]] std::size_t PendingInterruptions() const noexcept { return rules_.size(); }
    // A plugin is attached: `shutdown` performs its Shutdown (the host calls it for an
    // Interruption). Clears the mark of an earlier plugin's Shutdown.
    void AttachPlugin(std::function<void()> shutdown);
    // Whether the attached plugin's Shutdown has returned (PluginGone ran).
    [[nodiscard]] bool PluginShutDown() const noexcept { return pluginShutDown_; }

    // A call of the host into the plugin, held while it runs: the host's deliveries, scheduled
    // calls and endpoint calls open one; LoadedPlugin opens one around Initialize.
    class PluginFrame {
    public:
        PluginFrame(SimulatedHost& host, Interruption::Frame kind);
        ~PluginFrame();
        PluginFrame(const PluginFrame&) = delete;
        PluginFrame& operator=(const PluginFrame&) = delete;

    private:
        SimulatedHost& host_;
    };
    // How many calls into the plugin are running.
    [[nodiscard]] std::size_t PluginFrames() const noexcept { return frames_.size(); }

    // ---- endpoint calls -----------------------------------------------------------------

    CallResult Call(const HostApiInterface& api, const EndpointRequest& request);
    // The endpoint record `request` selects: by function name when it names one, else the
    // first whose method (0 accepts all) and path template match the path. Null when none.
    [[nodiscard]] static const HostApiEndpoint* FindEndpoint(const HostApiInterface& api,
                                                             const EndpointRequest& request);

    // ---- records ------------------------------------------------------------------------

    [[nodiscard]] const std::vector<Activity>& Activities() const noexcept { return activities_; }
    // Each observer is called with every record as it is added (the host simulator prints its
    // timeline this way). An observer must not call back into the host.
    void SetObserver(std::function<void(const Activity&)> observer) {
        observer_ = std::move(observer);
    }
    void ClearActivities() { activities_.clear(); }

    [[nodiscard]] std::vector<LogLine> LogLines() const { return Select<LogLine>(); }
    [[nodiscard]] std::vector<FiredEvent> FiredEvents() const { return Select<FiredEvent>(); }
    [[nodiscard]] std::vector<Subscription> Subscriptions() const { return Select<Subscription>(); }
    [[nodiscard]] std::vector<Unsubscription> Unsubscriptions() const {
        return Select<Unsubscription>();
    }
    [[nodiscard]] std::vector<HostRequestRecord> Requests() const {
        return Select<HostRequestRecord>();
    }
    [[nodiscard]] std::vector<ScheduledCall> ScheduledCalls() const {
        return Select<ScheduledCall>();
    }
    [[nodiscard]] std::size_t Yields() const { return Select<YieldCall>().size(); }
    [[nodiscard]] std::vector<WaitMark> Waits() const { return Select<WaitMark>(); }

    // Every violation recorded so far, followed by one line per response and stream the plugin
    // holds unreleased.
    [[nodiscard]] std::vector<std::string> ProtocolViolations() const;
    // Records the unreleased responses and streams as violations and forgets them.
    void CheckReleases();

    // How deep Yield may nest (a yield inside a call run by a yield ...): 16.
    static constexpr int kMaxYieldDepth = 16;

private:
    struct TableBlock {
        HostTable table;
        SimulatedHost* owner;
    };
    struct SubscriptionEntry {
        uint32_t context;
        EventCallback callback;
        void* userData;
        uint32_t flag;
    };
    // A response the host filled: what it answered, and the memory it placed there (kept here
    // so that the host frees its own memory even when the plugin changed the record).
    struct Outstanding {
        std::string what;  // "GET /path"
        double time = 0;
        HostValue value{};
        char* error = nullptr;
    };
    struct HostStream;

    static SimulatedHost* Owner(const HostTable* table) noexcept;
    static void BROX_HOST_CALL SendRequestEntry(const HostTable*, HostResponse*,
                                                const HostRequest*) noexcept;
    static void BROX_HOST_CALL Entry1(const HostTable*, uint32_t, uint32_t) noexcept;
    static void BROX_HOST_CALL FireEventEntry(const HostTable*, const HostEventRecord*) noexcept;
    static void BROX_HOST_CALL SubscribeEntry(const HostTable*, const char*, uint32_t,
                                              EventCallback, void*, uint32_t) noexcept;
    static void BROX_HOST_CALL UnsubscribeEntry(const HostTable*, const char*, uint32_t) noexcept;
    static void BROX_HOST_CALL ScheduleCallEntry(const HostTable*, const char*, ScheduledCallback,
                                                 void*, double, uint32_t) noexcept;
    static void BROX_HOST_CALL YieldEntry(const HostTable*) noexcept;
    static void BROX_HOST_CALL EnterWaitEntry(const HostTable*, const char*, uint32_t) noexcept;
    static void BROX_HOST_CALL LeaveWaitEntry(const HostTable*) noexcept;
    static void BROX_HOST_CALL WriteLogEntry(const HostTable*, int32_t, const char*) noexcept;
    static void BROX_HOST_CALL ReleaseResponseEntry(HostResponse*) noexcept;
    static bool BROX_HOST_CALL StreamReadEntry(void*, void*, uint32_t*, bool*) noexcept;
    static void BROX_HOST_CALL StreamReleaseEntry(void*) noexcept;

    void SendRequest(HostResponse* response, const HostRequest* request);
    // The parts of a request: the check of responses still held, the record of what was asked,
    // the answer from the resource table, a stream's set-up, and the bookkeeping of the filled
    // response.
    void CheckHeldResponses(const HostResponse* response);
    HostRequestRecord ReadRequest(const HostRequest* request);
    void FillAnswer(HostResponse* response, const HostRequest* request, HostRequestRecord& record,
                    Outstanding& entry);
    void SetUpStream(HostResponse* response, const ResourceReply& answer, HostRequestRecord& record,
                     const Outstanding& entry);
    // Moves `entry` into the outstanding responses (leaving it empty).
    void KeepOutstanding(HostResponse* response, Outstanding& entry, HostRequestRecord record);
    // Frees the host memory of one response, and of every response still held (unlisting them).
    static void FreeOutstanding(Outstanding& entry) noexcept;
    void ForgetOutstanding();

    // The parts of an endpoint call.
    static std::string CallPath(const EndpointRequest& call);
    void ReadCallResponse(const HostResponse& response, const std::string& what,
                          CallResult& result);
    void ReadCallStream(const HostResponse& response, const std::string& what, CallResult& result);
    void ReleaseCallResponse(HostResponse& response, const std::string& what);

    // Re-entrancy: whether a host call is refused because the plugin shut down (and the record
    // of it), and the rules matched against a host call.
    bool AfterShutdown(const char* call);
    bool AfterShutdownNoexcept(const char* call) noexcept;
    void Interruptions(Interruption::On on, std::string_view subject);
    bool Matches(const Interruption& rule, Interruption::On on, std::string_view subject) const;
    void ShutDownPlugin();
    void LeaveFrame();
    // Records that a table entry failed inside the host (out of memory).
    void EntryFailed(const char* entry) noexcept;
    void FireEvent(const HostEventRecord* record);
    void Subscribe(const char* name, uint32_t context, EventCallback callback, void* userData,
                   uint32_t flag);
    void Unsubscribe(const char* name, uint32_t context);
    void ScheduleCall(const char* label, ScheduledCallback callback, void* userData, double delay,
                      uint32_t flags);
    void Yield();
    void ReleaseResponse(HostResponse* response);
    void ReleaseStream(HostStream* stream);
    void RunCall(const CallScheduler::Call& call);
    int DeliverRecord(std::string_view eventName, const BindingProperty& payload);
    void Violation(std::string message);
    void Record(Activity activity);

    template <typename T>
    std::vector<T> Select() const {
        std::vector<T> selected;
        for (const Activity& activity : activities_) {
            if (const T* record = std::get_if<T>(&activity)) {
                selected.push_back(*record);
            }
        }
        return selected;
    }

    TableBlock block_;
    HostServices services_;
    CallScheduler scheduler_;
    HostResources resources_;
    std::map<std::string, std::vector<SubscriptionEntry>, std::less<>> subscriptions_;
    std::vector<Activity> activities_;
    std::function<void(const Activity&)> observer_;
    // Responses filled and not yet released, by address; and those released since.
    std::map<const HostResponse*, Outstanding> outstanding_;
    std::map<const HostResponse*, Outstanding> released_;
    // Every stream handed out, kept until the host goes away so that late reads find it.
    std::vector<HostStream*> ownedStreams_;
    int yieldDepth_ = 0;
    // Re-entrancy.
    std::vector<Interruption> rules_;
    std::function<void()> shutdown_;
    std::vector<Interruption::Frame> frames_;
    bool pluginShutDown_ = false;
    bool releaseCheckDue_ = false;
    std::string readingStream_;  // the request whose stream was read last
};

}  // namespace Brox::Host
