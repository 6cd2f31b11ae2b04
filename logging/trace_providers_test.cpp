/*
 * Tests the provider set against an in-memory tracing facility, and finally checks the
 * process-wide set against the real system backend. The set under test calls the fake's static
 * functions through an ordinary backend table, and these reach the current test's records through
 * one static pointer. A test plays the client in two ways: it fills in a client entry before
 * Start, so that the enable request arrives during registration, or it calls Request afterwards.
 * Results are then read from the recorded calls and from the set's own queries.
 */
#include "logging/trace_providers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/platform/platform.h"

namespace Brox {
namespace {

// A tracing facility that records what the providers do. A client may be active for a
// provider before it registers (its enable request is then delivered during registration, as
// the real facility does), and registration of one provider may be made to fail.
struct FakeTracing {
    struct Registration {
        Platform::TraceGuid guid;
        Platform::TraceEnableCallback callback;
        void* context;
        std::uint64_t handle;
    };
    // Holds copies of the payload bytes, since the pointers handed to the backend refer to a
    // parameter and a text that need only live as long as the call.
    struct Write {
        std::uint64_t handle;
        Platform::TraceEventDescriptor event;
        std::vector<std::string> items;  // each item's bytes
    };
    // The tests fill this by position, so the field order matters: {true, 0, 0x1, 0x0} is an
    // active client with level 0, match-any 1 and match-all 0.
    struct ActiveClient {
        bool active = false;
        std::uint8_t level = 0;
        std::uint64_t matchAny = 0;
        std::uint64_t matchAll = 0;
    };

    // Entries stay here after unregistration, so the size counts all successful registrations of
    // the test.
    std::vector<Registration> registrations;
    std::vector<Write> writes;
    std::vector<std::uint64_t> unregistrations;
    ActiveClient clients[kTraceProviderCount];
    // The value -1 matches no index, so by default every registration succeeds.
    int failProvider = -1;  // index whose registration fails

    // The backend functions are plain functions without a pointer to the fake, so they find it
    // here. It must be set before a set is started and stay set until that set is destroyed.
    static FakeTracing* current;

    // Identifies a provider by the bytes of its GUID, which works only while the four GUIDs
    // differ; the first test checks that. An unknown GUID gives kTraceProviderCount.
    static std::size_t IndexOf(const Platform::TraceGuid* guid) {
        for (std::size_t i = 0; i < kTraceProviderCount; ++i) {
            if (std::memcmp(guid, &TraceProviderDescription(i).guid, sizeof *guid) == 0) {
                return i;
            }
        }
        return kTraceProviderCount;
    }
    static std::uint32_t Register(const Platform::TraceGuid* guid,
                                  Platform::TraceEnableCallback callback, void* context,
                                  std::uint64_t* handle) {
        const std::size_t index = IndexOf(guid);
        if (static_cast<int>(index) == current->failProvider) {
            // Start treats any non-zero status as failure. Returning here leaves the handle
            // untouched, records nothing and delivers no enable request, even for an active
            // client.
            return 5;
        }
        *handle = 0x1000 + index;
        // The handle is never 0, which the set reads as "not registered", and it shows its
        // provider: index 3 gets 0x1003.
        current->registrations.push_back({*guid, callback, context, *handle});
        const ActiveClient& client = current->clients[index];
        if (client.active) {
            // Runs before this function returns, and so before Start has stored the handle. This
            // exercises the rule that the thread-name event waits until registration is over.
            callback(guid, Platform::kTraceControlEnable, client.level, client.matchAny,
                     client.matchAll, nullptr, context);
        }
        return 0;
    }
    static std::uint32_t WriteEvent(std::uint64_t handle,
                                    const Platform::TraceEventDescriptor* event,
                                    std::uint32_t count, const Platform::TraceDataItem* items) {
        Write write{handle, *event, {}};
        for (std::uint32_t i = 0; i < count; ++i) {
            // Built from pointer and size, so that NUL bytes inside an identifier or at the end of
            // a name are kept.
            write.items.emplace_back(static_cast<const char*>(items[i].data), items[i].size);
        }
        current->writes.push_back(write);
        return 0;
    }
    static std::uint32_t Unregister(std::uint64_t handle) {
        current->unregistrations.push_back(handle);
        return 0;
    }

