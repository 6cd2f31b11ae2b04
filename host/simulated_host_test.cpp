#include "host/simulated_host.h"
#include "binding/binding_result.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/memory/counting_allocator.h"
#include "formats/json_reader.h"
#include "host/channel_names.h"
#include "remoting/binding_api.h"
#include "remoting/host_response.h"
#include "remoting/host_value_conversion.h"
#include "testing/host_call.h"
#include "testing/read_field.h"

namespace Brox::Host {
namespace {

using TestSupport::Json;

// What a plugin does with a response: reads it, then releases it through the record.
struct Answer {
    uint32_t status = 0;
    // Set from the presence of the error text, not from the status number.
    bool failed = false;
    std::string error;
    BindingProperty value;
    bool streamed = false;
};

// A plugin-side caller of the host table.
class FakePlugin {
public:
    // Keeps a reference and a table pointer into the host, so the host must outlive this object.
    explicit FakePlugin(SimulatedHost& host) : host_(host), table_(host.Table()) {}

    // Sends a request and leaves the response unreleased in `response`.
    void Send(HostResponse& response, uint32_t method, const char* path,
              std::vector<HostArgument> arguments = {}) {
        HostRequest request{};
        request.method = method;
        request.path = path;
        request.arguments = arguments.empty() ? nullptr : arguments.data();
        request.argumentCount = static_cast<uint32_t>(arguments.size());
        request.callerContext = host_.HostContext();
        response = HostResponse{};
        table_->SendRequest(table_, &response, &request);
    }
    static Answer Read(HostResponse& response) {
        Answer answer;
        answer.status = response.statusCode;
        answer.failed = response.error != nullptr;
        if (response.error) {
            answer.error = response.error;
        }
        answer.streamed = response.stream != nullptr;
        HostResponse scratch{};
        EXPECT_TRUE(FromHostValue(&scratch, answer.value, response.value, "<result>"));
        return answer;
    }
    Answer Request(uint32_t method, const char* path, std::vector<HostArgument> arguments = {}) {
        HostResponse response;
        Send(response, method, path, std::move(arguments));
        Answer answer = Read(response);
        EXPECT_NE(TestSupport::Read(response.release), nullptr);
        if (response.release) {
            response.release(&response);
        }
        return answer;
    }

private:
    SimulatedHost& host_;
    const HostTable* table_;
};

// Numbers for HostRequest::method. The host records them by name, as "DELETE", "GET" and "POST",
// which the tests below check.
constexpr uint32_t kDelete = 1, kGet = 2, kPost = 6;

// With two hosts alive at once, a lookup that went through shared state instead of the table
// pointer would put a line in the wrong log.
TEST(SimulatedHostTest, EveryEntryFindsItsOwnHost) {
    SimulatedHost first(7);
    SimulatedHost second(9);
    EXPECT_EQ(first.Services()->table, first.Table());
    EXPECT_EQ(first.Services()->hostContext, 7u);
    first.Table()->WriteLog(first.Table(), 3, "to the first");
    second.Table()->WriteLog(second.Table(), 1, "to the second");
    ASSERT_EQ(first.LogLines().size(), 1u);
    ASSERT_EQ(second.LogLines().size(), 1u);
    EXPECT_EQ(first.LogLines()[0].text, "to the first");
    EXPECT_EQ(second.LogLines()[0].level, 1);
    EXPECT_TRUE(first.ProtocolViolations().empty());
}

TEST(SimulatedHostTest, ResourcesAnswerValuesErrorsAndMethods) {
    SimulatedHost host;
    FakePlugin plugin(host);
    ASSERT_TRUE(host.SetResourceJson("/config/duration", "90"));
    host.SetResource("/config/name", Json(R"({"a": [1, "x"], "b": true})"));
    host.SetResourceError("/config/broken", 503, "Service unavailable");
    host.SetResourceJson("/gux-login/v1/session", "{}");
    // The answer is tied to DELETE. The last two rows of the table show that DELETE gets the 500,
    // while GET on the same path succeeds with a null value.
    host.SetMethodAnswer("/gux-login/v1/failing", HttpMethod::Delete, 500, "Logout refused");
    // An unclosed object does not parse, so the call returns false.
    EXPECT_FALSE(host.SetResourceJson("/bad", "{"));

    struct Row {
        uint32_t method;
        const char* path;
        uint32_t status;
        const char* error;  // null: success
        const char* value;  // JSON of the value
    };
    // The second row adds a query to a known path and expects the same value, so the lookup
    // ignores everything from "?" on. DELETE on an existing JSON resource succeeds but returns
    // null rather than the stored value.
    const Row kRows[] = {
        {kGet, "/config/duration", 200, nullptr, "90"},
        {kGet, "/config/duration?fresh=1", 200, nullptr, "90"},
        {kGet, "/config/name", 200, nullptr, R"({"a": [1, "x"], "b": true})"},
        {kGet, "/config/broken", 503, "Service unavailable", "null"},
        {kGet, "/missing", 404, "Resource not found: /missing", "null"},
        {kDelete, "/gux-login/v1/session", 200, nullptr, "null"},
        {kDelete, "/missing", 404, "Resource not found: /missing", "null"},
        {kDelete, "/gux-login/v1/failing", 500, "Logout refused", "null"},
        {kGet, "/gux-login/v1/failing", 200, nullptr, "null"},
    };
    for (const Row& row : kRows) {
        // Names the path and method in a failure message, since all rows share the same
        // assertions.
        SCOPED_TRACE(std::string(row.path) + " " + std::to_string(row.method));
        const Answer answer = plugin.Request(row.method, row.path);
        EXPECT_EQ(answer.status, row.status);
        EXPECT_EQ(answer.failed, row.error != nullptr);
        EXPECT_EQ(answer.error, row.error ? row.error : "");
        const BindingProperty expected = Json(row.value);
        EXPECT_EQ(answer.value.Kind(), expected.Kind());
        // Only structures and unsigned numbers have their contents compared. For the null rows the
        // kind alone says everything.
        if (expected.Kind() == BindingPropertyKind::Structure) {
            EXPECT_EQ(answer.value.FindMember("a").ElementAt(1).GetStringView(), "x");
            EXPECT_TRUE(answer.value.FindMember("b").GetBool());
        } else if (expected.Kind() == BindingPropertyKind::Unsigned) {
            EXPECT_EQ(answer.value.GetUnsigned(), expected.GetUnsigned());
        }
    }
    const std::vector<HostRequestRecord> requests = host.Requests();
    // Each row sent exactly one request, so the indices below are row positions: 3 is the GET of
    // /config/broken and 5 is the DELETE of /gux-login/v1/session.
    ASSERT_EQ(requests.size(), std::size(kRows));
    EXPECT_EQ(requests[3].methodName, "GET");
    EXPECT_EQ(requests[3].path, "/config/broken");
    EXPECT_EQ(requests[3].status, 503u);
    EXPECT_TRUE(requests[3].failed);
    EXPECT_EQ(requests[5].methodName, "DELETE");
    EXPECT_EQ(requests[5].callerContext, host.HostContext());
    EXPECT_TRUE(host.ProtocolViolations().empty());
}

TEST(SimulatedHostTest, RequestArgumentsAreRecorded) {
    SimulatedHost host;
    FakePlugin plugin(host);
    host.SetResourceJson("/telemetry/v1/events/start", "null");
    BindingProperty payload = Json(R"({"n": 3})");
    // The name is left zeroed, which marks a positional argument; the host records it as an empty
    // string.
    HostArgument argument{};
    ToHostValue(&argument.value, payload, nullptr);
    EXPECT_FALSE(plugin.Request(kPost, "/telemetry/v1/events/start", {argument}).failed);
    // The test built this value and releases it itself. The record is read only afterwards, so the
    // host must have made its own copy of the argument during the request.
    ReleaseHostValue(&argument.value);
    const HostRequestRecord request = host.Requests().at(0);
    EXPECT_EQ(request.methodName, "POST");
    ASSERT_EQ(request.argumentNames.size(), 1u);
    EXPECT_EQ(request.argumentNames[0], "");
    EXPECT_EQ(request.arguments.ElementAt(0).FindMember("n").GetUnsigned(), 3u);
}

// Reads a stream the way the plugin's request client does: 4096-byte reads.
struct StreamRead {
    // One entry for each successful read, in step with `mores`. A read that fails adds to neither.
    std::vector<uint32_t> lengths;
    std::vector<bool> mores;
    std::string text;
    bool failed = false;
};
// Reads until the host clears the more flag or a read fails, then releases the stream exactly once
// in both cases. The response itself is still the caller's to release.
StreamRead ReadStream(HostResponse& response) {
    StreamRead read;
    std::vector<char> buffer(4096);
    bool more = true;
    while (more) {
        // Goes in as the buffer's capacity and comes back as the number of bytes read, so it must
        // be reset for every read. Otherwise a 3-byte chunk would shrink the next read to 3 bytes.
        uint32_t length = 4096;
        if (!response.streamRead(response.stream, buffer.data(), &length, &more)) {
            read.failed = true;
            break;
        }
        read.lengths.push_back(length);
        read.mores.push_back(more);
        read.text.append(buffer.data(), length);
    }
    response.streamRelease(response.stream);
    return read;
}

TEST(SimulatedHostTest, StreamsDeliverTheirChunksWithTheMoreFlag) {
    SimulatedHost host;
    FakePlugin plugin(host);
    const std::string full(4096, 'a');
    host.SetResourceStream("/exact", {full, full, "0123456789"});
    host.SetResourceStream("/empty-with-more", {"[1,", "", "2]"});
    StreamOptions failing;
    failing.failAtRead = 1;
    host.SetResourceStream("/failing", {"[1,", "2]"}, failing);
    host.SetResourceStream("/nothing", {});

    struct Row {
        const char* path;
        std::vector<uint32_t> lengths;
        std::vector<bool> mores;
        bool failed;
        uint64_t announced;
    };
    const Row kRows[] = {
        {"/exact", {4096, 4096, 10}, {true, true, false}, false, 8202},
        {"/empty-with-more", {3, 0, 2}, {true, true, false}, false, 5},
        {"/failing", {3}, {true}, true, 5},
        {"/nothing", {0}, {false}, false, 0},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.path);
        HostResponse response;
        plugin.Send(response, kGet, row.path);
        ASSERT_NE(TestSupport::Read(response.stream), nullptr);
        EXPECT_EQ(TestSupport::Read(response.streamLength), row.announced);
        EXPECT_EQ(TestSupport::Read(response.error), nullptr);
        const StreamRead read = ReadStream(response);
        EXPECT_EQ(read.lengths, row.lengths);
        EXPECT_EQ(read.mores, row.mores);
        EXPECT_EQ(read.failed, row.failed);
        response.release(&response);
    }
    EXPECT_TRUE(host.ProtocolViolations().empty());
    EXPECT_TRUE(host.Requests().at(0).streamed);
}

TEST(SimulatedHostTest, ReleasesTwiceOrNeverAreViolationsNotCrashes) {
    SimulatedHost host;
    FakePlugin plugin(host);
    host.SetResourceJson("/a", R"("some text")");
    host.SetResourceStream("/s", {"1"});

    // Twice, through the record (the host leaves its release function in place).
    HostResponse twice;
    plugin.Send(twice, kGet, "/a");
    twice.release(&twice);
    ASSERT_NE(TestSupport::Read(twice.release), nullptr);
    EXPECT_EQ(TestSupport::Read(twice.error), nullptr);
    EXPECT_EQ(TestSupport::Read(twice.value.tag), 0u);
    twice.release(&twice);
    ASSERT_EQ(host.ProtocolViolations().size(), 1u);
    EXPECT_EQ(host.ProtocolViolations()[0], "the response of GET /a was released twice");

    // Never: reported while it is held, and at the next request.
    HostResponse never;
    plugin.Send(never, kGet, "/a");
    EXPECT_EQ(host.ProtocolViolations().back(), "the response of GET /a was never released");
    EXPECT_FALSE(plugin.Request(kGet, "/a").failed);
    const std::vector<std::string> violations = host.ProtocolViolations();
    ASSERT_EQ(violations.size(), 2u);
    EXPECT_EQ(violations[1], "the response of GET /a was not released before the next request");

    // A stream released twice, and one never released.
    HostResponse streamed;
    plugin.Send(streamed, kGet, "/s");
    streamed.streamRelease(streamed.stream);
    streamed.streamRelease(streamed.stream);
    streamed.release(&streamed);
    HostResponse kept;
    plugin.Send(kept, kGet, "/s");
    kept.release(&kept);
    host.CheckReleases();
    const std::vector<std::string> all = host.ProtocolViolations();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[2], "the stream of GET /s was released twice");
    EXPECT_EQ(all[3], "the stream of GET /s was never released");
}

