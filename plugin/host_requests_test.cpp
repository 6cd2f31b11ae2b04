// Requests to the host through the simulated host: the request record, the four message forms
// and their codes, streamed answers read in 4096-byte chunks with yields, the release of every
// response exactly once, and telemetry.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "binding/binding_result.h"
#include "formats/json_reader.h"
#include "plugin/plugin_test_support.h"
#include "plugin/telemetry_sender.h"
#include "testing/describe_property.h"
#include "testing/leak_check.h"

namespace Brox::Client::PluginTestSupport {
namespace {

// Each test runs on its own started harness, and the check in TearDown fails it if the simulated
// host recorded a protocol violation, such as a response released twice or not at all. A test
// therefore covers the release of its responses without a line of its own.
class HostRequests : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the bodies may use Module()
    // without checking that the harness started.
    void SetUp() override { ASSERT_TRUE(harness.Start()); }
    void TearDown() override { EXPECT_TRUE(harness.host.ProtocolViolations().empty()); }
    TestModule& Module() { return harness.Module(); }
    // Needs at least one recorded request, since back() on an empty list is undefined. The record
    // is returned by value, so a copy kept in a test does not change with later requests.
    Host::HostRequestRecord LastRequest() const { return harness.host.Requests().back(); }
    // Yields recorded so far.
    std::size_t Yields() const { return harness.host.Yields(); }

    ModuleHarness harness;
};

TEST_F(HostRequests, RequestRecordsCarryMethodPathAndContext) {
    harness.host.SetResourceJson("/a/v1/value", "42");
    ASSERT_TRUE(Module().Delete("/a/v1/value"));
    Host::HostRequestRecord request = LastRequest();
    // The codes in this file are written as plain numbers (1 Delete, 2 Get, 6 Post, 7 Put), so a
    // renumbering on the way to the host fails here even if HttpMethod changes with it.
    EXPECT_EQ(request.method, 1u);
    EXPECT_EQ(request.path, "/a/v1/value");
    EXPECT_EQ(request.callerContext, harness.host.HostContext());
    EXPECT_TRUE(request.argumentNames.empty());

    // The query stays part of the recorded path, yet the request succeeds although the resource
    // was set without it.
    ASSERT_TRUE(Module().Send(HttpMethod::Put, "/a/v1/value?x=1"));
    EXPECT_EQ(LastRequest().method, 7u);
    EXPECT_EQ(LastRequest().path, "/a/v1/value?x=1");
    // A method outside 1 to 8 goes out as 0.
    (void)Module().Send(static_cast<HttpMethod>(42), "/a/v1/value");
    EXPECT_EQ(LastRequest().method, 0u);

    // The Delete and Put above leave the configured answer in place, so 42 is still read back.
    RequestOutcome<BindingProperty> value = Module().Get("/a/v1/value");
    ASSERT_TRUE(value);
    EXPECT_EQ(value.Value().GetUnsigned(), 42u);
    EXPECT_EQ(LastRequest().method, 2u);
    RequestOutcome<std::int64_t> typed = Module().GetAs<std::int64_t>("/a/v1/value");
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed.Value(), 42);
}