    // Calls the enable callback that provider `index` registered.
    void Request(std::size_t index, std::uint32_t code, std::uint8_t level, std::uint64_t any,
                 std::uint64_t all) {
        // Does nothing for a provider whose registration failed, as it has no entry here.
        for (const Registration& r : registrations) {
            if (IndexOf(&r.guid) == index) {
                r.callback(&r.guid, code, level, any, all, nullptr, r.context);
            }
        }
    }
};
FakeTracing* FakeTracing::current = nullptr;

class TraceProvidersTest : public ::testing::Test {
protected:
    void SetUp() override { FakeTracing::current = &fake_; }
    // A set that is local to a test body is destroyed before this runs, so the Stop in its
    // destructor still finds the fake.
    void TearDown() override { FakeTracing::current = nullptr; }

    FakeTracing fake_;
    // Filled by position: register, write, unregister. The tests for missing functions put null in
    // the same places.
    Platform::TraceBackend backend_{&FakeTracing::Register, &FakeTracing::WriteEvent,
                                    &FakeTracing::Unregister};
};

std::string ThreadIdBytes(std::uint32_t id) {
    // Takes the bytes in the machine's own order, which is how WriteThreadName passes the
    // identifier.
    return std::string(reinterpret_cast<const char*>(&id), sizeof id);
}

// The inner block ends the set's life before the last check, so that the destructor's Stop is
// covered too.
TEST_F(TraceProvidersTest, StartRegistersProvidersInOrderAndStopUnregistersInReverse) {
    {
        TraceProviderSet set;
        set.Start(&backend_);
        ASSERT_EQ(fake_.registrations.size(), kTraceProviderCount);
        for (std::size_t i = 0; i < kTraceProviderCount; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(FakeTracing::IndexOf(&fake_.registrations[i].guid), i);
            EXPECT_EQ(set.Handle(i), 0x1000 + i);
            EXPECT_FALSE(set.IsProviderEnabled(i));
            // Compares each pair once, i with every smaller j.
            for (std::size_t j = 0; j < i; ++j) {
                EXPECT_NE(
                    std::memcmp(&TraceProviderDescription(i).guid,
                                &TraceProviderDescription(j).guid, sizeof(Platform::TraceGuid)),
                    0);
            }
        }
        EXPECT_TRUE(fake_.writes.empty()) << "no client was active at start";

        set.Start(&backend_);  // registered providers are not registered again
        EXPECT_EQ(fake_.registrations.size(), kTraceProviderCount);

        set.Stop();
        EXPECT_EQ(fake_.unregistrations,
                  (std::vector<std::uint64_t>{0x1003, 0x1002, 0x1001, 0x1000}));
        for (std::size_t i = 0; i < kTraceProviderCount; ++i) {
            EXPECT_EQ(set.Handle(i), 0u);
        }
        // All handles are 0 by now, so a second Stop must add no unregistration.
        set.Stop();
        EXPECT_EQ(fake_.unregistrations.size(), kTraceProviderCount);
    }
    EXPECT_EQ(fake_.unregistrations.size(), kTraceProviderCount) << "nothing left to destroy";
}

TEST_F(TraceProvidersTest, ClientActiveAtStartGetsTheThreadNameEvent) {
    // Match-any 1 shares a bit with the thread-name event's keyword 1, so the event is already
    // selected when Start reaches its final check.
    fake_.clients[kThreadNameProvider] = {true, 0, 0x1, 0x0};
    TraceProviderSet set;
    set.Start(&backend_);
    // Has to stop the test on failure, because the next line takes element 0.
    ASSERT_EQ(fake_.writes.size(), 1u);
    const FakeTracing::Write& write = fake_.writes[0];
    EXPECT_EQ(write.handle, set.Handle(kThreadNameProvider));
    EXPECT_EQ(write.event.id, 103);
    EXPECT_EQ(write.event.version, 0);
    EXPECT_EQ(write.event.channel, 0);
    EXPECT_EQ(write.event.level, 0);
    EXPECT_EQ(write.event.opcode, 14);
    EXPECT_EQ(write.event.task, 2);
    EXPECT_EQ(write.event.keyword, 1u);
    ASSERT_EQ(write.items.size(), 2u);
    EXPECT_EQ(write.items[0], ThreadIdBytes(Platform::CurrentThreadId()));
    // Eleven letters and the NUL make 12 bytes; the explicit length keeps the NUL in the expected
    // string.
    EXPECT_EQ(write.items[1], std::string("Main thread", 12)) << "the name with its NUL";

    // This adds to the vector and may move its elements, so the reference taken above must not be
    // used from here on. The second write is read by index instead.
    EXPECT_EQ(set.WriteThreadName(77, nullptr), 0u);
    ASSERT_EQ(fake_.writes.size(), 2u);
    EXPECT_EQ(fake_.writes[1].items[0], ThreadIdBytes(77));
    EXPECT_EQ(fake_.writes[1].items[1], std::string("NULL", 5));
}

TEST_F(TraceProvidersTest, ClientThatStartsLaterSeesNoThreadNameEvent) {
    TraceProviderSet set;
    set.Start(&backend_);
    // The callback only records the selection and writes nothing. The event comes from Start or
    // from a direct WriteThreadName call, and Start is already over.
    fake_.Request(kThreadNameProvider, Platform::kTraceControlEnable, 0, 0x1, 0);
    EXPECT_TRUE(set.IsEventEnabled(kThreadNameProvider, 0));
    EXPECT_TRUE(fake_.writes.empty());
}

TEST_F(TraceProvidersTest, EnableCallbackSelectsEventsByKeyword) {
    struct Row {
        std::size_t provider;
        std::uint8_t level;
        std::uint64_t matchAny;
        std::uint64_t matchAll;
        std::uint32_t events;  // bit i: event i enabled
        const char* rule;
    };
    // Index 3 carries two events with keywords 1 and 2, index 2 one event with keyword 0, and
    // indexes 0 and 1 one event each with keyword 1. All rows use the same set, so they also show
    // that each request replaces the one before: 0b11 in the second row becomes 0b10 in the third.
    constexpr Row kRows[] = {
        {3, 0, 0x1, 0x0, 0b01, "keyword 1 shares a bit with match-any"},
        {3, 0, 0x3, 0x0, 0b11, "both keywords match"},
        {3, 0, 0x3, 0x2, 0b10, "match-all asks for bit 2, which only event 2 has"},
        {3, 0, 0x0, 0x0, 0b00, "a non-zero keyword needs a shared bit"},
        {3, 5, 0x2, 0x0, 0b10, "a requested level above the events' level"},
        {2, 0, 0x0, 0x0, 0b1, "an event with keyword 0 is always selected"},
        {2, 4, 0x0, 0xFF, 0b1, "keyword 0 ignores match-all too"},
        {0, 0, 0x1, 0x1, 0b1, "match-all equal to the keyword"},
        {1, 0, 0x2, 0x0, 0b0, "the thread-name keyword is 1"},
    };
    TraceProviderSet set;
    set.Start(&backend_);
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.rule);
        fake_.Request(row.provider, Platform::kTraceControlEnable, row.level, row.matchAny,
                      row.matchAll);
        EXPECT_TRUE(set.IsProviderEnabled(row.provider));
        EXPECT_EQ(set.EnabledLevel(row.provider), row.level);
        EXPECT_EQ(set.MatchAnyKeyword(row.provider), row.matchAny);
        EXPECT_EQ(set.MatchAllKeyword(row.provider), row.matchAll);
        for (std::size_t e = 0; e < TraceProviderDescription(row.provider).eventCount; ++e) {
            EXPECT_EQ(set.IsEventEnabled(row.provider, e), ((row.events >> e) & 1u) != 0) << e;
        }
    }