// Callbacks of a fake plugin: each delivery is copied out of the record it was given.
struct Seen {
    std::string name;
    BindingProperty payload;
    uint32_t flag = 0;
    void* userData = nullptr;
};
// Filled by the callbacks below and kept between tests, so a test clears it before counting
// deliveries.
std::vector<Seen> gSeen;
// Converts the payload into a property of its own, because the host releases the value once the
// callbacks have returned. The name is copied for the same reason.
void BROX_HOST_CALL Remember(HostEventRecord* record) {
    Seen seen;
    seen.name = record->name;
    HostResponse scratch{};
    EXPECT_TRUE(FromHostValue(&scratch, seen.payload, record->payload, "<payload>"));
    seen.flag = record->flag;
    seen.userData = record->userData;
    gSeen.push_back(std::move(seen));
}
// Must point to a live host whenever RememberAndUnsubscribe can run, since that callback uses it
// without a check.
SimulatedHost* gHost = nullptr;
void BROX_HOST_CALL RememberAndUnsubscribe(HostEventRecord* record) {
    Remember(record);
    // Removes the subscription while its own delivery is still in progress. Context 1 has to match
    // the one used when subscribing, or nothing would be removed.
    gHost->Table()->UnsubscribeEvent(gHost->Table(), record->name, 1);
}

