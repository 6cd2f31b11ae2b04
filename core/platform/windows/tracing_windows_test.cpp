#include <windows.h>

#include <evntprov.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/platform/tracing.h"
#include "core/platform/windows/trace_backend_windows.h"

namespace Brox::Platform {
namespace {

// No byte value occurs twice here, so a GUID copied with swapped or shifted fields fails the
// memcmp checks.
constexpr TraceGuid kProvider = {
    0x6a1f0c2e, 0x51d3, 0x4e8b, {0x8c, 0x17, 0x2f, 0x90, 0x44, 0xd1, 0x3a, 0x6e}};

// A tracing library of the test's own: it records what it is asked and, like the system when
// a client had already enabled a provider, may call the enable callback during EventRegister.
struct FakeAdvapi {
    // All state is static because the loader and the tracing functions are plain function
    // pointers, with no place for an object of the test's.
    static inline std::vector<std::string> loaded;
    static inline std::vector<std::string> lookedUp;
    static inline bool haveLibrary = true;
    static inline std::string missingFunction;
    static inline bool enableDuringRegister = false;
    static inline ULONG registerStatus = ERROR_SUCCESS;
    // Uses the upper 32 bits too, so a handle cut to 32 bits would not compare equal. Reset does
    // not rewind it; a test that needs the value reads it before registering.
    static inline REGHANDLE nextHandle = 0x1122334455667788ull;

    static inline PENABLECALLBACK callback = nullptr;
    static inline void* callbackContext = nullptr;
    static inline GUID registeredGuid{};
    static inline std::vector<REGHANDLE> unregistered;
    // One write, copied in full: the descriptor and payload pointers belong to the caller and need
    // not outlive the call. The strings are built with a length, so zero bytes inside an item are
    // kept.
    struct Written {
        REGHANDLE handle;
        EVENT_DESCRIPTOR event;
        std::vector<std::string> items;
    };
    static inline std::vector<Written> written;

    static void Reset() {
        loaded.clear();
        lookedUp.clear();
        haveLibrary = true;
        missingFunction.clear();
        enableDuringRegister = false;
        registerStatus = ERROR_SUCCESS;
        callback = nullptr;
        callbackContext = nullptr;
        unregistered.clear();
        written.clear();
    }

    static ULONG WINAPI Register(LPCGUID provider, PENABLECALLBACK enable, PVOID context,
                                 PREGHANDLE handle) {
        registeredGuid = *provider;
        callback = enable;
        callbackContext = context;
        // A refusal comes after the arguments are recorded but before the callback runs or the
        // handle is written, so the caller's handle variable stays as it was.
        if (registerStatus != ERROR_SUCCESS) {
            return registerStatus;
        }
        // Runs before the handle is stored, so the backend has to route this callback by its
        // context alone. The arguments are code 1 (enable), level 4, match-any 0x3, match-all 0x1
        // and no filter data.
        if (enableDuringRegister) {
            enable(provider, 1, 4, 0x3, 0x1, nullptr, context);
        }
        *handle = nextHandle++;
        return ERROR_SUCCESS;
    }
    static ULONG WINAPI Write(REGHANDLE handle, PCEVENT_DESCRIPTOR event, ULONG count,
                              PEVENT_DATA_DESCRIPTOR items) {
        Written w{handle, *event, {}};
        for (ULONG i = 0; i < count; ++i) {
            // Ptr is a 64-bit integer in 32-bit builds as well, hence the step through uintptr_t
            // before it becomes a pointer.
            const auto* data =
                reinterpret_cast<const char*>(static_cast<std::uintptr_t>(items[i].Ptr));
            w.items.emplace_back(data, items[i].Size);
        }
        written.push_back(w);
        return ERROR_SUCCESS;
    }
    static ULONG WINAPI Unregister(REGHANDLE handle) {
        unregistered.push_back(handle);
        return ERROR_SUCCESS;
    }

