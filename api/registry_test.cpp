#include "api/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "api/builtin_texts.h"
#include "core/memory/counting_allocator.h"
#include "testing/allocation_failure_driver.h"

namespace Brox {
namespace {

// An invoker that only records that it was destroyed.
class CountingInvoker final : public FunctionInvoker {
public:
    // The counter is borrowed and written by the destructor, so it must outlive the registry that
    // owns the invoker. The tests declare it before the registry for that reason.
    explicit CountingInvoker(int* destroyed) : destroyed_(destroyed) {}
    ~CountingInvoker() override { ++*destroyed_; }
    // The tests here register and destroy invokers but do not call them, so the call operations
    // are empty.
    void* PrepareArguments(RemotingResult&, std::vector<BindingProperty>&, uint32_t) override {
        return nullptr;
    }
    void Invoke(RemotingResult&, RemotingRequest*, void*, uint32_t) override {}
    void ReleaseArguments(void*) noexcept override {}
    const TypeIdentity* ResultType() const noexcept override {
        return StaticType::Identity<void>();
    }
    const TypeIdentity* RawRequestType() const noexcept override {
        return StaticType::Identity<void>();
    }

private:
    int* destroyed_;
};

struct Notice {
    float countdown = 0;
};

// Collects names into a set, which drops their order; tests that care about order index the
// snapshot directly. The names are copied, so the result does not depend on the registry.
std::set<std::string> Names(const auto& snapshot) {
    std::set<std::string> names;
    for (const auto& entry : snapshot) {
        names.emplace(entry.name);
    }
    return names;
}

TEST(RegistryTest, SecondRegistrationOfAFunctionKeepsTheFirst) {
    int destroyed = 0;
    BindingRegistry registry;
    // Registered before the function, because the typed overload looks the return type up at once
    // and would otherwise store a null descriptor.
    registry.RegisterStruct<Notice>("Notice").AddField(&Notice::countdown, "countdown");
    // The raw pointer is kept only to compare addresses later; the registry becomes the owner in
    // the next call.
    auto* firstInvoker = new CountingInvoker(&destroyed);
    BindingFunctionRegistration first = registry.RegisterFunction<Notice>(
        "GetNotice", std::unique_ptr<FunctionInvoker>(firstInvoker), 2);
    EXPECT_FALSE(first.existed);
    ASSERT_NE(first.descriptor, nullptr);
    EXPECT_EQ(first.descriptor->parameters.size(), 2u);
    EXPECT_EQ(first.descriptor->returnType,
              (BindingTypeIdentifier{BindingTypeKind::Struct, BindingTypeKind::None,
                                     registry.FindType("Notice")}));
    EXPECT_EQ(first.descriptor->registry, &registry);

    // Parameter count and return type differ from the first call on purpose: the 2 parameters
    // found below can then only come from the first registration.
    BindingFunctionRegistration second = registry.RegisterFunction(
        "GetNotice", std::make_unique<CountingInvoker>(&destroyed), 0, {});
    EXPECT_TRUE(second.existed);
    EXPECT_EQ(second.descriptor, first.descriptor);
    EXPECT_EQ(destroyed, 1);  // the second callable is not used
    EXPECT_EQ(registry.FindFunction("GetNotice")->invoker.get(), firstInvoker);
    EXPECT_EQ(registry.FindFunction("GetNotice")->parameters.size(), 2u);
    EXPECT_EQ(registry.FunctionCount(), 1u);
    EXPECT_EQ(registry.FindFunction("Missing"), nullptr);

    registry.UnregisterFunction("GetNotice");
    // One for the rejected invoker and one for the registered one, which is destroyed during the
    // unregister call, not later with the registry.
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(registry.FindFunction("GetNotice"), nullptr);
    EXPECT_EQ(registry.FunctionCount(), 0u);
    registry.UnregisterFunction("GetNotice");  // unknown names are ignored
    EXPECT_EQ(destroyed, 2);
}

TEST(RegistryTest, SnapshotsAreCopiesTakenAtOneMoment) {
    int destroyed = 0;
    BindingRegistry registry;
    // "b" goes in before "a", so that registration order and alphabetical order differ and the
    // checks at the end can tell them apart.
    registry.RegisterFunction("b", std::make_unique<CountingInvoker>(&destroyed), 0, {});
    registry.RegisterEvent("OnB", nullptr);
    BindingFunctionSnapshot functions = registry.SnapshotFunctions();
    BindingEventSnapshot events = registry.SnapshotEvents();
    registry.RegisterFunction("a", std::make_unique<CountingInvoker>(&destroyed), 0, {});
    registry.RegisterEvent("OnA", nullptr);
    EXPECT_EQ(Names(functions), std::set<std::string>{"b"});
    EXPECT_EQ(Names(events), std::set<std::string>{"OnB"});
    // The list is a copy, but its entries point at the registry's own descriptors; adding "a" has
    // not moved the one for "b".
    EXPECT_EQ(functions[0].descriptor, registry.FindFunction("b"));
    // Later snapshots see both, in registration order.
    BindingFunctionSnapshot later = registry.SnapshotFunctions();
    ASSERT_EQ(later.size(), 2u);
    EXPECT_EQ(later[0].name, "b");
    EXPECT_EQ(later[1].name, "a");
}

TEST(RegistryTest, EventsAreFoundOrAddedByName) {
    BindingRegistry registry;
    EXPECT_TRUE(registry.SnapshotEvents().empty());
    registry.RegisterStruct<Notice>("Notice");

    BindingEventBuilder first = registry.RegisterEvent<Notice>("OnNotice");
    // The empty tag is dropped, which leaves "Plugins" as the single tag checked below.
    first.SetDescription("Fired on a notice.").AddTag("").AddTag("Plugins");
    EXPECT_FALSE(first.existed);
    // Passes a null payload type, so the payload check below also shows that a repeated
    // registration does not overwrite it.
    BindingEventBuilder second = registry.RegisterEvent("OnNotice", nullptr);
    second.SetDescription("changed").AddTag("other");
    EXPECT_TRUE(second.existed);

    const BindingEventDescriptor* event = registry.FindEvent("OnNotice");
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event, first.descriptor);
    EXPECT_EQ(event->payloadType, registry.FindType("Notice"));
    EXPECT_EQ(event->description, "Fired on a notice.");
    EXPECT_EQ(event->tags, std::vector<std::string>{"Plugins"});
    EXPECT_EQ(event->nameSpace, "");