TEST(SimulatedHostTest, DeliveriesBuildTheRecordForEverySubscribedCallback) {
    SimulatedHost host;
    gHost = &host;
    gSeen.clear();
    const HostTable* table = host.Table();
    // Only the addresses matter; they serve as two distinct user data pointers.
    int first = 0, second = 0;
    const std::string channel = ResourceChannelName("/gux-platform-config/v1/namespaces/A/Enabled");
    table->SubscribeEvent(table, channel.c_str(), 1, &Remember, &first, 0);
    table->SubscribeEvent(table, channel.c_str(), 1, &Remember, &first, 0);  // kept once
    table->SubscribeEvent(table, channel.c_str(), 2, &Remember, &second, 5);
    // Three subscribe calls leave two entries: the second repeats the first in name, context,
    // callback and user data, while the third differs in context and user data.
    EXPECT_EQ(host.SubscriptionsOf(channel).size(), 2u);

    EXPECT_EQ(
        host.DeliverResourceEvent("/gux-platform-config/v1/namespaces/A/Enabled", 1, Json("true")),
        2);
    ASSERT_EQ(gSeen.size(), 2u);
    EXPECT_EQ(gSeen[0].name, channel);
    EXPECT_EQ(gSeen[0].userData, &first);
    EXPECT_EQ(gSeen[0].flag, 0u);
    EXPECT_EQ(gSeen[1].userData, &second);
    EXPECT_EQ(gSeen[1].flag, 5u);
    const BindingProperty& payload = gSeen[0].payload;
    EXPECT_EQ(payload.FindMember("uri").GetStringView(),
              "/gux-platform-config/v1/namespaces/A/Enabled");
    // The event type is passed as the number 1 but reaches the plugin as text.
    EXPECT_EQ(payload.FindMember("eventType").GetStringView(), "Update");
    EXPECT_TRUE(payload.FindMember("data").GetBool());
    EXPECT_EQ(payload.Size(), 3u);

    // Only the uri's own channel: "OnJsonApiEvent" subscribers get nothing.
    table->SubscribeEvent(table, "OnJsonApiEvent", 1, &Remember, nullptr, 0);
    gSeen.clear();
    EXPECT_EQ(host.DeliverResourceEvent("/other/v1/x", 2, {}), 0);
    EXPECT_TRUE(gSeen.empty());

    const char* lcdsClass = "com.broxgames.platform.messaging.ForcedClientShutdown";
    const std::string lcds = LcdsEventName(lcdsClass);
    table->SubscribeEvent(table, lcds.c_str(), 1, &RememberAndUnsubscribe, nullptr, 1);
    EXPECT_EQ(host.DeliverLcds(lcdsClass, Json(R"({"reason": "USER_BANNED"})"), "c1", "s1"), 1);
    // The list was cleared before the previous delivery, which reached nobody, so this single
    // entry comes from the LCDS call.
    ASSERT_EQ(gSeen.size(), 1u);
    EXPECT_EQ(gSeen[0].payload.FindMember("typeName").GetStringView(), lcdsClass);
    EXPECT_EQ(gSeen[0].payload.FindMember("clientId").GetStringView(), "c1");
    EXPECT_EQ(gSeen[0].payload.FindMember("subtopic").GetStringView(), "s1");
    EXPECT_EQ(gSeen[0].payload.FindMember("body").FindMember("reason").GetStringView(),
              "USER_BANNED");
    EXPECT_EQ(host.DeliverLcds(lcdsClass, {}), 0);  // the callback unsubscribed itself

    table->SubscribeEvent(table, "OnServiceProxyUuidEvent", 1, &Remember, nullptr, 1);
    gSeen.clear();
    EXPECT_EQ(host.DeliverServiceProxy("OnServiceProxyUuidEvent", "u-1", "svc", "m", "{}", "200"),
              1);
    ASSERT_EQ(gSeen.size(), 1u);
    // All six members are present even though no error was passed; it arrives as an empty string.
    EXPECT_EQ(gSeen[0].payload.Size(), 6u);
    EXPECT_EQ(gSeen[0].payload.FindMember("uuid").GetStringView(), "u-1");
    EXPECT_EQ(gSeen[0].payload.FindMember("status").GetStringView(), "200");
    EXPECT_EQ(gSeen[0].payload.FindMember("error").GetStringView(), "");

    table->UnsubscribeEvent(table, channel.c_str(), 1);
    // Unsubscribing goes by name and context, so the entry of context 2 on the same channel stays.
    ASSERT_EQ(host.SubscriptionsOf(channel).size(), 1u);
    EXPECT_EQ(host.SubscriptionsOf(channel)[0].context, 2u);
    EXPECT_EQ(host.Unsubscriptions().back().name, channel);
    gHost = nullptr;
}