TEST_F(HostRequests, OutcomesOfErrorAnswersAndUnconvertibleResults) {
    harness.host.SetResourceError("/a/v1/missing", 404, "Nothing here");
    // This is 2^64 - 1: it fits an unsigned 64-bit number but exceeds the int64 maximum of
    // 9223372036854775807, so GetAs has to report an error instead of wrapping to -1.
    harness.host.SetResourceJson("/a/v1/big", "18446744073709551615");
    harness.host.SetResourceJson("/a/v1/text", "\"five\"");
    // A status of 500 without an error text is a success: only the text decides.
    harness.host.SetMethodAnswer("/a/v1/odd", HttpMethod::Delete, 500);

    // The four requests are sent while this table is initialised, so the answers above have to be
    // set first. An error answer carries the host's status as its code, while a result that
    // arrives but cannot be converted gives 0.
    const struct {
        RequestOutcome<std::int64_t> outcome;
        std::int32_t code;
        std::string message;
    } cases[] = {
        {Module().GetAs<std::int64_t>("/a/v1/missing"), 404,
         "Error response for GET /a/v1/missing: Nothing here"},
        {Module().GetAs<std::int64_t>("/a/v1/big"), 0,
         "Error converting response for GET /a/v1/big: "},
        {Module().GetAs<std::int64_t>("/a/v1/text"), 0,
         "Error converting response for GET /a/v1/text: "},
        {Module().GetAs<std::int64_t>("/a/v1/unset"), 404,
         "Error response for GET /a/v1/unset: Resource not found: /a/v1/unset"},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.outcome) << c.message;
        EXPECT_EQ(c.outcome.Error().code, c.code) << c.message;
        // Only the start is compared, because a conversion error goes on with the converter's own
        // detail after the colon.
        EXPECT_TRUE(c.outcome.Error().message.starts_with(c.message)) << c.outcome.Error().message;
    }
    EXPECT_NE(cases[1].outcome.Error().message.find("'<result>'"), std::string::npos)
        << cases[1].outcome.Error().message;
    EXPECT_TRUE(Module().Delete("/a/v1/odd"));
    // Shows that the 500 really reached the response, so the success above does not come from a
    // replaced status.
    EXPECT_EQ(LastRequest().status, 500u);
    const RequestOutcome<void> deleted = Module().Delete("/a/v1/unset");
    ASSERT_FALSE(deleted);
    EXPECT_EQ(Format("%1", deleted),
              "Error response for DELETE /a/v1/unset: Resource not found: /a/v1/unset (404)");
}

TEST_F(HostRequests, BodiesGoOutAsTheOnlyArgumentOrTheRequestIsNotSent) {
    ASSERT_TRUE(harness.host.SetResourceJson("/a/v1/store", "{}"));
    ASSERT_TRUE(Module().SendWithBody(HttpMethod::Post, "/a/v1/store", TestRecord{9, "nine"}));
    Host::HostRequestRecord request = LastRequest();
    EXPECT_EQ(request.method, 6u);
    // One empty string means one argument without a name. The assertion also guards the
    // ElementAt(0) below against an empty list.
    ASSERT_EQ(request.argumentNames, std::vector<std::string>{""});
    const BindingProperty& argument = request.arguments.ElementAt(0);
    EXPECT_EQ(argument.FindMember("id").GetSigned(), 9);
    EXPECT_EQ(argument.FindMember("name").GetStringView(), "nine");

    // A record type that is not registered cannot be converted: nothing is sent.
    struct Unregistered {
        int x = 0;
    };
    // Counted before the call, because the 400 below must be produced on the plugin's side: an
    // unchanged count shows that the host never saw the request.
    const std::size_t sent = harness.host.Requests().size();
    const RequestOutcome<void> refused =
        Module().SendWithBody(HttpMethod::Post, "/a/v1/store", Unregistered{});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.Error().code, 400);
    EXPECT_TRUE(refused.Error().message.starts_with(
        "Request not sent: Error converting parameters for POST /a/v1/store: "))
        << refused.Error().message;
    EXPECT_EQ(harness.host.Requests().size(), sent);

    // Telemetry: POST under the telemetry prefix, ready at return.
    BindingProperty payload;
    payload.Member("ms").SetSigned(12);
    ASSERT_TRUE(harness.host.SetResourceJson("/telemetry/v1/events/start", "{}"));
    auto future = Module().Telemetry()->SendTelemetry("start", payload);
    // Waiting for zero seconds tells a finished future from a pending or deferred one without
    // blocking, which get() alone would not.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_TRUE(future.get());
    EXPECT_EQ(LastRequest().path, "/telemetry/v1/events/start");
    EXPECT_EQ(LastRequest().method, 6u);
    EXPECT_EQ(LastRequest().arguments.ElementAt(0).FindMember("ms").GetSigned(), 12);
}

