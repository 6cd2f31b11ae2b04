/*
 * Implements a small plugin that a host loads through TestPluginLoad and then drives through
 * callbacks. Loading creates one TestModule, registers its HTTP functions and status resource on
 * it, and hands out pointers into it. Initialize stores the host's services, subscribes to an
 * input event and schedules the first tick. From then on ticks and inputs work on the same module:
 * inputs set the count, the slowness and the crash switch that later ticks use. Shutdown
 * unsubscribes and deletes the module, which ends the life of every pointer given out at load.
 */
#include "host/testing/test_plugin.h"

#if defined(_WIN32)
#include <windows.h>
#endif

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <thread>

#include "core/memory/counting_allocator.h"
#include "remoting/binding_api.h"
#include "remoting/host_response.h"
#include "remoting/host_value_conversion.h"

namespace {

using namespace Brox;

// Registered as an API struct at load and also copied member by member into the event that Tick
// fires, so a new field has to be added in both places to show up in both.
struct TestStatus {
    int32_t count = 0;
    std::string text;
};

struct TestModule {
    BindingApi api;
    HostApiInterface description{};
    PluginCallbacks callbacks{};
    // Null until Initialize stores it. Table(), Context() and Log() dereference it unchecked, so
    // they may be used only after that.
    HostServices* services = nullptr;
    TestStatus status;
    int ticks = 0;
    int slowMilliseconds = 0;  // how long each tick and each delivery works
    bool crashInTick = false;