TEST(SimulatedHostTest, FiredEventsAreRecordedAndUnknownTagsReported) {
    SimulatedHost host;
    const HostTable* table = host.Table();
    HostEventRecord record{};
    record.name = "OnJsonApiEvent";
    ToHostValue(&record.payload, Json(R"({"uri": "/x", "eventType": "Update", "data": 4})"),
                nullptr);
    table->FireEvent(table, &record);
    // The caller still owns the payload after FireEvent. The checks below read the host's copy,
    // made before this release.
    ReleaseHostValue(&record.payload);

    HostValueMember member{};
    member.name = "bad";
    // The structure itself is well formed; the unreadable tag sits in its only member, so the host
    // has to look inside to notice. The member lives on the stack and nothing here needs
    // releasing.
    member.value.tag = 12;
    HostEventRecord bad{};
    bad.name = "OnBad";
    bad.payload.tag = BROX_HOST_VALUE_STRUCTURE;
    bad.payload.payload.structure = {&member, 1};
    table->FireEvent(table, &bad);
    // A null record adds a violation but no FiredEvent, hence two fired events and two violations
    // from three calls.
    table->FireEvent(table, nullptr);

    const std::vector<FiredEvent> fired = host.FiredEvents();
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_EQ(fired[0].name, "OnJsonApiEvent");
    EXPECT_EQ(fired[0].payload.FindMember("data").GetUnsigned(), 4u);
    EXPECT_TRUE(fired[0].payloadReadable);
    EXPECT_FALSE(fired[1].payloadReadable);
    const std::vector<std::string> violations = host.ProtocolViolations();
    ASSERT_EQ(violations.size(), 2u);
    EXPECT_NE(violations[0].find("the payload of event OnBad cannot be read"), std::string::npos);
    EXPECT_EQ(violations[1], "FireEvent was given no record");
}