// The plugin converts a body into a host value of its own for the call; it gives that value
// back once the host returned, whether the host took the request or refused it.
TEST_F(HostRequests, ABodyIsGivenBackWhateverTheHostAnswered) {
    ASSERT_TRUE(harness.host.SetResourceJson("/a/v1/store", "{}"));
    harness.host.SetMethodAnswer("/a/v1/refused", HttpMethod::Post, 403, "Forbidden");
    TestSupport::ExpectSecondRunLeavesNothing([&] {
        EXPECT_TRUE(Module().SendWithBody(HttpMethod::Post, "/a/v1/store", TestRecord{9, "nine"}));
        EXPECT_FALSE(
            Module().SendWithBody(HttpMethod::Post, "/a/v1/refused", TestRecord{9, "nine"}));
        harness.host.ClearActivities();  // the host's own record of the requests
    });
}

TEST_F(HostRequests, StreamsAreReadInChunksWithYieldsBetweenShortOnes) {
    const struct {
        const char* name;
        std::vector<std::string> chunks;
        std::size_t yields;
        const char* value;  // the JSON text the chunks make, read back
    } cases[] = {
        // 4096, 4096, then a short last chunk: three reads, no yield.
        {"full chunks", {"[" + std::string(4095, ' '), std::string(4096, ' '), "1]"}, 0, "[1]"},
        // A short chunk with more to come yields once before the next read.
        {"short chunk", {"[1,", "2]"}, 1, "[1,2]"},
        // Zero bytes with more set yield too.
        {"empty chunk", {"[", "", "3]"}, 2, "[3]"},
        // A chunk of exactly 4096 bytes with more to come reads again without a yield.
        {"exact chunk", {"[" + std::string(4095, ' '), "4]"}, 0, "[4]"},
    };
    for (const auto& c : cases) {
        const std::string path = std::string("/a/v1/stream/") + c.name;
        harness.host.SetResourceStream(path, c.chunks);
        const std::size_t before = Yields();
        RequestOutcome<BindingProperty> answer = Module().Get(path);
        ASSERT_TRUE(answer) << c.name << ": " << answer.Error().message;
        EXPECT_EQ(Yields() - before, c.yields) << c.name;
        BindingResult expected = PropertyFromJson(std::string(c.value));
        EXPECT_EQ(Brox::TestSupport::DescribeProperty(answer.Value()),
                  Brox::TestSupport::DescribeProperty(expected.Value()))
            << c.name;
        EXPECT_TRUE(LastRequest().streamed) << c.name;
    }
    const auto waits = harness.host.Waits();
    ASSERT_GE(waits.size(), 2u);
    EXPECT_TRUE(waits[0].enter);
    EXPECT_EQ(waits[0].label, "Wait: yield");
    EXPECT_FALSE(waits[1].enter);
}

TEST_F(HostRequests, StreamFailuresAreReportedAndTheStreamStillReleased) {
    Host::StreamOptions failing;
    failing.failAtRead = 1;
    harness.host.SetResourceStream("/a/v1/broken", {"[1,", "2]"}, failing);
    RequestOutcome<BindingProperty> broken = Module().Get("/a/v1/broken");
    ASSERT_FALSE(broken);
    // A failure while reading has the code 0, like a failed conversion, not the status of the
    // response.
    EXPECT_EQ(broken.Error().code, 0);
    EXPECT_EQ(broken.Error().message,
              "Error reading streamed response for GET /a/v1/broken: Stream read error");

    // Here every read succeeds but the text ends inside an object, so it is the parser that fails.
    // It is reported under the same prefix as a read error.
    harness.host.SetResourceStream("/a/v1/garbled", {"{\"a\":"});
    RequestOutcome<BindingProperty> garbled = Module().Get("/a/v1/garbled");
    ASSERT_FALSE(garbled);
    EXPECT_EQ(garbled.Error().code, 0);
    EXPECT_TRUE(garbled.Error().message.starts_with(
        "Error reading streamed response for GET /a/v1/garbled: "))
        << garbled.Error().message;
    // TearDown checks that both responses and both streams were released exactly once.
}

// Load without Start leaves the module without host services. The request then reaches
// PluginAppModule::HostSendRequest, which finds no table and fills in the 503 itself.
TEST(HostRequestsWithoutHost, RequestsBeforeInitializeFailWithoutCrashing) {
    ModuleHarness harness;
    ASSERT_TRUE(harness.Load());
    const RequestOutcome<BindingProperty> answer = harness.Module().Get("/a/v1/value");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.Error().code, 503);
}

}  // namespace
}  // namespace Brox::Client::PluginTestSupport
