// The shutdown plugin's whole life with every one of its allocations refused in turn: the load
// (the handshake through its entry point), Initialize, a countdown to the logout (a switch turned
// on, the duration read, the ticks, the logout request), a GET of the notification resource
// through its endpoint and Shutdown, driven by the simulated host.
//
// The plugin is linked into this program, so the counting allocator it uses is this program's.
// Only the plugin's own requests are counted and refused: the host's work (the table entries,
// and the deliveries, ticks and answers the test asks of it) runs in a host scope. The host's
// table is handed to the plugin through a table of this test whose entries open that scope
// (so do the release and stream functions of the host's responses), and pass every callback the
// plugin gives the host (event handlers, scheduled calls) through a trampoline that closes it
// again while the plugin runs.
//
// Each refusal must end without a crash and without an exception reaching the host (every
// entry point is noexcept: one escaping would end the program), with no protocol violation on
// the host's side (every response released once, every subscription gone after Shutdown, no
// call into a module that is gone), and with every byte given back once the plugin shut down
// and the host was destroyed. A run in which no request was refused must give the log lines,
// fired events and requests of the reference run.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "binding/property.h"
#include "core/abi/host_records.h"
#include "core/memory/counting_allocator.h"
#include "host/simulated_host.h"
#include "plugin/plugin_load.h"
#include "shutdown/shutdown_module.h"
#include "testing/allocation_failure_driver.h"

namespace Brox::Client::Shutdown {
namespace {

// ---- refusing the plugin's allocations only ---------------------------------------------

struct Refusals {
    int hostDepth = 0;         // > 0: the host (or the test) is running, not the plugin
    bool armed = false;        // counting and refusing
    std::uint64_t failAt = 0;  // the plugin's request to refuse (1 = the first); 0: none
    std::uint64_t requests = 0;
    bool refused = false;
    Memory::AllocatorHooks previous{};
};
Refusals g_refusals;

bool RefuseThis() {
    if (!g_refusals.armed || g_refusals.hostDepth > 0) {
        return false;
    }
    ++g_refusals.requests;
    if (g_refusals.requests == g_refusals.failAt) {
        g_refusals.refused = true;
        return true;
    }
    return false;
}

void* AllocateHook(void* context, std::size_t size) {
    return RefuseThis() ? nullptr : g_refusals.previous.allocate(context, size);
}
void FreeHook(void* context, void* block) {
    g_refusals.previous.free(context, block);
}
void* ReallocateHook(void* context, void* block, std::size_t size) {
    return RefuseThis() ? nullptr : g_refusals.previous.reallocate(context, block, size);
}
char* DuplicateHook(void* context, const char* text) {
    return RefuseThis() ? nullptr : g_refusals.previous.duplicateString(context, text);
}
std::size_t BlockSizeHook(void* context, void* block) {
    return g_refusals.previous.blockSize(context, block);
}

class RefusalHooks {
public:
    RefusalHooks() {
        const Memory::AllocatorHooks current = Memory::DefaultHooks();
        g_refusals.previous = Memory::InstallHooks(
            Memory::AllocatorHooks{&AllocateHook, &FreeHook, &ReallocateHook, &DuplicateHook,
                                   &BlockSizeHook, current.context});
    }
    ~RefusalHooks() { Memory::InstallHooks(g_refusals.previous); }
};

// The host, or the test acting for it, is running.
struct HostScope {
    HostScope() { ++g_refusals.hostDepth; }
    ~HostScope() { --g_refusals.hostDepth; }
};
// The plugin is running (called by the host).
struct PluginScope {
    PluginScope() : saved(g_refusals.hostDepth) { g_refusals.hostDepth = 0; }
    ~PluginScope() { g_refusals.hostDepth = saved; }
    int saved;
};

// ---- the host table the plugin is given -------------------------------------------------

// A callback the plugin handed the host, with its own user data; the host gets a trampoline
// and a pointer to one of these.
struct Forward {
    EventCallback event = nullptr;
    ScheduledCallback scheduled = nullptr;
    void* userData = nullptr;
};

class ScopedTable {
public:
    explicit ScopedTable(Host::SimulatedHost& host) : host_(host) {
        g_table = this;
        table_ = HostTable{&SendRequest, &Entry1, &FireEvent, &Subscribe, &Unsubscribe,
                           &Schedule,    &Yield,  &EnterWait, &LeaveWait, &WriteLog};
        services_ = HostServices{&table_, host.HostContext()};
    }
    ~ScopedTable() { g_table = nullptr; }
    HostServices* Services() { return &services_; }

private:
    static const HostTable* Real() { return g_table->host_.Table(); }