// A scheduled call that itself yields and schedules.
struct Chain {
    SimulatedHost* host;
    std::vector<std::string> ran;
};
void BROX_HOST_CALL Later(void* data) {
    static_cast<Chain*>(data)->ran.push_back(
        "later@" + std::to_string(static_cast<Chain*>(data)->host->Now()));
}
void BROX_HOST_CALL Now(void* data) {
    auto* chain = static_cast<Chain*>(data);
    chain->ran.push_back("now");
    const HostTable* table = chain->host->Table();
    // 0.4999996 s is 499.9996 ms, which rounds to 500 ms, so the call is due 0.5 s after the
    // current virtual time.
    table->ScheduleCall(table, "Later", &Later, chain, 0.4999996, 0);
}

TEST(SimulatedHostTest, YieldRunsDueCallsAndScheduledCallsAreRecorded) {
    SimulatedHost host;
    Chain chain{&host, {}};
    const HostTable* table = host.Table();
    table->ScheduleCall(table, "Now", &Now, &chain, 0.0, 0);
    table->EnterWait(table, "Wait: yield", 0);
    table->Yield(table);
    table->LeaveWait(table);
    // The yield ran "Now", due at time 0, but not the call that one scheduled. The clock does not
    // move during a yield, so "Later" stays pending.
    EXPECT_EQ(chain.ran, (std::vector<std::string>{"now"}));
    EXPECT_EQ(host.Yields(), 1u);
    EXPECT_EQ(host.PendingCalls(), 1u);
    const std::vector<ScheduledCall> scheduled = host.ScheduledCalls();
    ASSERT_EQ(scheduled.size(), 2u);
    EXPECT_EQ(scheduled[1].label, "Later");
    // The record keeps both the delay as asked for and the rounded one that the scheduler uses.
    EXPECT_DOUBLE_EQ(scheduled[1].requestedDelay, 0.4999996);
    EXPECT_EQ(scheduled[1].delay, 0.5);
    EXPECT_EQ(scheduled[1].due, 0.5);
    const std::vector<WaitMark> waits = host.Waits();
    ASSERT_EQ(waits.size(), 2u);
    EXPECT_EQ(waits[0].label, "Wait: yield");
    EXPECT_FALSE(waits[1].enter);
    // Moves the clock to the due time of the earliest call, 0.5, and runs it. With nothing left,
    // the next RunNext returns false.
    EXPECT_TRUE(host.RunNext());
    EXPECT_EQ(chain.ran.back(), "later@0.500000");
    EXPECT_FALSE(host.RunNext());
    table->ScheduleCall(table, "Dropped", &Later, &chain, 1.0, 0);
    host.DropPendingCalls();
    host.Advance(5.0);
    EXPECT_EQ(chain.ran.size(), 2u);
    // Advance moves the clock by the full amount even with no calls to run: 0.5 + 5.0 = 5.5.
    EXPECT_EQ(host.Now(), 5.5);
}

// A nested request inside a yield does not count the held response as unreleased.
struct Nested {
    SimulatedHost* host;
    Answer answer;
};
void BROX_HOST_CALL NestedRequest(void* data) {
    auto* nested = static_cast<Nested*>(data);
    // A second caller on the same host, standing for other plugin code that runs while the outer
    // caller waits in its yield.
    FakePlugin plugin(*nested->host);
    nested->answer = plugin.Request(kGet, "/b");
}

TEST(SimulatedHostTest, ARequestInsideAYieldMayHappenWhileAStreamIsHeld) {
    SimulatedHost host;
    host.SetResourceStream("/s", {"[1", "]"});
    host.SetResourceJson("/b", "1");
    Nested nested{&host, {}};
    FakePlugin plugin(host);
    HostResponse response;
    plugin.Send(response, kGet, "/s");
    // Delay 0 makes the call due at once, so the yield on the next line runs it while the response
    // for /s is still held.
    host.Table()->ScheduleCall(host.Table(), "nested", &NestedRequest, &nested, 0, 0);
    host.Table()->Yield(host.Table());
    EXPECT_EQ(nested.answer.value.GetUnsigned(), 1u);
    ReadStream(response);
    response.release(&response);
    EXPECT_TRUE(host.ProtocolViolations().empty());
}

// ---- re-entrancy and the plugin's lifetime ------------------------------------------------

// A plugin whose Shutdown the host performs: it marks the host's side as the plugin does, and
// notes what it saw of the host while it ran.
struct Lifetime {
    SimulatedHost* host = nullptr;
    std::vector<std::string> seen;
    void Attach() {
        host->AttachPlugin([this] {
            seen.push_back("shutdown at " + std::to_string(host->PluginFrames()) + " frames");
            host->PluginGone();
        });
    }
};
void BROX_HOST_CALL NoteCall(void* data) {
    static_cast<Lifetime*>(data)->seen.push_back("call");
}