    // Other control codes change nothing; disabling clears the whole state.
    fake_.Request(3, Platform::kTraceControlEnable, 2, 0x3, 0x0);
    // The zeros passed here and in the next request differ from the stored level 2 and match-any
    // 3, so applying them by mistake would fail the checks below.
    fake_.Request(3, Platform::kTraceControlCaptureState, 0, 0, 0);
    fake_.Request(3, 7, 0, 0, 0);
    EXPECT_TRUE(set.IsEventEnabled(3, 1));
    EXPECT_EQ(set.EnabledLevel(3), 2);
    // Passes a non-zero level and masks on purpose: a disable must store zeros whatever comes with
    // it.
    fake_.Request(3, Platform::kTraceControlDisable, 9, 0xFF, 0xFF);
    EXPECT_FALSE(set.IsProviderEnabled(3));
    EXPECT_EQ(set.EnabledLevel(3), 0);
    EXPECT_EQ(set.MatchAnyKeyword(3), 0u);
    EXPECT_EQ(set.MatchAllKeyword(3), 0u);
    EXPECT_FALSE(set.IsEventEnabled(3, 0));
    EXPECT_FALSE(set.IsEventEnabled(3, 1));
    // Providers are independent.
    EXPECT_TRUE(set.IsProviderEnabled(2));
}