    // The records live in a fixed array, so that keeping them allocates nothing.
    Forward* Keep(Forward forward) {
        for (std::size_t i = 0; i < used_; ++i) {
            if (forwards_[i].event == forward.event &&
                forwards_[i].scheduled == forward.scheduled &&
                forwards_[i].userData == forward.userData) {
                return &forwards_[i];
            }
        }
        if (used_ == forwards_.size()) {
            return nullptr;
        }
        forwards_[used_] = forward;
        return &forwards_[used_++];
    }

    static void BROX_HOST_CALL EventTrampoline(HostEventRecord* record) {
        const auto* forward = static_cast<const Forward*>(record->userData);
        HostEventRecord copy = *record;
        copy.userData = forward->userData;
        PluginScope plugin;
        forward->event(&copy);
    }
    static void BROX_HOST_CALL ScheduledTrampoline(void* userData) {
        const auto* forward = static_cast<const Forward*>(userData);
        PluginScope plugin;
        forward->scheduled(forward->userData);
    }

    // The host's functions in the responses it fills run in a host scope as well.
    static void BROX_HOST_CALL ReleaseResponse(HostResponse* response) {
        HostScope host;
        g_hostRelease(response);
    }
    static bool BROX_HOST_CALL StreamRead(void* stream, void* buffer, uint32_t* length,
                                          bool* more) {
        HostScope host;
        return g_hostStreamRead(stream, buffer, length, more);
    }
    static void BROX_HOST_CALL StreamRelease(void* stream) {
        HostScope host;
        g_hostStreamRelease(stream);
    }

    static void BROX_HOST_CALL SendRequest(const HostTable*, HostResponse* response,
                                           const HostRequest* request) {
        HostScope host;
        Real()->SendRequest(Real(), response, request);
        if (response == nullptr) {
            return;
        }
        if (response->release != nullptr) {
            g_hostRelease = response->release;
            response->release = &ReleaseResponse;
        }
        if (response->streamRead != nullptr) {
            g_hostStreamRead = response->streamRead;
            response->streamRead = &StreamRead;
        }
        if (response->streamRelease != nullptr) {
            g_hostStreamRelease = response->streamRelease;
            response->streamRelease = &StreamRelease;
        }
    }
    static void BROX_HOST_CALL Entry1(const HostTable*, uint32_t a, uint32_t b) {
        HostScope host;
        Real()->Entry1(Real(), a, b);
    }
    static void BROX_HOST_CALL FireEvent(const HostTable*, const HostEventRecord* record) {
        HostScope host;
        Real()->FireEvent(Real(), record);
    }
    static void BROX_HOST_CALL Subscribe(const HostTable*, const char* name, uint32_t context,
                                         EventCallback callback, void* userData, uint32_t flag) {
        HostScope host;
        Forward* forward = g_table->Keep(Forward{callback, nullptr, userData});
        ASSERT_NE(forward, nullptr) << "too many subscriptions for the test's table";
        Real()->SubscribeEvent(Real(), name, context, &EventTrampoline, forward, flag);
    }
    static void BROX_HOST_CALL Unsubscribe(const HostTable*, const char* name, uint32_t context) {
        HostScope host;
        Real()->UnsubscribeEvent(Real(), name, context);
    }
    static void BROX_HOST_CALL Schedule(const HostTable*, const char* label,
                                        ScheduledCallback callback, void* userData, double delay,
                                        uint32_t flags) {
        HostScope host;
        Forward* forward = g_table->Keep(Forward{nullptr, callback, userData});
        ASSERT_NE(forward, nullptr) << "too many scheduled callbacks for the test's table";
        Real()->ScheduleCall(Real(), label, &ScheduledTrampoline, forward, delay, flags);
    }
    static void BROX_HOST_CALL Yield(const HostTable*) {
        HostScope host;
        Real()->Yield(Real());
    }
    static void BROX_HOST_CALL EnterWait(const HostTable*, const char* label, uint32_t flags) {
        HostScope host;
        Real()->EnterWait(Real(), label, flags);
    }
    static void BROX_HOST_CALL LeaveWait(const HostTable*) {
        HostScope host;
        Real()->LeaveWait(Real());
    }
    static void BROX_HOST_CALL WriteLog(const HostTable*, int32_t level, const char* message) {
        HostScope host;
        Real()->WriteLog(Real(), level, message);
    }

