// Event deliveries end to end against hand-written conversion of the same host value.
//
// The event is what the host sends when the shutdown plugin's notification resource changes: a
// host value structure {uri, eventType, data} whose data is a ShutdownNotification record
// {reason, countdown, additionalInfo} as the plugin publishes it. A module subscribed to the
// resource with a typed handler (SubscribeResource<ShutdownNotification>) receives it through
// the real delivery function the host calls (the callback its subscription handed the host):
// the payload becomes a dynamic value, the host core record PluginResourceEvent, the typed
// event, and the handler runs. The peer is what one writes by hand for the same result: the
// host value's members read straight into the same TypedResourceEvent<ShutdownNotification>,
// and the same handler called with it.
//
// The module is loaded and initialised through the plugin's C entry and callbacks over a host
// table of this program's own that records the subscription and answers every request with
// 404 (no initial value). A long-lived tree holds heap pages during the run (as the plugin's
// own values do), so the figures show the work of a delivery rather than the page source
// reserving and releasing its region each time.
//
// The program ends with one line per target, computed from the medians of this run:
//   ratio NAME: X.XX (target >= Y)
// delivery: hand-written / end to end (target >= 0.50).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "bench/internal/bench_support.h"
#include "binding/property.h"
#include "core/abi/host_records.h"
#include "plugin/event_names.h"
#include "plugin/plugin_app_module.h"
#include "plugin/plugin_load.h"
#include "remoting/host_response.h"
#include "remoting/host_value_conversion.h"
#include "shutdown/shutdown_types.h"

namespace {

using Brox::Client::PluginResourceEventType;
using Brox::Client::TypedResourceEvent;
using Brox::Client::Shutdown::Api::ShutdownNotification;
using Brox::Client::Shutdown::Api::ShutdownReason;

constexpr const char kUri[] = "/gux-shutdown/v1/notification";

// What every handler does with its event: enough to keep the conversion from being optimised
// away.
double g_sink = 0;
void Handle(const TypedResourceEvent<ShutdownNotification>& event) {
    g_sink += event.data.countdown + static_cast<double>(event.data.reason) +
              static_cast<double>(event.data.additionalInfo.size() + event.uri.size()) +
              static_cast<double>(event.eventType);
}

class DeliveryModule final : public Brox::Client::PluginAppModule {
public:
    void RegisterApi() override {
        RegisterEnum<ShutdownReason>("ShutdownReason")
            .AddValue("Invalid", ShutdownReason::Invalid)
            .AddValue("PlatformMaintenance", ShutdownReason::PlatformMaintenance)
            .AddValue("VnoAlphaDisabled", ShutdownReason::VnoAlphaDisabled)
            .AddValue("PlayerBanned", ShutdownReason::PlayerBanned);
        RegisterRecord<ShutdownNotification>("ShutdownNotification")
            .AddField(&ShutdownNotification::reason, "reason")
            .AddField(&ShutdownNotification::countdown, "countdown")
            .AddField(&ShutdownNotification::additionalInfo, "additionalInfo");
    }
    bool Start() override {
        SubscribeResource<ShutdownNotification>(
            kUri, [](const TypedResourceEvent<ShutdownNotification>& event) { Handle(event); });
        return true;
    }
};

void* BROX_HOST_CALL LoadDeliveryModule(Brox::PluginHostInfo* info) {
    return Brox::Client::LoadPlugin<DeliveryModule>(info, "delivery-bench");
}

// ---- the host: a table of its own -------------------------------------------------------------

struct Host {
    std::string channel;  // the resource's channel
    Brox::EventCallback delivery = nullptr;
    void* userData = nullptr;
};
Host g_host;

void BROX_HOST_CALL SendRequest(const Brox::HostTable*, Brox::HostResponse* response,
                                const Brox::HostRequest*) {
    std::memset(response, 0, sizeof *response);
    response->statusCode = 404;
    response->release = [](Brox::HostResponse* answered) {
        std::memset(answered, 0, sizeof *answered);
    };
}
void BROX_HOST_CALL Entry1(const Brox::HostTable*, uint32_t, uint32_t) {}
void BROX_HOST_CALL FireEvent(const Brox::HostTable*, const Brox::HostEventRecord*) {}
void BROX_HOST_CALL SubscribeEvent(const Brox::HostTable*, const char* name, uint32_t,
                                   Brox::EventCallback callback, void* userData, uint32_t) {
    if (name != nullptr && g_host.channel == name) {
        g_host.delivery = callback;
        g_host.userData = userData;
    }
}
void BROX_HOST_CALL UnsubscribeEvent(const Brox::HostTable*, const char*, uint32_t) {}
void BROX_HOST_CALL ScheduleCall(const Brox::HostTable*, const char*, Brox::ScheduledCallback,
                                 void*, double, uint32_t) {}
void BROX_HOST_CALL Yield(const Brox::HostTable*) {}
void BROX_HOST_CALL EnterWait(const Brox::HostTable*, const char*, uint32_t) {}
void BROX_HOST_CALL LeaveWait(const Brox::HostTable*) {}
void BROX_HOST_CALL WriteLog(const Brox::HostTable*, int32_t, const char*) {}

const Brox::HostTable kTable{SendRequest,  Entry1, FireEvent, SubscribeEvent, UnsubscribeEvent,
                             ScheduleCall, Yield,  EnterWait, LeaveWait,      WriteLog};
Brox::HostServices g_services{&kTable, 7};

// The module, loaded and initialised for the whole run, and the event as the host delivers it.
struct Fixture {
    Fixture() {
        g_host.channel = Brox::Client::ResourceChannelName(kUri);
        info.apiMajor = 18;
        module = LoadDeliveryModule(&info);
        if (module == nullptr || !info.callbacks->Initialize(module, &g_services) ||
            g_host.delivery == nullptr) {
            std::fprintf(stderr, "the delivery module did not load or subscribe\n");
            std::exit(1);
        }
        for (int i = 0; i < 256; ++i) {
            anchor.Member("member" + std::to_string(i)).SetSigned(i);
        }
        Brox::BindingProperty payload;
        payload.Member("uri").SetString(kUri);
        payload.Member("eventType").SetString("Update");
        Brox::BindingProperty& data = payload.Member("data");
        data.Member("additionalInfo").SetString("");
        data.Member("countdown").SetFloat(89.0);
        data.Member("reason").SetString("PlatformMaintenance");
        Brox::ToHostValue(&record.payload, payload, nullptr);
        record.name = g_host.channel.c_str();
        record.userData = g_host.userData;
    }
    ~Fixture() {
        Brox::ReleaseHostValue(&record.payload);
        info.callbacks->Shutdown(module);
    }