    // A payload type that is not registered gives a null payload type.
    EXPECT_EQ(registry.RegisterEvent<int>("OnNumber").descriptor->payloadType, nullptr);

    registry.UnregisterEvent("OnNotice");
    // The second removal finds no such name and must pass without effect.
    registry.UnregisterEvent("OnNotice");
    EXPECT_EQ(registry.FindEvent("OnNotice"), nullptr);
    EXPECT_EQ(Names(registry.SnapshotEvents()), std::set<std::string>{"OnNumber"});
}

TEST(RegistryTest, BuiltinsRegisterTheCallbackEventOnly) {
    BindingRegistry registry;
    EXPECT_FALSE(registry.BuiltinsRegistered());
    registry.RegisterBuiltins();
    EXPECT_TRUE(registry.BuiltinsRegistered());

    BindingEventSnapshot events = registry.SnapshotEvents();
    ASSERT_EQ(events.size(), 1u);
    const BindingEventDescriptor* callback = events[0].descriptor;
    EXPECT_EQ(callback->name, "OnCallback");
    EXPECT_EQ(callback->payloadType, registry.FindType("BindingCallbackEvent"));
    // The comparison above would also hold if both sides were null; this rules that out.
    ASSERT_NE(callback->payloadType, nullptr);
    EXPECT_EQ(callback->description, "Fired when a callback is invoked.");
    EXPECT_EQ(callback->tags, std::vector<std::string>{"$builtin"});
    EXPECT_TRUE(registry.SnapshotFunctions().empty());
    EXPECT_EQ(registry.SnapshotTypes().size(), 15u);  // nine help types and six async types
}

TEST(RegistryTest, SecondRegisterBuiltinsLeavesOnlyTheBuiltins) {
    int destroyed = 0;
    // Holds the expected names after one run, so the comparison below needs no list of its own.
    BindingRegistry fresh;
    fresh.RegisterBuiltins();

    BindingRegistry registry;
    registry.RegisterBuiltins();
    registry.RegisterStruct<Notice>("Notice").AddField(&Notice::countdown, "countdown");
    registry.RegisterEvent<Notice>("OnNotice");
    registry.RegisterFunction<Notice>("GetNotice", std::make_unique<CountingInvoker>(&destroyed),
                                      0);

    // The flag from the first run makes this call unregister everything before it registers the
    // built-ins again, including the type, event and function added in between.
    registry.RegisterBuiltins();
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(registry.FindType("Notice"), nullptr);
    // Types can be looked up by name and by identity; the reset has to clear both ways.
    EXPECT_EQ(registry.FindType(StaticType::Identity<Notice>()), nullptr);
    EXPECT_EQ(registry.FindEvent("OnNotice"), nullptr);
    EXPECT_EQ(registry.FindFunction("GetNotice"), nullptr);
    EXPECT_EQ(registry.FunctionCount(), 0u);
    EXPECT_EQ(Names(registry.SnapshotTypes()), Names(fresh.SnapshotTypes()));
    EXPECT_EQ(Names(registry.SnapshotEvents()), Names(fresh.SnapshotEvents()));
    // The built-ins were registered afresh, and the event points at the new payload type.
    const BindingTypeDescriptor* callback = registry.FindType("BindingCallbackEvent");
    ASSERT_NE(callback, nullptr);
    EXPECT_EQ(registry.FindEvent("OnCallback")->payloadType, callback);
    EXPECT_EQ(callback->fields.size(), 2u);
}

TEST(RegistryTest, BuiltinsSkipANameThatIsTakenAndRegisterTheRest) {
    BindingRegistry registry;
    // Takes a built-in name before the first run, which does not reset, so this type survives. The
    // total below stays 15: this one, eight help types and six async types.
    registry.RegisterStruct<Notice>("BindingFullTypeHelp").SetDescription("mine");
    registry.RegisterBuiltins();
    const BindingTypeDescriptor* taken = registry.FindType("BindingFullTypeHelp");
    EXPECT_EQ(taken->description, "mine");
    EXPECT_TRUE(taken->tags.empty());
    // The size is still that of the test's own record, so the built-in registration has not
    // replaced the descriptor.
    EXPECT_EQ(taken->nativeSize, sizeof(Notice));
    // The eight other help types and every async type are there.
    EXPECT_EQ(registry.SnapshotTypes().size(), 15u);
    EXPECT_NE(registry.FindType("BindingFullApiHelp"), nullptr);
    // The native help record was never registered, so the field of that type found no
    // descriptor when it was added.
    const BindingTypeDescriptor* api = registry.FindType("BindingFullApiHelp");
    ASSERT_EQ(api->fields.size(), 3u);
    EXPECT_EQ(api->fields[1].name, "types");
    EXPECT_EQ(api->fields[1].type.descriptor, nullptr);
    // The neighbouring field's type was registered under its own name, so its descriptor was
    // found; only the field of the skipped type is left without one.
    EXPECT_EQ(api->fields[0].type.descriptor, registry.FindType("BindingFullFunctionHelp"));
}

TEST(RegistryTest, DestructionReleasesEverything) {
    int destroyed = 0;
    // Read before the registry exists and again after its block has closed, so that the difference
    // covers its whole lifetime, destructor included.
    const Memory::CounterSnapshot before = Memory::ReadCounters();
    {
        BindingRegistry registry;
        registry.RegisterBuiltins();
        // The second run puts the reset path under the same leak check.
        registry.RegisterBuiltins();
        registry.RegisterStruct<Notice>("Notice").AddField(&Notice::countdown, "countdown");
        // Long texts need heap blocks of their own, so a string that was not released would show
        // in the counters.
        registry.RegisterEvent<Notice>("OnNotice").AddTag("a tag longer than an inline string");
        registry.RegisterFunction<Notice>("GetNoticeWithARatherLongName",
                                          std::make_unique<CountingInvoker>(&destroyed), 3);
    }
    const Memory::CounterSnapshot after = Memory::ReadCounters();
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(after.LiveBlocks(), before.LiveBlocks());
    EXPECT_EQ(after.LiveBytes(), before.LiveBytes());
}

// What a registry holds of the two registrations below.
struct Registered {
    bool threw = false;
    bool eventFound = false;
    std::vector<std::string> eventTags;
    bool typeFound = false;
    std::vector<std::string> fieldNames;
};

void Register(BindingRegistry& registry) {
    registry.RegisterEvent("OnSomethingWithALongName", nullptr).AddTag("tag");
    registry.RegisterStruct<Notice>("NoticeWithALongEnoughName")
        .AddField(&Notice::countdown, "countdown");
}

// Reads what `registry` holds of the two registrations; every item found is whole.
Registered ReadRegistered(const BindingRegistry& registry) {
    Registered registered;
    if (const BindingEventDescriptor* event = registry.FindEvent("OnSomethingWithALongName")) {
        EXPECT_EQ(event->name, "OnSomethingWithALongName");
        registered.eventFound = true;
        registered.eventTags = event->tags;
    }
    if (const BindingTypeDescriptor* type = registry.FindType("NoticeWithALongEnoughName")) {
        EXPECT_EQ(type->name, "NoticeWithALongEnoughName");
        registered.typeFound = true;
        for (const BindingFieldDescriptor& field : type->fields) {
            registered.fieldNames.push_back(field.name);
        }
    }
    return registered;
}

TEST(RegistryTest, RegistrationFailingForMemoryLeavesTheRegistryUsable) {
    // Every allocation of a registration fails in turn; the registry must stay consistent
    // (no half-entered item, what was entered is found and removed), take the same
    // registrations again afterwards and release everything at the end.
    const auto sweep = TestSupport::SweepAllocationFailures(
        [](TestSupport::FailureScope& scope) {
            BindingRegistry registry;
            bool threw = false;
            scope([&] {
                try {
                    Register(registry);
                } catch (const std::bad_alloc&) {
                    threw = true;
                }
            });
            Registered registered = ReadRegistered(registry);
            registered.threw = threw;
            registry.UnregisterEvent("OnSomethingWithALongName");
            registry.UnregisterType("NoticeWithALongEnoughName");
            EXPECT_TRUE(registry.SnapshotEvents().empty());
            EXPECT_TRUE(registry.SnapshotTypes().empty());
            // Usable: the same registrations, now with memory, enter both items whole.
            Register(registry);
            const Registered again = ReadRegistered(registry);
            EXPECT_TRUE(again.eventFound && again.typeFound);
            EXPECT_EQ(again.eventTags, std::vector<std::string>{"tag"});
            EXPECT_EQ(again.fieldNames, std::vector<std::string>{"countdown"});
            return registered;
        },
        [](const Registered& got, const Registered& reference,
           const TestSupport::Refusal& refusal) {
            ASSERT_FALSE(reference.threw);
            ASSERT_TRUE(reference.eventFound && reference.typeFound);
            if (refusal.refused && got.threw) {
                return;
            }
            EXPECT_FALSE(got.threw);
            EXPECT_TRUE(got.eventFound);
            EXPECT_EQ(got.eventTags, reference.eventTags);
            EXPECT_TRUE(got.typeFound);
            EXPECT_EQ(got.fieldNames, reference.fieldNames);
        });
    // The names, the tag, the field, the entries of a fresh registry's indexes: each refused.
    EXPECT_GE(sweep.refusals, 10u);
}

}  // namespace
}  // namespace Brox