    const HostTable* Table() const { return services->table; }
    uint32_t Context() const { return services->hostContext; }
    void Log(int32_t level, const std::string& text) const {
        Table()->WriteLog(Table(), level, text.c_str());
    }
};

// Subscribing and unsubscribing both use this name together with the host context, so the two
// calls must keep the same pair.
constexpr const char* kInputChannel = "OnJsonApiEvent_test-plugin_v1_input";

// Renders a value for the log: the string abc comes out in quotes, without escaping, and an empty
// value as null. Kinds without a case, such as a structure, show only their kind name, not their
// content.
std::string Show(const BindingProperty& value) {
    switch (value.Kind()) {
        case BindingPropertyKind::Signed:
            return std::to_string(value.GetSigned());
        case BindingPropertyKind::Unsigned:
            return std::to_string(value.GetUnsigned());
        case BindingPropertyKind::Bool:
            return value.GetBool() ? "true" : "false";
        case BindingPropertyKind::String:
            return std::string("\"") + value.GetString() + "\"";
        case BindingPropertyKind::Empty:
            return "null";
        default:
            return value.KindName();
    }
}

// Works for `milliseconds` (a sleep stands for the work).
void Work(int milliseconds) {
    if (milliseconds > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Ends the process as a faulting plugin does: the access violation's signal (or on Windows its
// exception), raised as such rather than by a store through null, which the sanitizers would
// report themselves.
[[noreturn]] void Fault() {
#if defined(_WIN32)
    RaiseException(EXCEPTION_ACCESS_VIOLATION, 0, 0, nullptr);
#else
    std::raise(SIGSEGV);
#endif
    // Reached if a handler for the signal or exception lets execution continue; without it the
    // function could return, which [[noreturn]] forbids.
    std::abort();
}

// Schedules itself again for the same instant, for ever.
void BROX_HOST_CALL Spin(void* userData) {
    // Each run queues exactly one successor, so one start keeps one chain going, and a second
    // "spin" input adds another chain beside it.
    auto* module = static_cast<TestModule*>(userData);
    module->Table()->ScheduleCall(module->Table(), "Test: spin", &Spin, module, 0.0, 0);
}

void BROX_HOST_CALL Later(void* userData) {
    static_cast<TestModule*>(userData)->Log(3, "test-plugin: later");
}

void BROX_HOST_CALL Tick(void* userData) {
    auto* module = static_cast<TestModule*>(userData);
    // The next tick is due one second after this one began, on the plugin's own clock, as the
    // plugin runtime's timers compute it.
    const auto began = std::chrono::steady_clock::now();
    if (module->crashInTick)
        Fault();
    // An exception must not leave a callback that the host calls, so it is swallowed here. One
    // thrown before the rescheduling below also ends the series of ticks.
    try {
        Work(module->slowMilliseconds);
        ++module->ticks;
        module->status.text = "tick " + std::to_string(module->ticks);
        module->Log(3, "test-plugin: tick " + std::to_string(module->ticks));
        BindingProperty event;
        event.Member("uri").SetString("/test-plugin/v1/status");
        event.Member("eventType").SetString("Update");
        event.Member("data").Member("count").SetSigned(module->status.count);
        event.Member("data").Member("text").SetString(module->status.text);
        // Value-initialised, so the members not set here, userData among them, are zero or null.
        HostEventRecord record{};
        record.name = "OnJsonApiEvent";
        ToHostValue(&record.payload, event, nullptr);
        module->Table()->FireEvent(module->Table(), &record);
        // The payload built by ToHostValue still belongs to this function after FireEvent, so it
        // is released here once the event has been fired.
        ReleaseHostValue(&record.payload);
        // Ticks 1 and 2 schedule a successor and tick 3 does not, so a full run has three ticks.
        // The work time is taken off the delay: after 200 ms of work it is about 0.8 s, and after
        // 1500 ms it is about -0.5 s, passed on as a negative number.
        if (module->ticks < 3) {
            const std::chrono::duration<double> delay =
                began + std::chrono::seconds(1) - std::chrono::steady_clock::now();
            module->Table()->ScheduleCall(module->Table(), "Test: tick", &Tick, module,
                                          delay.count(), 0);
        }
    } catch (...) {
    }
}

// Handles one input: it asks the host for the plugin's config, applies the switches in a
// structured "data" member, updates the count and logs both. The config request comes first, so a
// "slow" value in the same input doesn't delay it.
void BROX_HOST_CALL OnInput(HostEventRecord* record) {
    if (record == nullptr || record->userData == nullptr)
        return;
    auto* module = static_cast<TestModule*>(record->userData);
    try {
        BindingProperty payload;
        HostResponse scratch{};
        if (!FromHostValue(&scratch, payload, record->payload, "<result>")) {
            ReleaseResponse(&scratch);
            return;
        }
        const BindingProperty& data = payload.FindMember("data");
        HostRequest request{};
        request.method = 2;  // GET
        request.path = "/test-plugin/v1/config";
        request.callerContext = module->Context();
        HostResponse response{};
        module->Table()->SendRequest(module->Table(), &response, &request);
        std::string config;
        // The error text and the value are read before the response is released below, because
        // config must hold its own copy by then.
        if (response.error != nullptr) {
            config =
                std::string("error ") + std::to_string(response.statusCode) + " " + response.error;
        } else {
            BindingProperty value;
            HostResponse failure{};
            config = FromHostValue(&failure, value, response.value, "<result>") ? Show(value)
                                                                                : "unreadable";
            ReleaseResponse(&failure);
        }
        if (response.release != nullptr)
            response.release(&response);
        if (data.Kind() == BindingPropertyKind::Structure) {
            // The current value is passed as the fallback, so an input without a usable "slow"
            // keeps the earlier setting. The crash switch is instead set anew by each structured
            // input: anything but "tick" turns it off.
            module->slowMilliseconds = static_cast<int>(data.FindMember("slow").GetUnsigned(
                static_cast<uint64_t>(module->slowMilliseconds)));
            module->crashInTick = data.FindMember("crash").GetStringView() == "tick";
            if (data.FindMember("spin").GetBool()) {
                module->Table()->ScheduleCall(module->Table(), "Test: spin", &Spin, module, 0.0, 0);
            }
            // Slow work, then a call half a second from now.
            Work(module->slowMilliseconds);
            // Scheduled after the work, so with "slow" at 200 the call falls due about 0.7 s after
            // the work began.
            module->Table()->ScheduleCall(module->Table(), "Test: later", &Later, module, 0.5, 0);
        }
        // The current count is the innermost fallback. A negative count survives the casts: -1
        // becomes the largest uint64_t and turns back into -1 as int64_t.
        module->status.count = static_cast<int32_t>(data.GetSigned(
            static_cast<int64_t>(data.GetUnsigned(static_cast<uint64_t>(module->status.count)))));
        module->Log(3, "test-plugin: input " + Show(data) + ", config " + config);
    } catch (...) {
    }
}

bool BROX_HOST_CALL Initialize(void* object, HostServices* services) {
    auto* module = static_cast<TestModule*>(object);
    if (module == nullptr || services == nullptr || services->table == nullptr)
        return false;
    try {
        // Must come before the first use of Table(), Context() or Log(), which read this pointer.
        module->services = services;
        const HostTable* table = module->Table();
        table->SubscribeEvent(table, kInputChannel, module->Context(), &OnInput, module, 0);
        table->ScheduleCall(table, "Test: tick", &Tick, module, 1.0, 0);
        module->Log(3, "test-plugin: started");
        return true;
    } catch (...) {
        return false;
    }
}

void BROX_HOST_CALL Shutdown(void* object) {
    auto* module = static_cast<TestModule*>(object);
    if (module == nullptr)
        return;
    try {
        // Services are still null if Initialize turned its arguments down, and then there is no
        // subscription to remove.
        if (module->services != nullptr)
            module->Table()->UnsubscribeEvent(module->Table(), kInputChannel, module->Context());
    } catch (...) {
    }
    // Outside the try block, so the module is freed even if unsubscribing throws.
    delete module;
}

void BROX_HOST_CALL GetMemoryStats(void*, PluginMemoryStats* stats) {
    if (stats == nullptr)
        return;
    // One snapshot feeds all the figures, so they come from a single reading of the counters.
    const Memory::CounterSnapshot counters = Memory::ReadCounters();
    stats->peakLiveBytes = counters.peakLiveBytes;
    stats->liveBlocksAtPeak = counters.liveBlocksAtPeak;
    stats->bytesAllocated = counters.bytesAllocated;
    stats->allocations = counters.allocations;
    stats->bytesFreed = counters.bytesFreed;
    stats->frees = counters.frees;
    stats->zero[0] = stats->zero[1] = 0;
}

}  // namespace

extern "C" void* BROX_HOST_CALL TestPluginLoad(BroxPluginHostInfo* info) {
    if (info == nullptr)
        return nullptr;
    // Read before the next line overwrites the host's version with the plugin's own. On a mismatch
    // the host thus still gets 18.0.0 back, with the pointers cleared and a null result.
    const bool compatible = info->apiMajor == 18;
    info->apiMajor = 18;
    info->apiMinor = 0;
    info->apiPatch = 0;
    info->callbacks = nullptr;
    info->instance = nullptr;
    info->fullName = nullptr;
    info->api = nullptr;
    if (!compatible)
        return nullptr;
    try {
        auto* module = new TestModule;
        module->api.RegisterStruct<TestStatus>("TestStatus")
            .AddField(&TestStatus::count, "count", "How many inputs")
            .AddField(&TestStatus::text, "text");
        module->api.RegisterResource("/test-plugin/v1/status",
                                     [module]() -> ResourceAnswer<TestStatus> {
                                         // Until the first tick the resource answers 404, even if
                                         // PutStatus has already stored a status.
                                         if (module->ticks == 0)
                                             return HttpResponse{404, "No status yet."};
                                         return module->status;
                                     },
                                     {"Plugins", "Plugin ovq-be-test-plugin"});
        module->api.RegisterFunction(
            "Echo",
            [](std::string word, int32_t times) {
                std::string text;
                // Repeats the word at most 100 times: "ab" with 3 gives "ababab", 500 is cut to
                // 100, and zero or a negative number gives an empty string.
                for (int32_t i = 0; i < times && i < 100; ++i)
                    text += word;
                return text;
            },
            {"/test-plugin/v1/echo/{word}", HttpMethod::Get},
            {{"word", ArgumentLocation::Path}, {"times", ArgumentLocation::Query, true}});
        module->api.RegisterFunction("PutStatus",
                                     [module](TestStatus status) {
                                         // Replaces both fields, but the next tick writes its own
                                         // text over this one and leaves the count.
                                         module->status = status;
                                         return module->status;
                                     },
                                     {"/test-plugin/v1/status", HttpMethod::Put},
                                     {{"status", ArgumentLocation::Body}});
        // Built after the registrations above, so that the description covers them.
        module->description = module->api.BuildHostApi();
        module->callbacks = {&Initialize, &Shutdown, &GetMemoryStats};
        // These pointers lead into the module itself, so they stay valid only until Shutdown
        // deletes it.
        info->callbacks = &module->callbacks;
        info->instance = module;
        info->fullName = "ovq-be-test-plugin";
        info->api = &module->description;
        return module;
    } catch (...) {
        return nullptr;
    }
}