    Brox::PluginHostInfo info{};
    void* module = nullptr;
    Brox::BindingProperty anchor;
    Brox::HostEventRecord record{};
};

Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

// ---- the hand-written peer ----------------------------------------------------------------------

bool IsText(const Brox::HostValue& value) {
    return value.tag == BROX_HOST_VALUE_STRING || value.tag == BROX_HOST_VALUE_OWNED_STRING;
}
std::string_view TextOf(const Brox::HostValue& value) {
    const BroxHostText text = value.payload.text;
    return {text.data, text.length};
}

bool ReadNotification(const Brox::HostValue& value, ShutdownNotification& notification) {
    if (value.tag != BROX_HOST_VALUE_STRUCTURE) {
        return false;
    }
    const BroxHostMemberArray members = value.payload.structure;
    for (std::uint32_t i = 0; i < members.count; ++i) {
        const std::string_view name = members.members[i].name;
        const Brox::HostValue member = members.members[i].value;
        if (name == "reason" && IsText(member)) {
            static constexpr std::pair<std::string_view, ShutdownReason> kReasons[] = {
                {"Invalid", ShutdownReason::Invalid},
                {"PlatformMaintenance", ShutdownReason::PlatformMaintenance},
                {"VnoAlphaDisabled", ShutdownReason::VnoAlphaDisabled},
                {"PlayerBanned", ShutdownReason::PlayerBanned}};
            for (const auto& [text, reason] : kReasons) {
                if (TextOf(member) == text) {
                    notification.reason = reason;
                }
            }
        } else if (name == "countdown" && member.tag == BROX_HOST_VALUE_DOUBLE) {
            notification.countdown = static_cast<float>(member.payload.doubleValue);
        } else if (name == "additionalInfo" && IsText(member)) {
            notification.additionalInfo.assign(TextOf(member));
        }
    }
    return true;
}

bool ReadEvent(const Brox::HostValue& value, TypedResourceEvent<ShutdownNotification>& event) {
    if (value.tag != BROX_HOST_VALUE_STRUCTURE) {
        return false;
    }
    const BroxHostMemberArray members = value.payload.structure;
    for (std::uint32_t i = 0; i < members.count; ++i) {
        const std::string_view name = members.members[i].name;
        const Brox::HostValue member = members.members[i].value;
        if (name == "uri" && IsText(member)) {
            event.uri.assign(TextOf(member));
        } else if (name == "eventType" && IsText(member)) {
            const std::string_view type = TextOf(member);
            event.eventType = type == "Create"   ? PluginResourceEventType::Create
                              : type == "Update" ? PluginResourceEventType::Update
                                                 : PluginResourceEventType::Delete;
        } else if (name == "data" && !ReadNotification(member, event.data)) {
            return false;
        }
    }
    return true;
}

// ---- benchmarks -----------------------------------------------------------------------------

void BM_Delivery(benchmark::State& state) {
    Fixture& fixture = Shared();
    for (auto _ : state) {
        g_host.delivery(&fixture.record);
    }
    benchmark::DoNotOptimize(g_sink);
}
BENCHMARK(BM_Delivery);

void BM_HandWritten(benchmark::State& state) {
    Fixture& fixture = Shared();
    for (auto _ : state) {
        TypedResourceEvent<ShutdownNotification> event;
        if (ReadEvent(fixture.record.payload, event)) {
            Handle(event);
        }
    }
    benchmark::DoNotOptimize(g_sink);
}
BENCHMARK(BM_HandWritten);

}  // namespace

int main(int argc, char** argv) {
    // The two ways must hand the handler the same event: one delivery each, compared.
    Fixture& fixture = Shared();
    g_sink = 0;
    g_host.delivery(&fixture.record);
    const double delivered = g_sink;
    g_sink = 0;
    TypedResourceEvent<ShutdownNotification> event;
    if (!ReadEvent(fixture.record.payload, event)) {
        std::fprintf(stderr, "the hand-written conversion did not read the event\n");
        return 1;
    }
    Handle(event);
    if (delivered == 0 || delivered != g_sink) {
        std::fprintf(stderr, "the delivery and the hand-written conversion disagree: %g, %g\n",
                     delivered, g_sink);
        return 1;
    }

    const Brox::Bench::Medians medians = Brox::Bench::RunBenchmarks(argc, argv);
    const double delivery = medians.Median("BM_Delivery");
    const double handWritten = medians.Median("BM_HandWritten");
    std::printf("\n%-44s %10s\n", "median", "ns/event");
    std::printf("%-44s %10.0f  (%.0f per second)\n", "delivery through the module", delivery,
                1e9 / delivery);
    std::printf("%-44s %10.0f\n", "hand-written conversion", handWritten);
    std::printf("\n");
    Brox::Bench::PrintRatio("delivery", handWritten / delivery, "0.50");
    return 0;
}