TEST(SimulatedHostTest, HostCallsAfterShutdownAreViolationsAndDoNothing) {
    SimulatedHost host;
    host.SetResourceJson("/a", "1");
    Lifetime life{&host, {}};
    life.Attach();
    host.PluginGone();
    const HostTable* table = host.Table();
    HostResponse response{};
    HostRequest request{};
    request.method = kGet;
    request.path = "/a";
    request.callerContext = host.HostContext();
    table->SendRequest(table, &response, &request);
    // Answered, with nothing of the host's to release.
    EXPECT_EQ(TestSupport::Read(response.statusCode), 503u);
    EXPECT_STREQ(response.error, "The plugin has shut down.");
    EXPECT_EQ(TestSupport::Read(response.release), nullptr);
    table->WriteLog(table, 3, "late");
    table->ScheduleCall(table, "late", &NoteCall, &life, 0, 0);
    table->Yield(table);
    table->SubscribeEvent(table, "E", host.HostContext(), nullptr, nullptr, 0);
    EXPECT_TRUE(host.Requests().empty());
    EXPECT_TRUE(host.LogLines().empty());
    EXPECT_EQ(host.PendingCalls(), 0u);
    EXPECT_EQ(host.ProtocolViolations(),
              (std::vector<std::string>{
                  "SendRequest (GET /a) was called after the plugin's Shutdown returned",
                  "WriteLog was called after the plugin's Shutdown returned",
                  "ScheduleCall was called after the plugin's Shutdown returned",
                  "Yield was called after the plugin's Shutdown returned",
                  "SubscribeEvent was called after the plugin's Shutdown returned"}));
    // A new plugin starts with a clean slate.
    life.Attach();
    table->WriteLog(table, 3, "again");
    EXPECT_EQ(host.LogLines().size(), 1u);
}

// A delivery whose handler sends one request and releases its response, or not.
struct Handler {
    SimulatedHost* host;
    const char* path;
    bool release = true;
    Answer answer;
    HostResponse held{};
};
void BROX_HOST_CALL SendFromDelivery(HostEventRecord* record) {
    auto* handler = static_cast<Handler*>(record->userData);
    FakePlugin plugin(*handler->host);
    plugin.Send(handler->held, kDelete, handler->path);
    handler->answer = FakePlugin::Read(handler->held);
    if (handler->release) {
        handler->held.release(&handler->held);
    }
}

TEST(SimulatedHostTest, AShutdownInsideARequestComesBeforeTheAnswerAndTheReleaseCheckWaits) {
    for (const bool release : {true, false}) {
        SCOPED_TRACE(release ? "the frame releases its response" : "the frame keeps it");
        SimulatedHost host;
        host.SetResourceJson("/session", "{}");
        Lifetime life{&host, {}};
        life.Attach();
        Handler handler{&host, "/session", release, {}, {}};
        host.Table()->SubscribeEvent(host.Table(), "E", host.HostContext(), &SendFromDelivery,
                                     &handler, 0);
        host.Interrupt({Interruption::On::Request, "DELETE /session",
                        Interruption::Action::Shutdown, Interruption::Frame::Delivery, 1});
        host.Deliver("E", BindingProperty());
        EXPECT_EQ(life.seen, (std::vector<std::string>{"shutdown at 1 frames"}));
        // The request is answered all the same, after the Shutdown.
        EXPECT_EQ(handler.answer.status, 200u);
        EXPECT_FALSE(handler.answer.failed);
        EXPECT_EQ(host.PendingInterruptions(), 0u);
        // The subscription outlived Shutdown (the fake plugin kept it): a violation either way.
        std::vector<std::string> expected{"the subscription of E (context " +
                                          std::to_string(host.HostContext()) +
                                          ") outlived the plugin's Shutdown"};
        if (!release) {
            expected.push_back("the response of DELETE /session was never released");
        }
        EXPECT_EQ(host.ProtocolViolations(), expected);
    }
}