    static void* Load(const char* name) noexcept {
        loaded.emplace_back(name);
        // The address serves only as a non-null library handle; Find ignores it.
        return haveLibrary ? reinterpret_cast<void*>(&loaded) : nullptr;
    }
    static void* Find(void*, const char* name) noexcept {
        // Recorded before the missing-function check, so a name that is not found still appears in
        // the list.
        lookedUp.emplace_back(name);
        if (missingFunction == name) {
            return nullptr;
        }
        if (std::strcmp(name, "EventRegister") == 0) {
            return reinterpret_cast<void*>(&Register);
        }
        if (std::strcmp(name, "EventWrite") == 0) {
            return reinterpret_cast<void*>(&Write);
        }
        if (std::strcmp(name, "EventUnregister") == 0) {
            return reinterpret_cast<void*>(&Unregister);
        }
        return nullptr;
    }
    static constexpr Windows::LibraryLoader kLoader{&Load, &Find};
};

// What the seam's enable callback was told.
struct Enabled {
    int calls = 0;
    TraceGuid source{};
    // Starts at neither 0 nor 1, the codes the tests send, so a record the callback never touched
    // cannot pass for an enable or a disable.
    std::uint32_t code = 99;
    std::uint8_t level = 0;
    std::uint64_t matchAny = 0;
    std::uint64_t matchAll = 0;
};

// Copies the GUID instead of keeping the pointer, which is only good during the callback. The
// filter data is ignored.
void RecordEnable(const TraceGuid* source, std::uint32_t code, std::uint8_t level,
                  std::uint64_t matchAny, std::uint64_t matchAll, const void*, void* context) {
    auto* seen = static_cast<Enabled*>(context);
    ++seen->calls;
    seen->source = *source;
    seen->code = code;
    seen->level = level;
    seen->matchAny = matchAny;
    seen->matchAll = matchAll;
}

class WindowsTraceBackendTest : public ::testing::Test {
protected:
    WindowsTraceBackendTest() { FakeAdvapi::Reset(); }
    // Later registrations in this process go to the real facility again.
    ~WindowsTraceBackendTest() override {
        Windows::BindTraceBackend(Windows::SystemLibraryLoader());
    }
};

TEST_F(WindowsTraceBackendTest, LooksUpTheThreeFunctionsInAdvapi32) {
    const TraceBackend* backend = Windows::BindTraceBackend(FakeAdvapi::kLoader);
    ASSERT_NE(backend, nullptr);
    EXPECT_EQ(FakeAdvapi::loaded, std::vector<std::string>{"Advapi32.dll"});
    // Compares whole vectors, so the order of the lookups counts, and a repeated or additional
    // lookup fails too.
    EXPECT_EQ(FakeAdvapi::lookedUp,
              (std::vector<std::string>{"EventRegister", "EventWrite", "EventUnregister"}));
    EXPECT_NE(backend->registerProvider, nullptr);
    EXPECT_NE(backend->write, nullptr);
    EXPECT_NE(backend->unregisterProvider, nullptr);
}

TEST_F(WindowsTraceBackendTest, WithoutTheLibraryThereIsNoBackend) {
    FakeAdvapi::haveLibrary = false;
    EXPECT_EQ(Windows::BindTraceBackend(FakeAdvapi::kLoader), nullptr);
    EXPECT_TRUE(FakeAdvapi::lookedUp.empty());
}

// A function the library lacks leaves its entry empty and the others in place.
TEST_F(WindowsTraceBackendTest, AMissingFunctionLeavesOnlyItsEntryEmpty) {
    for (const char* missing : {"EventRegister", "EventWrite", "EventUnregister"}) {
        SCOPED_TRACE(missing);
        FakeAdvapi::Reset();
        FakeAdvapi::missingFunction = missing;
        const TraceBackend* backend = Windows::BindTraceBackend(FakeAdvapi::kLoader);
        ASSERT_NE(backend, nullptr);
        // Both sides are booleans: the entry must be null exactly when its own name is the missing
        // one. With "EventWrite" missing, the three expected values are false, true, false.
        EXPECT_EQ(backend->registerProvider == nullptr, std::strcmp(missing, "EventRegister") == 0);
        EXPECT_EQ(backend->write == nullptr, std::strcmp(missing, "EventWrite") == 0);
        EXPECT_EQ(backend->unregisterProvider == nullptr,
                  std::strcmp(missing, "EventUnregister") == 0);
    }
}

// Registration passes the GUID through, the system's enable callback (which may come before
// EventRegister returns) reaches the seam's callback with its context, writes carry the
// descriptor and payload items, and unregistration hands back the system's own handle.
TEST_F(WindowsTraceBackendTest, RegisterEnableWriteAndUnregisterReachTheSystem) {
    const TraceBackend* backend = Windows::BindTraceBackend(FakeAdvapi::kLoader);
    ASSERT_NE(backend, nullptr);
    FakeAdvapi::enableDuringRegister = true;
    // Read before registering, since Register hands out this value and then increments it.
    const REGHANDLE systemHandle = FakeAdvapi::nextHandle;

    Enabled seen;
    std::uint64_t handle = 0;
    ASSERT_EQ(backend->registerProvider(&kProvider, &RecordEnable, &seen, &handle), 0u);
    // Only non-zero is asked of the backend's handle; that it leads to the system's handle is
    // shown below by what Write and Unregister receive.
    EXPECT_NE(handle, 0u);
    EXPECT_EQ(std::memcmp(&FakeAdvapi::registeredGuid, &kProvider, sizeof kProvider), 0);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(std::memcmp(&seen.source, &kProvider, sizeof kProvider), 0);
    EXPECT_EQ(seen.code, kTraceControlEnable);
    EXPECT_EQ(seen.level, 4);
    EXPECT_EQ(seen.matchAny, 0x3u);
    EXPECT_EQ(seen.matchAll, 0x1u);

    // A client disables the provider later, from the system's side.
    FakeAdvapi::callback(&FakeAdvapi::registeredGuid, 0, 0, 0, 0, nullptr,
                         FakeAdvapi::callbackContext);
    // The same record is reached again, so the context has to stay valid until the provider is
    // unregistered, not just during registration.
    EXPECT_EQ(seen.calls, 2);
    EXPECT_EQ(seen.code, kTraceControlDisable);

    // The keyword has its highest and lowest bits set, so losing either half of the 64 bits would
    // show.
    const TraceEventDescriptor event{103, 1, 2, 3, 14, 2, 0x8000000000000001ull};
    const std::uint32_t id = 0x0A0B0C0D;
    // "Main thread" has 11 characters; size 12 includes the terminating zero, which has to arrive
    // as well.
    const TraceDataItem items[2] = {{&id, 4}, {"Main thread", 12}};
    EXPECT_EQ(backend->write(handle, &event, 2, items), 0u);
    ASSERT_EQ(FakeAdvapi::written.size(), 1u);
    const FakeAdvapi::Written& w = FakeAdvapi::written[0];
    EXPECT_EQ(w.handle, systemHandle);
    EXPECT_EQ(w.event.Id, 103);
    EXPECT_EQ(w.event.Version, 1);
    EXPECT_EQ(w.event.Channel, 2);
    EXPECT_EQ(w.event.Level, 3);
    EXPECT_EQ(w.event.Opcode, 14);
    EXPECT_EQ(w.event.Task, 2);
    EXPECT_EQ(w.event.Keyword, 0x8000000000000001ull);
    ASSERT_EQ(w.items.size(), 2u);
    // The bytes of 0x0A0B0C0D as they lie in little-endian memory, lowest first. The explicit
    // length 4 keeps the comparison independent of a terminator.
    EXPECT_EQ(w.items[0], std::string("\x0D\x0C\x0B\x0A", 4));
    EXPECT_EQ(w.items[1], std::string("Main thread", 12));

    EXPECT_EQ(backend->unregisterProvider(handle), 0u);
    EXPECT_EQ(FakeAdvapi::unregistered, std::vector<REGHANDLE>{systemHandle});
    // The handle is spent: a second unregistration or a write does not reach the system.
    EXPECT_NE(backend->unregisterProvider(handle), 0u);
    EXPECT_NE(backend->write(handle, &event, 0, nullptr), 0u);
    EXPECT_EQ(FakeAdvapi::unregistered.size(), 1u);
    EXPECT_EQ(FakeAdvapi::written.size(), 1u);
}

// A refused registration hands out no handle and keeps no slot; the slots of unregistered
// providers are used again, so a library loaded and unloaded many times keeps registering.
TEST_F(WindowsTraceBackendTest, RefusedRegistrationsKeepNoSlotAndSlotsAreReused) {
    const TraceBackend* backend = Windows::BindTraceBackend(FakeAdvapi::kLoader);
    ASSERT_NE(backend, nullptr);
    Enabled seen;
    FakeAdvapi::registerStatus = ERROR_ACCESS_DENIED;
    // If refusals used up slots, the first round below, which needs all kTraceRegistrationSlots of
    // them, would stop at its ASSERT.
    for (std::size_t i = 0; i < 2 * Windows::kTraceRegistrationSlots; ++i) {
        std::uint64_t handle = 0;
        EXPECT_EQ(backend->registerProvider(&kProvider, &RecordEnable, &seen, &handle),
                  static_cast<std::uint32_t>(ERROR_ACCESS_DENIED));
        EXPECT_EQ(handle, 0u);
    }
    FakeAdvapi::registerStatus = ERROR_SUCCESS;
    // Each round fills the table and empties it again; the second and third can succeed only with
    // slots given back by the round before.
    for (std::size_t round = 0; round < 3; ++round) {
        std::vector<std::uint64_t> handles;
        for (std::size_t i = 0; i < Windows::kTraceRegistrationSlots; ++i) {
            std::uint64_t handle = 0;
            ASSERT_EQ(backend->registerProvider(&kProvider, &RecordEnable, &seen, &handle), 0u);
            handles.push_back(handle);
        }
        // Every slot is taken now.
        std::uint64_t extra = 0;
        // The fake would accept this registration, so the failure has to come from the backend's
        // own limit.
        EXPECT_NE(backend->registerProvider(&kProvider, &RecordEnable, &seen, &extra), 0u);
        EXPECT_EQ(extra, 0u);
        for (std::uint64_t handle : handles) {
            EXPECT_EQ(backend->unregisterProvider(handle), 0u);
        }
    }
    // One unregistration for each successful registration: neither the refused attempts nor the
    // extra one in each round may add to the count.
    EXPECT_EQ(FakeAdvapi::unregistered.size(), 3 * Windows::kTraceRegistrationSlots);
}

// Under the real system (Wine's Advapi32 included) the library and all three functions are
// there and a provider registers and unregisters.
TEST(PlatformWindowsTracing, SystemBackendRegistersWithTheRealFacility) {
    // Uses no fixture and no fake, so it depends on the fixture's destructor having bound the
    // system loader again after earlier tests.
    const TraceBackend* backend = SystemTraceBackend();
    ASSERT_NE(backend, nullptr);
    ASSERT_NE(backend->registerProvider, nullptr);
    ASSERT_NE(backend->write, nullptr);
    ASSERT_NE(backend->unregisterProvider, nullptr);
    Enabled seen;
    std::uint64_t handle = 0;
    ASSERT_EQ(backend->registerProvider(&kProvider, &RecordEnable, &seen, &handle), 0u);
    EXPECT_NE(handle, 0u);
    const TraceEventDescriptor event{1, 0, 0, 0, 0, 0, 1};
    const std::uint32_t value = 7;
    const TraceDataItem item{&value, 4};
    // EventWrite also succeeds when no session listens, so the test needs no running trace. For
    // the same reason it does not check `seen`: whether an enable arrives depends on the machine.
    EXPECT_EQ(backend->write(handle, &event, 1, &item), 0u);
    EXPECT_EQ(backend->unregisterProvider(handle), 0u);
}

}  // namespace
}  // namespace Brox::Platform