TEST_F(TraceProvidersTest, FailedRegistrationLeavesTheHandleZeroAndWritesNothing) {
    fake_.failProvider = static_cast<int>(kThreadNameProvider);
    // The client is active as well, so only the failed registration can be what keeps the event
    // from being written.
    fake_.clients[kThreadNameProvider] = {true, 0, 0x1, 0x0};
    TraceProviderSet set;
    set.Start(&backend_);
    EXPECT_EQ(set.Handle(kThreadNameProvider), 0u);
    EXPECT_NE(set.Handle(0), 0u);
    EXPECT_NE(set.Handle(2), 0u);
    EXPECT_EQ(set.WriteThreadName(1, "worker"), 0u);
    EXPECT_TRUE(fake_.writes.empty());
    set.Stop();
    // 0x1001 is absent because Stop passes over a handle of 0, and the others keep their reverse
    // order.
    EXPECT_EQ(fake_.unregistrations, (std::vector<std::uint64_t>{0x1003, 0x1002, 0x1000}));
}

TEST_F(TraceProvidersTest, MissingFacilityOrFunctionsLeaveTracingOff) {
    {
        TraceProviderSet set;
        set.Start(nullptr);
        for (std::size_t i = 0; i < kTraceProviderCount; ++i) {
            EXPECT_EQ(set.Handle(i), 0u);
        }
        EXPECT_EQ(set.WriteThreadName(1, "x"), 0u);
    }
    {
        // Declared before the set, so it is destroyed after it; the set's destructor still reads
        // the backend.
        const Platform::TraceBackend noRegister{nullptr, &FakeTracing::WriteEvent,
                                                &FakeTracing::Unregister};
        TraceProviderSet set;
        set.Start(&noRegister);
        for (std::size_t i = 0; i < kTraceProviderCount; ++i) {
            EXPECT_EQ(set.Handle(i), 0u);
        }
    }
    EXPECT_TRUE(fake_.unregistrations.empty());
    {
        // Without a write function a client active at start gets nothing, and nothing fails.
        fake_.clients[kThreadNameProvider] = {true, 0, 0x1, 0x0};
        const Platform::TraceBackend noWrite{&FakeTracing::Register, nullptr, nullptr};
        TraceProviderSet set;
        set.Start(&noWrite);
        // Handle and event bit are both in place, so WriteThreadName gets as far as its check for
        // a missing write function.
        EXPECT_NE(set.Handle(kThreadNameProvider), 0u);
        EXPECT_TRUE(set.IsEventEnabled(kThreadNameProvider, 0));
        EXPECT_TRUE(fake_.writes.empty());
        set.Stop();  // no unregister function: the handles are still forgotten
        for (std::size_t i = 0; i < kTraceProviderCount; ++i) {
            EXPECT_EQ(set.Handle(i), 0u);
        }
    }
    EXPECT_TRUE(fake_.unregistrations.empty());
}

// The process's providers were registered during start-up exactly when the system has a
// tracing facility (none on Linux; Advapi32's functions on Windows).
TEST(ProcessTraceProviders, RegisteredAtStartExactlyWhenTheSystemCanTrace) {
    const Platform::TraceBackend* system = Platform::SystemTraceBackend();
    // Mirrors the condition under which Start registers anything.
    const bool canTrace = system != nullptr && system->registerProvider != nullptr;
    for (std::size_t i = 0; i < kTraceProviderCount; ++i) {
        // Compares in both directions: with a facility all four handles must be non-zero, without
        // one all must be 0. The message counts from 1, as the header numbers the providers.
        EXPECT_EQ(ProcessTraceProviders().Handle(i) != 0, canTrace) << "provider " << i + 1;
    }
}

}  // namespace
}  // namespace Brox