TEST(SimulatedHostTest, RulesActOnlyOnTheirCallTheirMatchAndTheirFrame) {
    SimulatedHost host;
    host.SetResourceJson("/a", "1");
    Lifetime life{&host, {}};
    life.Attach();
    FakePlugin plugin(host);
    const HostTable* table = host.Table();
    // Run-pending inside GET /a, twice: a call scheduled now runs inside the request.
    host.Interrupt({Interruption::On::Request, "/a", Interruption::Action::RunPending,
                    Interruption::Frame::Any, 2});
    // Shutdown only inside a delivery: never met below.
    host.Interrupt({Interruption::On::WriteLog, "bye", Interruption::Action::Shutdown,
                    Interruption::Frame::Delivery, 1});
    table->ScheduleCall(table, "now", &NoteCall, &life, 0, 0);
    (void)plugin.Request(kDelete, "/a");  // another method's path matches too: runs the call
    EXPECT_EQ(life.seen, (std::vector<std::string>{"call"}));
    (void)plugin.Request(kGet, "/b");  // no match
    table->ScheduleCall(table, "now", &NoteCall, &life, 0, 0);
    (void)plugin.Request(kGet, "/b");
    EXPECT_EQ(life.seen.size(), 1u);
    (void)plugin.Request(kGet, "/a");  // the second and last time
    EXPECT_EQ(life.seen.size(), 2u);
    table->ScheduleCall(table, "now", &NoteCall, &life, 0, 0);
    (void)plugin.Request(kGet, "/a");  // spent
    EXPECT_EQ(life.seen.size(), 2u);
    table->WriteLog(table, 3, "bye");  // outside any frame
    EXPECT_FALSE(host.PluginShutDown());
    EXPECT_EQ(host.PendingInterruptions(), 1u);
    // The calls run inside the requests come before the requests' records.
    std::vector<std::string> order;
    for (const Activity& activity : host.Activities()) {
        if (std::holds_alternative<CallRun>(activity)) {
            order.push_back("run");
        }
        if (const auto* request = std::get_if<HostRequestRecord>(&activity)) {
            order.push_back(request->methodName + " " + request->path);
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"run", "DELETE /a", "GET /b", "GET /b", "run",
                                               "GET /a", "GET /a"}));
    EXPECT_TRUE(host.ProtocolViolations().empty());
}

// A scheduled call that reads a stream and yields between its chunks.
struct Reader {
    SimulatedHost* host;
    std::vector<std::string> seen;
};
void BROX_HOST_CALL ReadWithYields(void* data) {
    auto* reader = static_cast<Reader*>(data);
    FakePlugin plugin(*reader->host);
    HostResponse response;
    plugin.Send(response, kGet, "/s");
    const HostTable* table = reader->host->Table();
    bool more = true;
    while (more) {
        char buffer[16];
        uint32_t length = sizeof buffer;
        if (!response.streamRead(response.stream, buffer, &length, &more)) {
            reader->seen.push_back("read failed");
            break;
        }
        reader->seen.push_back(std::string(buffer, length));
        if (more) {
            table->Yield(table);
        }
    }
    response.streamRelease(response.stream);
    response.release(&response);
}

TEST(SimulatedHostTest, AShutdownAtAYieldStopsTheStreamAndRunsNothingMore) {
    SimulatedHost host;
    host.SetResourceStream("/s", {"[1", ",2", "]"});
    Lifetime life{&host, {}};
    life.Attach();
    Reader reader{&host, {}};
    host.Interrupt({Interruption::On::Yield, "GET /s", Interruption::Action::Shutdown,
                    Interruption::Frame::ScheduledCall, 1});
    const HostTable* table = host.Table();
    table->ScheduleCall(table, "read", &ReadWithYields, &reader, 0, 0);
    table->ScheduleCall(table, "other", &NoteCall, &life, 0, 0);
    EXPECT_TRUE(host.RunNext());
    EXPECT_EQ(life.seen, (std::vector<std::string>{"shutdown at 1 frames"}));
    // The second read came after Shutdown: refused, and the yield ran no call.
    EXPECT_EQ(reader.seen, (std::vector<std::string>{"[1", "read failed"}));
    EXPECT_EQ(host.PendingCalls(), 0u);
    EXPECT_EQ(host.ProtocolViolations(),
              (std::vector<std::string>{
                  "the stream read function was called after the plugin's Shutdown returned"}));
}

TEST(SimulatedHostTest, StreamsOnErrorAnswersAndOnOtherMethodsMustBeReleasedToo) {
    SimulatedHost host;
    StreamOptions failed;
    failed.status = 500;
    failed.error = "broken";
    host.SetResourceStream("/e", {"x"}, failed);
    host.Resources().SetMethodStream("/e", kPost, {"y"});
    FakePlugin plugin(host);
    HostResponse response;
    plugin.Send(response, kGet, "/e");
    EXPECT_EQ(TestSupport::Read(response.statusCode), 500u);
    EXPECT_STREQ(response.error, "broken");
    ASSERT_NE(TestSupport::Read(response.stream), nullptr);
    response.release(&response);  // the stream is not released
    plugin.Send(response, kPost, "/e");
    EXPECT_EQ(TestSupport::Read(response.error), nullptr);
    ASSERT_NE(TestSupport::Read(response.stream), nullptr);
    response.streamRelease(response.stream);
    response.release(&response);
    EXPECT_EQ(host.ProtocolViolations(),
              (std::vector<std::string>{"the stream of GET /e was never released"}));
}

struct Item {
    int32_t id = 0;
    std::string label;
};