    static ScopedTable* g_table;
    static inline ResponseReleaseFunction g_hostRelease = nullptr;
    static inline StreamReadFunction g_hostStreamRead = nullptr;
    static inline StreamReleaseFunction g_hostStreamRelease = nullptr;
    Host::SimulatedHost& host_;
    HostTable table_{};
    HostServices services_{};
    std::array<Forward, 64> forwards_{};
    std::size_t used_ = 0;
};
ScopedTable* ScopedTable::g_table = nullptr;

// ---- one life ---------------------------------------------------------------------------

// The plugin's entry point, linked in.
void* load_shutdown_for_test(PluginHostInfo* info) {
    return LoadPlugin<ShutdownModule>(info, "gux-shutdown");
}

constexpr int kUpdate = 1;

// What a life showed the host.
struct Life {
    bool loaded = false;
    bool initialized = false;
    std::vector<std::string> log;  // "level text"
    std::vector<std::string> events;
    std::vector<std::string> requests;
    std::string notification;  // the endpoint's answer during the countdown
    std::vector<std::string> violations;
};

// The parts of a life whose requests are counted and refused.
enum Phase : unsigned { kLoad = 1, kRun = 2, kShutdown = 4, kAll = 7 };

// Runs the life once with the plugin's request number `failAt` of the phases in `phases`
// refused (0: none refused); `requests` receives how many requests those phases made.
Life LiveOnce(std::uint64_t failAt, unsigned phases = kAll, std::uint64_t* requests = nullptr) {
    Life life;
    {
        std::unique_ptr<Host::SimulatedHost> host;
        {
            HostScope scope;
            host = std::make_unique<Host::SimulatedHost>();
            host->SetResourceJson(kPlatformShutdownEnabledPath, "false");
            host->SetResourceJson(kVnoAlphaShutdownEnabledPath, "false");
            host->SetResourceJson(kPlatformShutdownDurationPath, "3");
            host->SetResourceJson(kLoginSessionPath, "{}");
        }
        ScopedTable table(*host);
        RefusalHooks hooks;
        g_refusals.requests = 0;
        g_refusals.refused = false;
        g_refusals.failAt = failAt;
        g_refusals.armed = (phases & kLoad) != 0;

        PluginHostInfo info{};
        info.apiMajor = 18;
        void* module = load_shutdown_for_test(&info);
        life.loaded = module != nullptr;
        g_refusals.armed = (phases & kRun) != 0;
        if (module != nullptr) {
            life.initialized = info.callbacks->Initialize(module, table.Services());
            if (life.initialized) {
                BindingProperty on;
                {
                    HostScope scope;
                    on.SetBool(true);
                    host->DeliverResourceEvent(kPlatformShutdownEnabledPath, kUpdate, on);
                    host->Advance(1.0);
                }
                // The notification resource, through its endpoint record, as the host calls it.
                if (info.api != nullptr) {
                    const HostApiEndpoint* endpoint = nullptr;
                    for (const HostApiEndpoint* e = info.api->endpoints; e != nullptr;
                         e = reinterpret_cast<const HostApiEndpoint*>(e->function.next)) {
                        if (std::string_view(e->pathTemplate) == kNotificationPath) {
                            endpoint = e;
                        }
                    }
                    if (endpoint != nullptr) {
                        HostRequest request{};
                        request.method = 2;  // GET
                        request.path = kNotificationPath;
                        request.endpointData = endpoint->function.endpointData;
                        HostResponse response{};
                        {
                            PluginScope plugin;
                            endpoint->callback(&response, &request);
                        }
                        HostScope scope;
                        life.notification =
                            response.error != nullptr
                                ? std::string(response.error)
                                : std::string("status ") + std::to_string(response.statusCode);
                        if (response.release != nullptr) {
                            PluginScope plugin;
                            response.release(&response);
                        } else {
                            life.violations.push_back("a response without a release function");
                        }
                    }
                }
                HostScope scope;
                host->Advance(4.0);
            }
            g_refusals.armed = (phases & kShutdown) != 0;
            info.callbacks->Shutdown(module);
        }
        g_refusals.armed = false;
        if (requests != nullptr) {
            *requests = g_refusals.requests;
        }

        HostScope scope;
        host->PluginGone();
        for (const auto& line : host->LogLines()) {
            life.log.push_back(std::to_string(line.level) + " " + line.text);
        }
        for (const auto& event : host->FiredEvents()) {
            life.events.push_back(event.name);
        }
        for (const auto& request : host->Requests()) {
            life.requests.push_back(request.methodName + " " + request.path);
        }
        for (const auto& violation : host->ProtocolViolations()) {
            life.violations.push_back(violation);
        }
    }
    return life;
}

struct SweepFigures {
    std::uint64_t allocations = 0;
    std::uint64_t refusedLoads = 0;
    std::uint64_t refusedStarts = 0;
    std::uint64_t sameAsReference = 0;
};

// Refuses every request of `phases` in turn, one per life, and judges each life.
SweepFigures SweepLives(unsigned phases) {
    SweepFigures figures;
    // What the process makes on first use, the logging of a refused load included.
    (void)LiveOnce(0);
    (void)LiveOnce(1);
    // A refused load logs its failure before any plugin holds the log manager, which creates
    // the manager (two blocks); the next plugin's start and stop release it again. Every life
    // below is followed by such a refused load, so that each measurement sees the manager in
    // the same state.
    const auto settle = [] { (void)LiveOnce(1); };
    const Life reference = LiveOnce(0, phases, &figures.allocations);
    settle();
    EXPECT_TRUE(reference.initialized);
    EXPECT_TRUE(reference.violations.empty()) << reference.violations.front();
    // The reference counts down from 3 and logs the user out.
    EXPECT_FALSE(reference.log.empty());
    if (!reference.log.empty()) {
        EXPECT_EQ(reference.log.back(), "3 gux-shutdown: PlatformMaintenance: Shutting down NOW.");
    }
    EXPECT_EQ(reference.notification, "status 0");
    EXPECT_GT(figures.allocations, 0u);
    if (::testing::Test::HasFailure()) {
        return figures;
    }

    // One life with request `failAt` refused, judged; returns whether a request was refused.
    const auto judge = [&](std::uint64_t failAt) {
        const Life life = LiveOnce(failAt, phases);
        const bool refused = g_refusals.refused;
        EXPECT_TRUE(life.violations.empty()) << life.violations.front();
        figures.refusedLoads += life.loaded ? 0 : 1;
        figures.refusedStarts += life.loaded && !life.initialized ? 1 : 0;
        const bool same = life.log == reference.log && life.events == reference.events &&
                          life.requests == reference.requests &&
                          life.notification == reference.notification;
        figures.sameAsReference += same ? 1 : 0;
        if (!refused) {
            EXPECT_TRUE(same) << "a life without a refusal differs from the reference";
        }
        return refused;
    };
    // Every block the life took is given back. A block of the process may change its size
    // from one life to the next without a change in their number (the bytes alternate by 16
    // between lives without any refusal): the bytes may then differ by that much, never more.
    const auto expectNothingHeld = [](const TestSupport::HeldMemory& before) {
        const auto now = TestSupport::HeldMemory::Now();
        EXPECT_EQ(now.blocks, before.blocks) << "blocks left behind";
        EXPECT_LE(now.bytes, before.bytes + 16) << "bytes left behind";
        EXPECT_EQ(now.pages, before.pages) << "pages left behind";
    };
    for (std::uint64_t failAt = 1; failAt <= figures.allocations + 1; ++failAt) {
        SCOPED_TRACE(::testing::Message() << "request " << failAt << " refused");
        const auto before = TestSupport::HeldMemory::Now();
        const bool refused = judge(failAt);
        settle();
        expectNothingHeld(before);
        if (::testing::Test::HasFailure() || !refused) {
            break;
        }
    }
    return figures;
}

// Initialize (the subscriptions, the switches read, the timer started), a switch turned on,
// the duration read, the countdown ticks, the logout request, the notification resource
// through its endpoint.
TEST(ShutdownFaultTest, EveryRefusedAllocationWhileRunningEndsCleanly) {
    const SweepFigures figures = SweepLives(kRun);
    EXPECT_GT(figures.allocations, 100u);
    EXPECT_GT(figures.refusedStarts, 10u);
    EXPECT_EQ(figures.refusedLoads, 0u);
}

// A refusal anywhere in the load refuses the load whole, the live-object entry of the module
// included (a module the runtime would not recognise in its callbacks is never handed out).
TEST(ShutdownFaultTest, EveryRefusedAllocationOfTheLoadRefusesTheLoadWhole) {
    const SweepFigures figures = SweepLives(kLoad);
    EXPECT_GT(figures.refusedLoads, 100u);
    EXPECT_EQ(figures.refusedStarts, 0u);
}

// A refusal during Shutdown still unsubscribes every name (Stop falls back to the table's own
// order when it has no memory to sort the names) and gives back every byte.
TEST(ShutdownFaultTest, EveryRefusedAllocationOfShutdownStillUnsubscribesAndFreesAll) {
    const SweepFigures figures = SweepLives(kShutdown);
    EXPECT_GT(figures.allocations, 0u);
}

}  // namespace
}  // namespace Brox::Client::Shutdown