TEST(SimulatedHostTest, EndpointCallsGoThroughTheRecordsAndReleaseTheResponseOnce) {
    const auto exercise = [] {
        BindingApi api;
        api.RegisterStruct<Item>("Item").AddField(&Item::id, "id").AddField(&Item::label, "label");
        // The id comes from the path template and the prefix from the query. The call by function
        // name further down sends no prefix and still succeeds, so that argument may be left out.
        api.RegisterFunction(
            "GetItem",
            [](int32_t id, std::string prefix) {
                return Item{id, prefix + std::to_string(id)};
            },
            {"/items/{id}", HttpMethod::Get},
            {{"id", ArgumentLocation::Path}, {"prefix", ArgumentLocation::Query, true}});
        api.RegisterFunction("Sum", [](int32_t a, int32_t b) { return a + b; },
                             {"/sum", HttpMethod::Post},
                             {{"a", ArgumentLocation::Body}, {"b", ArgumentLocation::Header}});
        // A handler can return an HTTP response instead of an item; its 404 and text come back as
        // the status and error of the call.
        api.RegisterResource("/items/v1/none", []() -> ResourceAnswer<Item> {
            return HttpResponse{404, "Nothing here."};
        });
        const HostApiInterface description = api.BuildHostApi();

        SimulatedHost host;
        EndpointRequest get;
        get.path = "/items/7";
        // The space and "#" have to be encoded when the host appends them to the path. The label
        // "item #7" shows that they come back unchanged after decoding.
        get.query = {{"prefix", "item #"}};
        CallResult result = host.Call(description, get);
        EXPECT_TRUE(result.found);
        EXPECT_EQ(result.endpoint, "GetItem");
        EXPECT_FALSE(result.failed) << result.error;
        EXPECT_EQ(result.value.FindMember("id").GetSigned(), 7);
        EXPECT_EQ(result.value.FindMember("label").GetStringView(), "item #7");

        EndpointRequest sum;
        sum.method = HttpMethod::Post;
        sum.path = "/sum";
        sum.headers = {{"b", "5"}};
        sum.contentType = "application/json";
        // The two arguments come from different places: 2 from the JSON body and 5 from the header
        // "b", which add up to 7.
        sum.body = "2";
        result = host.Call(description, sum);
        EXPECT_FALSE(result.failed) << result.error;
        EXPECT_EQ(result.value.GetSigned(), 7);

        EndpointRequest none;
        none.path = "/items/v1/none";
        result = host.Call(description, none);
        EXPECT_TRUE(result.failed);
        EXPECT_EQ(result.status, 404u);
        EXPECT_EQ(result.error, "Nothing here.");

        EndpointRequest byName;
        byName.functionName = "GetItem";
        byName.path = "/items/3";
        EXPECT_EQ(host.Call(description, byName).value.FindMember("id").GetSigned(), 3);

        // The path fits GetItem but the method does not. The host itself answers with 404 and
        // found stays false, unlike the 404 above, which came from a matched endpoint.
        EndpointRequest wrongMethod;
        wrongMethod.method = HttpMethod::Delete;
        wrongMethod.path = "/items/7";
        result = host.Call(description, wrongMethod);
        EXPECT_FALSE(result.found);
        EXPECT_EQ(result.status, 404u);
        EXPECT_EQ(result.error, "No endpoint matches DELETE /items/7");
        EXPECT_TRUE(host.ProtocolViolations().empty());
    };
    exercise();  // process-wide state (the page source's first region) is made once
    // Everything the lambda creates, including the API, its description and the host, is destroyed
    // when it returns, so a second run must leave the live byte count where it was.
    const Memory::CounterSnapshot before = Memory::ReadCounters();
    exercise();
    const Memory::CounterSnapshot after = Memory::ReadCounters();
    EXPECT_EQ(after.LiveBytes(), before.LiveBytes());
}

TEST(SimulatedHostTest, AHostGivesBackEverythingItAllocated) {
    const auto exercise = [] {
        SimulatedHost host;
        FakePlugin plugin(host);
        host.SetResourceJson("/a", R"({"x": [1, 2, "three"]})");
        host.SetResourceStream("/s", {"abc", "def"});
        host.SetResourceError("/e", 500, "broken");
        plugin.Request(kGet, "/a");
        plugin.Request(kGet, "/e");
        HostResponse streamed;
        plugin.Send(streamed, kGet, "/s");
        ReadStream(streamed);
        streamed.release(&streamed);
        HostResponse leaked;  // never released: the host still frees its memory
        plugin.Send(leaked, kGet, "/a");
        host.Table()->SubscribeEvent(host.Table(), "OnX", 1, &Remember, nullptr, 0);
        // The payload text is long enough to need memory of its own, so the copy kept by Remember
        // shows up in the counters until gSeen is cleared.
        host.Deliver("OnX", Json(R"({"big": "a text longer than a short string"})"));
        host.Table()->WriteLog(host.Table(), 0, "line");
    };
    gSeen.clear();
    exercise();  // warms up process-wide state (the page source keeps its first region)
    // Drops the property copied during the warm-up run. clear() keeps the vector's capacity, so
    // the second run's single delivery fits without growing it and the counters can match.
    gSeen.clear();
    const Memory::CounterSnapshot before = Memory::ReadCounters();
    exercise();
    // Must come before the second snapshot: gSeen outlives the lambda, and its entry would
    // otherwise count as memory still in use.
    gSeen.clear();
    const Memory::CounterSnapshot after = Memory::ReadCounters();
    EXPECT_EQ(after.LiveBytes(), before.LiveBytes());
    EXPECT_EQ(after.LiveBlocks(), before.LiveBlocks());
}

}  // namespace
}  // namespace Brox::Host
