/*
 * Exercises the log manager end to end: messages go in through LogPrint or the operation table and
 * are checked where they come out, at standard error, standard output, the debugger observer or
 * targets made for the tests. The fixture gives each test a new manager and one reference, so
 * settings changed by one test do not reach the next. The manager's list holds plain pointers, so
 * a target added with AddTarget has to come off the list before its local variable dies. Further
 * tests cover the manager's end and re-creation, heap use while logging, and calls from several
 * threads.
 */
#include "logging/log_manager.h"

#include <gtest/gtest.h>
#if __has_include(<printf.h>)
#include <printf.h>
// Set when the C library offers printf.h; without it the conversion-counting test below is left
// out of the build.
#define BROX_HAVE_PRINTF_HOOKS 1
#endif

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "core/memory/counting_allocator.h"
#include "core/platform/platform.h"
#include "logging/log_api.h"
#include "logging/log_print.h"
#include "testing/capturing_log_target.h"
#include "testing/fresh_log_manager.h"

namespace Brox {
namespace {

using TestSupport::CapturingLogTarget;

// The operation table keeps its slot order.
static_assert(offsetof(LogApi, AddRef) == 1 * sizeof(void*));
// Each check pins one slot by its distance in pointers, so a function inserted earlier in the
// table shifts the later ones and stops the build. With 8-byte pointers, slot 11 means byte 88.
// Only the slots named here are pinned: swapping two others that lie between them would still
// compile.
static_assert(offsetof(LogApi, AddTarget) == 11 * sizeof(void*));
static_assert(offsetof(LogApi, SetReservedFlag) == 9 * sizeof(void*));
static_assert(offsetof(LogApi, GetStdOutTarget) == 14 * sizeof(void*));
static_assert(offsetof(LogApi, RegisterGroup) == 17 * sizeof(void*));
static_assert(offsetof(LogApi, FormatLine) == 19 * sizeof(void*));
static_assert(offsetof(LogApi, GetModuleName) == 21 * sizeof(void*));
static_assert(offsetof(LogApi, PrintV) == 25 * sizeof(void*));
// PlainTarget below fills this interface by position, so a reordered slot could put a function of
// the same signature in the wrong place without a type error.
static_assert(offsetof(LogTargetInterface, SetGroups) == 3 * sizeof(void*));
static_assert(offsetof(LogTargetInterface, GetName) == 6 * sizeof(void*));
static_assert(offsetof(LogTargetInterface, Attach) == 8 * sizeof(void*));
static_assert(offsetof(LogTargetInterface, Write) == 11 * sizeof(void*));

// PrintV takes a va_list, which only a variadic function can produce, hence this wrapper. The
// level stays a plain integer, so tests can pass values such as -1 without a cast.
void PrintThroughApi(std::int32_t level, std::uint64_t groups, const char* format, ...) {
    va_list args;
    va_start(args, format);
    GetLogApi()->PrintV(level, groups, format, args);
    va_end(args);
}

// Gathers what the debugger target hands to the debugger's output.
std::vector<std::string>* g_debuggerLines = nullptr;
// The null check drops text that arrives when no fixture has lent its vector; the second
// parameter, the observer's context, is not needed because the vector is reached through the
// global.
void ObserveDebugger(const char* text, void*) {
    if (g_debuggerLines != nullptr) {
        g_debuggerLines->emplace_back(text);
    }
}

// Each test starts from a freshly created manager and holds one reference to it.
class LogManagerTest : public TestSupport::FreshLogManagerTest {
protected:
    // A fatal assertion in the base SetUp only returns from that function, so the failure has to
    // be asked for here before going on.
    void SetUp() override {
        FreshLogManagerTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        // The vector is in place before the observer is installed, so the first observed line
        // already has somewhere to go.
        g_debuggerLines = &debuggerLines_;
        Platform::SetDebuggerObserver(&ObserveDebugger, nullptr);
    }
    // Runs in the reverse order of SetUp: the observer goes first, then the pointer, so nothing
    // can reach debuggerLines_ once the fixture is destroyed. GoogleTest calls TearDown even after
    // a fatal failure in SetUp, so these steps must also work when nothing was installed.
    void TearDown() override {
        Platform::SetDebuggerObserver(nullptr, nullptr);
        g_debuggerLines = nullptr;
        FreshLogManagerTest::TearDown();
    }

    // Dereferences without a check, so it may be called only while a manager exists; tests that
    // release the last reference ask Existing() directly until a new manager has been created.
    LogManager& Manager() { return *LogManager::Existing(); }

    // What the console format "#E(#T): #L| #M" gives on this thread.
    static std::string ConsoleLine(const char* level, const std::string& message) {
        // Eight hexadecimal digits and the terminator take 9 of the 16 bytes. An id of 0x1A2B
        // gives "00001A2B". Because the id is that of the calling thread, the expected line must
        // be built on the thread that logged.
        char thread[16];
        std::snprintf(thread, sizeof thread, "%08X",
                      static_cast<unsigned>(Platform::CurrentThreadId()));
        return Platform::ExecutableFileName() + "(" + thread + "): " + level + "| " + message +
               "\n";
    }

    std::vector<std::string> debuggerLines_;
};

TEST_F(LogManagerTest, NewManagerHasTheInitialSettingsAndAttachments) {
    EXPECT_EQ(api_->GetVersion(), 1);
    EXPECT_EQ(api_->GetMinLevel(), 1);
    EXPECT_EQ(api_->GetSuppressedGroups(), 4u);
    EXPECT_FALSE(Manager().IsDisabled());
    EXPECT_FALSE(Manager().ReservedFlag());
    EXPECT_EQ(Manager().StdOutTarget().GetFlushAfterEachLine(), 0);
    EXPECT_STREQ(api_->GetModuleName(), Platform::ExecutableFileName().c_str());
    EXPECT_STREQ(Manager().ModulePath(), Platform::ExecutablePath().c_str());

    // Comparing whole vectors checks order and length together, so it also proves that the
    // standard-output target is not in the list.
    const std::vector<LogTargetInterface*> expectedOrder = {api_->GetStdErrTarget(),
                                                            api_->GetDebuggerTarget()};
    EXPECT_EQ(Manager().Targets(), expectedOrder);

    struct Row {
        LogTargetInterface* target;
        const char* name;
        const char* format;
        std::uint64_t included;
        std::uint64_t excluded;
        bool attached;
    };
    const Row rows[] = {
        {api_->GetStdErrTarget(), "StdErrLogTarget", "#E(#T): #L| #M", 0x1, 0x2, true},
        {api_->GetStdOutTarget(), "StdOutLogTarget", "#M", 0x2, 0x1, false},
        {api_->GetDebuggerTarget(), "DebuggerConsoleLogTarget", "#E(#T): #L| #M", 0x1, 0x0, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NE(row.target, nullptr);
        EXPECT_EQ(row.target->GetVersion(row.target), 1);
        EXPECT_STREQ(row.target->GetName(row.target), row.name);
        EXPECT_STREQ(row.target->GetFormat(row.target), row.format);
        EXPECT_EQ(row.target->GetLevel(row.target), 1);
        EXPECT_EQ(row.target->GetIncludedGroups(row.target), row.included);
        EXPECT_EQ(row.target->GetExcludedGroups(row.target), row.excluded);
        EXPECT_EQ(row.target->IsAttached(row.target), row.attached);
        // FindTarget searches only the list, so a detached built-in target is not found by name
        // although the manager still owns it.
        EXPECT_EQ(api_->FindTarget(row.name), row.attached ? row.target : nullptr);
    }
}

// The built-in targets as they are after creation (standard output attached where the row
// says so), fed through the real outputs.
TEST_F(LogManagerTest, ManagerAndBuiltInFiltersDecideWhichOutputsGetAMessage) {
    struct Row {
        std::int32_t level;
        std::uint64_t groups;
        bool stdOutAttached;
        bool toStdErr;
        bool toStdOut;
        bool toDebugger;
        const char* rule;
    };
    // Mask 0x3 shows the order of the rules: it shares 0x1 with standard error's included groups,
    // but the excluded bit 0x2 stops it there, while the debugger target excludes nothing and
    // takes it. Mask 0x5 shares 0x4 with the manager's suppressed groups, so no target is asked.
    // Mask 0x41 passes on the single shared bit 0x1; the extra bit 0x40 does no harm.
    constexpr Row kRows[] = {
        {0, 0x0, true, false, false, false, "level 0 is below the minimum level 1"},
        {1, 0x0, false, true, false, true, "mask 0 reaches every target whose level it meets"},
        {1, 0x0, true, true, true, true, "mask 0 also reaches standard output when attached"},
        {1, 0x1, false, true, false, true, "DBG"},
        {1, 0x3, true, false, false, true, "DBG+GEN: standard error excludes GEN"},
        {1, 0x5, true, false, false, false, "XTR is suppressed by the manager"},
        {1, 0x2, true, false, true, false, "GEN reaches only standard output"},
        {1, 0x2, false, false, false, false, "GEN with standard output detached"},
        {3, 0x40, true, false, false, false, "NET is included by no built-in target"},
        {2, 0x41, true, true, false, true, "DBG+NET"},
    };
    LogTargetInterface* stdOut = api_->GetStdOutTarget();
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.rule);
        // Several rows in a row ask for the attached state, so Attach is called on a target that
        // is already attached. The GEN row expects exactly one output line, which a second list
        // entry would double.
        if (row.stdOutAttached) {
            stdOut->Attach(stdOut);
        } else {
            stdOut->Detach(stdOut);
        }
        // The vector gathers lines for the whole test, so it is emptied to leave only this row's
        // output.
        debuggerLines_.clear();
        const char* level = GetLogApi()->GetLevelName(row.level);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        LogPrint(static_cast<LogLevel>(row.level), row.groups, "message %d", 7);
        // Flushing after each line is off for the standard-output target, so the text may still
        // sit in the stdio buffer; this moves it into the capture before it is read.
        std::fflush(stdout);
        // Both captures end before the first check, so that failure reports are not swallowed by
        // the redirection.
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(err, row.toStdErr ? ConsoleLine(level, "message 7") : "");
        EXPECT_EQ(out, row.toStdOut ? "message 7\n" : "");
        const std::vector<std::string> expectedDebugger =
            row.toDebugger ? std::vector<std::string>{ConsoleLine(level, "message 7")}
                           : std::vector<std::string>{};
        EXPECT_EQ(debuggerLines_, expectedDebugger);
    }
}

// One capture target with the settings of the row; the manager lets everything through.
TEST_F(LogManagerTest, TargetFilterAppliesLevelThenExcludedThenIncludedGroups) {
    struct Row {
        std::int32_t targetLevel;
        std::uint64_t included;
        std::uint64_t excluded;
        std::int32_t level;
        std::uint64_t groups;
        bool delivered;
        const char* rule;
    };
    // With included 0x1, mask 0x2 gives 0x1 & 0x2 = 0 and is refused, while 0x3 shares bit 0x1 and
    // passes. Included 0 sets no restriction, which is why the top bit alone gets through.
    constexpr Row kRows[] = {
        {1, 0x0, 0x0, 0, 0x0, false, "below the target's level"},
        {1, 0x0, 0x0, 1, 0x0, true, "at the target's level"},
        {1, 0x1, 0x2, 1, 0x0, true, "mask 0 ignores both group masks"},
        {1, 0x1, 0x0, 1, 0x2, false, "included groups share no bit"},
        {1, 0x1, 0x0, 1, 0x3, true, "included groups share a bit"},
        {1, 0x0, 0x2, 1, 0x3, false, "a shared excluded bit wins"},
        {1, 0x3, 0x2, 1, 0x2, false, "the excluded bit was taken out of the included groups"},
        {1, 0x0, 0x0, 1, 0x8000000000000000, true, "the top group bit"},
        {-2, 0x0, 0x0, -1, 0x0, true, "levels compare as signed numbers"},
        {1, 0x0, 0x0, -1, 0x0, false, "a negative level is below a positive target level"},
        {-1, 0x0, 0x0, -2, 0x0, false, "a negative level below a negative target level"},
        {5, 0x0, 0x0, 3, 0x0, false, "a target level above every defined level"},
    };
    // The default minimum of 1 would drop the rows with levels 0, -1 and -2 before the target was
    // asked, and the result would then say nothing about the target's own filter.
    api_->SetMinLevel(-100);
    api_->SetSuppressedGroups(0);
    CapturingLogTarget capture;
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.rule);
        // Configure takes level, included groups, excluded groups and format, and leaves the
        // target attached. Calling it for each row must not add a second list entry, since a
        // delivered row expects exactly one write.
        capture.Configure({row.targetLevel, row.included, row.excluded, "#M"});
        capture.Clear();
        LogPrint(static_cast<LogLevel>(row.level), row.groups, "x");
        EXPECT_EQ(capture.Writes(), row.delivered ? 1u : 0u);
    }
}

TEST_F(LogManagerTest, ManagerFiltersComeBeforeEveryTarget) {
    CapturingLogTarget capture;
    // Level -100 and empty masks let through everything sent here, so a missing line can only be
    // the manager's doing.
    capture.Configure({-100, 0, 0, "#M"});

    // Levels below the minimum, compared as signed numbers (an unsigned comparison would let
    // -1 through as a huge value).
    PrintThroughApi(-1, 0, "below");
    EXPECT_EQ(capture.Writes(), 0u);
    // -1 is not below -5, so the same kind of call that was dropped a moment ago now arrives.
    api_->SetMinLevel(-5);
    PrintThroughApi(-1, 0, "above");
    ASSERT_EQ(capture.Writes(), 1u);
    EXPECT_EQ(capture.Line(0), "above\n");
    api_->SetMinLevel(1);

    // Suppressed groups stop a message whatever the targets say; mask 0 is never suppressed.
    capture.Clear();
    LogPrint(LogLevel::Always, kLogGroupXtr, "xtr");
    EXPECT_EQ(capture.Writes(), 0u);
    // The setter replaces the mask instead of adding to it: XTR, suppressed until now, gets
    // through, while NET|DBG is stopped by its NET bit alone.
    api_->SetSuppressedGroups(kLogGroupNet);
    LogPrint(LogLevel::Always, kLogGroupXtr, "xtr");
    LogPrint(LogLevel::Always, kLogGroupNet | kLogGroupDbg, "net");
    // Even with every bit suppressed, mask 0 shares none of them: 0 & ~0 is 0.
    api_->SetSuppressedGroups(~std::uint64_t{0});
    LogPrint(LogLevel::Always, 0, "no groups");
    EXPECT_EQ(capture.Lines(), (std::vector<std::string>{"xtr\n", "no groups\n"}));

    // Disabled: nothing at all, until enabled again.
    capture.Clear();
    api_->Disable();
    EXPECT_TRUE(Manager().IsDisabled());
    LogPrint(LogLevel::Always, 0, "dropped");
    EXPECT_EQ(capture.Writes(), 0u);
    api_->Enable();
    LogPrint(LogLevel::Always, 0, "kept");
    EXPECT_EQ(capture.Lines(), (std::vector<std::string>{"kept\n"}));
}

// The negative level shows that the sign survives the round trip, and the all-ones mask that all
// 64 bits do.
TEST_F(LogManagerTest, SettingSlotsRoundTrip) {
    for (const std::int32_t level : {0, 3, -7, 1}) {
        api_->SetMinLevel(level);
        EXPECT_EQ(api_->GetMinLevel(), level);
    }
    for (const std::uint64_t groups : {std::uint64_t{0}, ~std::uint64_t{0}, std::uint64_t{4}}) {
        api_->SetSuppressedGroups(groups);
        EXPECT_EQ(api_->GetSuppressedGroups(), groups);
    }
    api_->SetReservedFlag();
    EXPECT_TRUE(Manager().ReservedFlag());
    api_->ClearReservedFlag();
    EXPECT_FALSE(Manager().ReservedFlag());
}

// The names are padded on the left to six characters, which keeps the text after them aligned.
// Values on both sides of the defined range, 4 and -1, give the same placeholder, so a lookup has
// to check the lower bound as well as the upper one.
TEST_F(LogManagerTest, LevelNames) {
    struct Row {
        std::int32_t level;
        const char* name;
    };
    constexpr Row kRows[] = {{0, "  OKAY"}, {1, "  WARN"}, {2, " ERROR"},
                             {3, "ALWAYS"}, {4, "   ???"}, {-1, "   ???"}};
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.level);
        EXPECT_STREQ(api_->GetLevelName(row.level), row.name);
    }
}

// A target that is only a table of plain functions, as code outside this library may build.
// Standard layout, so that the interface pointer converts back to the record.
struct PlainTarget {
    // Must stay the first member: Of() turns a pointer to it into a pointer to the whole record,
    // which holds only for the first member of a standard-layout type.
    LogTargetInterface functions;
    const char* name;
    // Borrowed and shared by several targets, so one vector shows the order of delivery across
    // them; it has to outlive them.
    std::vector<std::string>* journal;
    // Decides how Write ends. The call is journalled and the message copied beforehand in each
    // case, so a failing or throwing target still leaves its trace.
    enum class Behaviour { kRecord, kFail, kThrow } behaviour = Behaviour::kRecord;
    // Measured on the record itself, not on the copy below, so the copy's size cannot hide a
    // message that is too long.
    std::size_t lastMessageLength = 0;
    char lastMessage[kLogMessageCapacity] = {};

    // The layout check sits in the function body because the type is complete only there; it stops
    // the build if a later member breaks the cast.
    static PlainTarget& Of(LogTargetInterface* self) {
        static_assert(std::is_standard_layout_v<PlainTarget>);
        return *reinterpret_cast<PlainTarget*>(self);
    }

    // The entries are matched to slots by position. Lambdas without captures convert to plain
    // function pointers, so the state has to come through the self pointer. Level -1000 and two
    // empty masks let through whatever these tests send. Attach and Detach do nothing and
    // IsAttached is always false, so tests list this target with AddTarget and RemoveTarget.
    PlainTarget(const char* targetName, std::vector<std::string>* log)
        : functions{
              [](LogTargetInterface*) -> std::int32_t { return 1; },
              [](LogTargetInterface*, std::int32_t) {},
              [](LogTargetInterface*) -> std::int32_t { return -1000; },
              [](LogTargetInterface*, std::uint64_t, std::uint64_t) {},
              [](LogTargetInterface*) -> std::uint64_t { return 0; },
              [](LogTargetInterface*) -> std::uint64_t { return 0; },
              [](LogTargetInterface* self) { return Of(self).name; },
              [](LogTargetInterface*) { return "#M"; },
              [](LogTargetInterface*) {},
              [](LogTargetInterface*) {},
              [](LogTargetInterface*) { return false; },
              [](LogTargetInterface* self, const LogRecord* record) {
                  PlainTarget& target = Of(self);
                  target.journal->push_back(target.name);
                  target.lastMessageLength = std::strlen(record->message);
                  std::snprintf(target.lastMessage, sizeof target.lastMessage, "%s",
                                record->message);
                  if (target.behaviour == Behaviour::kThrow) {
                      // Sends an exception out through a plain function pointer, so it is up to
                      // the manager's delivery loop to contain it.
                      throw std::runtime_error("boom");
                  }
                  return target.behaviour == Behaviour::kRecord;
              },
          },
          name(targetName),
          journal(log) {}
};

TEST_F(LogManagerTest, AddTargetAppendsDuplicatesAndRemoveTargetTakesEveryOccurrence) {
    std::vector<std::string> journal;
    PlainTarget a("A", &journal);
    PlainTarget b("B", &journal);
    // Same name as b but another object, which tells a search by name apart from removal by
    // pointer.
    PlainTarget alsoB("B", &journal);
    LogTargetInterface* stdErr = api_->GetStdErrTarget();
    LogTargetInterface* debugger = api_->GetDebuggerTarget();

    api_->AddTarget(&a.functions);
    api_->AddTarget(&b.functions);
    api_->AddTarget(&a.functions);
    api_->AddTarget(&alsoB.functions);
    EXPECT_EQ(Manager().Targets(),
              (std::vector<LogTargetInterface*>{stdErr, debugger, &a.functions, &b.functions,
                                                &a.functions, &alsoB.functions}));
    stdErr->Detach(stdErr);  // keep the built-in outputs quiet
    debugger->Detach(debugger);
    // A target is called once per list entry, so the target listed twice writes twice, each time
    // at its own place in the order.
    LogPrint(LogLevel::Warn, 0, "one");
    EXPECT_EQ(journal, (std::vector<std::string>{"A", "B", "A", "B"}));

    // Names are compared byte for byte; the first match wins.
    EXPECT_EQ(api_->FindTarget("B"), &b.functions);
    EXPECT_EQ(api_->FindTarget("b"), nullptr);
    EXPECT_EQ(api_->FindTarget("A "), nullptr);

    // Both entries of a go with one call, and the remaining two keep their order.
    api_->RemoveTarget(&a.functions);
    EXPECT_EQ(Manager().Targets(),
              (std::vector<LogTargetInterface*>{&b.functions, &alsoB.functions}));
    api_->RemoveTarget(&b.functions);
    // Removing b left its namesake in place, so the same search now finds the next match.
    EXPECT_EQ(api_->FindTarget("B"), &alsoB.functions);
    api_->RemoveTarget(&alsoB.functions);
    EXPECT_TRUE(Manager().Targets().empty());
}

TEST_F(LogManagerTest, AddTargetLeavesTheAttachedMarkAlone) {
    CapturingLogTarget capture;
    capture.SetLevel(0);
    api_->AddTarget(capture.Interface());
    EXPECT_FALSE(capture.IsAttached());
    LogPrint(LogLevel::Warn, 0, "delivered anyway");
    EXPECT_EQ(capture.Writes(), 1u);
    // The list still holds a pointer to a target that counts itself as detached, so the test takes
    // it off by hand before capture goes out of scope.
    api_->RemoveTarget(capture.Interface());
}

TEST_F(LogManagerTest, FailingTargetsDoNotStopDeliveryToTheOthers) {
    std::vector<std::string> journal;
    PlainTarget failing("fails", &journal);
    failing.behaviour = PlainTarget::Behaviour::kFail;
    PlainTarget throwing("throws", &journal);
    throwing.behaviour = PlainTarget::Behaviour::kThrow;
    PlainTarget last("last", &journal);
    api_->AddTarget(&failing.functions);
    api_->AddTarget(&throwing.functions);
    api_->AddTarget(&last.functions);

    // A LogTarget whose Write throws is stopped by its own interface function.
    struct ThrowingTarget final : LogTarget {
        // Detaches while Write still belongs to this type; once the base destructor runs, a
        // virtual call no longer reaches it.
        ~ThrowingTarget() override { Detach(); }
        bool Write(const LogRecord&) override { throw std::runtime_error("boom"); }
    } throwingTarget;
    // Configure attaches this target, which puts it after "last" and before "after all". The final
    // journal entry therefore proves that its exception did not end the delivery either.
    throwingTarget.Configure({0, 0, 0, "#M"});
    PlainTarget afterAll("after all", &journal);
    api_->AddTarget(&afterAll.functions);

    // Group 0x100 is not suppressed and shares no bit with the built-in targets' included groups,
    // so the consoles stay quiet, while targets with empty masks take it.
    LogPrint(LogLevel::Warn, 0x100, "message");
    EXPECT_EQ(journal, (std::vector<std::string>{"fails", "throws", "last", "after all"}));
    api_->RemoveTarget(&failing.functions);
    api_->RemoveTarget(&throwing.functions);
    api_->RemoveTarget(&last.functions);
    api_->RemoveTarget(&afterAll.functions);
}

TEST_F(LogManagerTest, MessageKeepsAtMost4095CharactersAndPercentSignsInArguments) {
    std::vector<std::string> journal;
    PlainTarget plain("plain", &journal);
    api_->AddTarget(&plain.functions);

    const std::string longText(5000, 'x');
    LogPrint(LogLevel::Warn, 0, "%s", longText.c_str());
    // Of the 5000 characters, the last 905 are dropped; the message is cut, not refused.
    EXPECT_EQ(plain.lastMessageLength, 4095u);

    // Text passed to "%s" is not interpreted again.
    const char* withPercent = "100% of %d %s %n %%";
    LogPrint(LogLevel::Warn, 0, "%s", withPercent);
    EXPECT_STREQ(plain.lastMessage, withPercent);

    // The large number is 2^64 - 1, which would come out wrong if the argument passed through a
    // signed or narrower type.
    LogPrint(LogLevel::Warn, 0, "%s=%d %llu %.2f", "a", -3, 18446744073709551615ull, 2.5);
    EXPECT_STREQ(plain.lastMessage, "a=-3 18446744073709551615 2.50");
    api_->RemoveTarget(&plain.functions);
}

TEST_F(LogManagerTest, ReleaseOfTheLastReferenceEndsTheManagerAndTheNextAddRefStartsAfresh) {
    CapturingLogTarget external;
    external.Configure({0, 0, 0, "#M"});
    // The settings and the standard-output attachment are moved away from their initial values, so
    // anything carried over into the next manager would show in the checks below.
    api_->SetMinLevel(0);
    api_->SetSuppressedGroups(0);
    api_->Disable();
    api_->SetReservedFlag();
    LogTargetInterface* stdOut = api_->GetStdOutTarget();
    stdOut->Attach(stdOut);

    // The fixture holds the only reference, so this call takes the count from 1 to 0. The pointer
    // stdOut refers to a member of the manager and must not be used from here on.
    api_->Release();
    EXPECT_EQ(LogManager::ReferenceCount(), 0);
    EXPECT_EQ(LogManager::Existing(), nullptr);
    // Targets owned elsewhere are detached, not destroyed.
    EXPECT_FALSE(external.IsAttached());
    EXPECT_STREQ(external.GetFormat(), "#M");

    // A Release without a reference changes nothing.
    api_->Release();
    EXPECT_EQ(LogManager::ReferenceCount(), 0);

    // A log call creates a manager without taking a reference.
    LogPrint(LogLevel::Okay, 0, "dropped");
    EXPECT_NE(LogManager::Existing(), nullptr);
    EXPECT_EQ(LogManager::ReferenceCount(), 0);

    // Finds the manager made by the log call and only raises the count to 1, which also restores
    // the one reference the fixture holds.
    api_->AddRef();
    EXPECT_EQ(LogManager::ReferenceCount(), 1);
    EXPECT_EQ(api_->GetMinLevel(), 1);
    EXPECT_EQ(api_->GetSuppressedGroups(), 4u);
    EXPECT_FALSE(Manager().IsDisabled());
    EXPECT_FALSE(Manager().ReservedFlag());
    EXPECT_EQ(Manager().Targets(), (std::vector<LogTargetInterface*>{api_->GetStdErrTarget(),
                                                                     api_->GetDebuggerTarget()}));
    // Has to be fetched again, because the built-in targets live inside the manager and the
    // earlier pointer belonged to the old one.
    LogTargetInterface* freshStdOut = api_->GetStdOutTarget();
    EXPECT_FALSE(freshStdOut->IsAttached(freshStdOut));

    // The external target can be attached to the new manager.
    external.Attach();
    debuggerLines_.clear();
    LogPrint(LogLevel::Warn, 0x100, "again");
    EXPECT_EQ(external.Lines(), (std::vector<std::string>{"again\n"}));
}

TEST_F(LogManagerTest, DestroyedTargetsLeaveTheList) {
    {
        CapturingLogTarget capture;
        capture.Attach();
        // Two built-in targets are attached from the start, so the third entry is this one.
        EXPECT_EQ(Manager().Targets().size(), 3u);
    }
    // A target that forgets to detach in its own destructor is still taken off the list.
    struct CarelessTarget final : LogTarget {
        bool Write(const LogRecord&) override { return true; }
    };
    {
        CarelessTarget careless;
        careless.Attach();
        EXPECT_EQ(Manager().Targets().size(), 3u);
    }
    EXPECT_EQ(Manager().Targets(), (std::vector<LogTargetInterface*>{api_->GetStdErrTarget(),
                                                                     api_->GetDebuggerTarget()}));
    LogPrint(LogLevel::Warn, 0x100, "nobody listens");  // would touch freed memory otherwise
}

// The C library's printf hooks (glibc) let the test count conversions.
#ifdef BROX_HAVE_PRINTF_HOOKS
// Counts the calls of a printf conversion registered for this test ("%W", one int argument).
int g_conversions = 0;
// Follows glibc's contract for a conversion handler: the return value is the number of characters
// written, here 1, or negative on failure.
int RenderCounted(FILE* stream, const struct printf_info*, const void* const*) {
    ++g_conversions;
    return std::fputs("W", stream) < 0 ? -1 : 1;
}
// The value n is the room in both arrays, so nothing may be stored when it is 0; the return value
// is the number of arguments the conversion takes, whatever n was.
int CountedArgInfo(const struct printf_info*, std::size_t n, int* types, int* sizes) {
    if (n > 0) {
        types[0] = PA_INT;
        sizes[0] = sizeof(int);
    }
    return 1;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
TEST_F(LogManagerTest, DroppedMessagesAreNeverFormatted) {
    // The registration applies to the whole process and is not undone, so "%W" keeps its meaning
    // for tests that run later.
    ASSERT_EQ(register_printf_specifier('W', RenderCounted, CountedArgInfo), 0);
    CapturingLogTarget capture;
    capture.Configure({0, 0, 0, "#M"});

    g_conversions = 0;
    LogPrint(LogLevel::Okay, 0, "%W", 1);               // below the minimum level
    LogPrint(LogLevel::Always, kLogGroupXtr, "%W", 1);  // suppressed group
    api_->Disable();
    LogPrint(LogLevel::Always, 0, "%W", 1);  // disabled
    api_->Enable();
    EXPECT_EQ(g_conversions, 0);
    EXPECT_EQ(capture.Writes(), 0u);

    LogPrint(LogLevel::Always, 0, "%W", 1);
    // Mask 0 at this level passes the filters of standard error, the debugger and the capture
    // target, yet the count is 1: the message is formatted once and the result is shared by the
    // targets.
    EXPECT_EQ(g_conversions, 1);
    EXPECT_EQ(capture.Lines(), (std::vector<std::string>{"W\n"}));
}
#pragma GCC diagnostic pop
#endif  // BROX_HAVE_PRINTF_HOOKS

// Debugger output gathered into fixed storage, so that observing allocates nothing.
struct FixedDebuggerLog {
    // Holds the latest line only; an allocating container here would spoil the count that the test
    // takes.
    char last[kLogLineCapacity];
    std::size_t count;
};
// Receives its storage through the context pointer instead of a global; snprintf cuts the text to
// fit and always terminates it.
void ObserveIntoFixed(const char* text, void* context) {
    auto* log = static_cast<FixedDebuggerLog*>(context);
    std::snprintf(log->last, sizeof log->last, "%s", text);
    ++log->count;
}

TEST_F(LogManagerTest, LoggingAllocatesNothingOnTheHeap) {
    constexpr std::size_t kMessages = 100;
    // The capture is told the number of messages in advance, because it records lines inside the
    // measured stretch and must not allocate there.
    CapturingLogTarget capture(kMessages);
    capture.Configure({0, 0, 0, "#D| #L| #G| #H| #T| #E| #M"});
    LogTargetInterface* stdErr = api_->GetStdErrTarget();
    stdErr->Detach(stdErr);  // keep the test's output clean; the debugger target stays
    static FixedDebuggerLog debuggerLog;
    // The storage is static and survives a repeated run of the test in the same process, so the
    // count starts from 0 explicitly.
    debuggerLog.count = 0;
    // Replaces the fixture's observer, whose vector of strings would allocate for each line.
    // TearDown removes whichever observer is installed, so nothing needs restoring.
    Platform::SetDebuggerObserver(&ObserveIntoFixed, &debuggerLog);
    // Built before the first snapshot, since the string itself needs the heap. At 6000 characters
    // it is over the message limit, so cutting a long message is measured too.
    const std::string longText(6000, 'y');

    const Memory::CounterSnapshot before = Memory::ReadCounters();
    for (std::size_t i = 0; i < kMessages; ++i) {
        // The 100 messages fall evenly into four kinds, 25 each: groups with DBG, an overlong text
        // without groups, LOC with mixed argument types, and one the manager drops.
        switch (i % 4) {
            case 0:
                LogPrint(LogLevel::Warn, kLogGroupDbg | kLogGroupNet, "message %zu of %s", i,
                         "the test");
                break;
            case 1:
                LogPrint(LogLevel::Error, 0, "%s", longText.c_str());
                break;
            case 2:
                LogPrint(LogLevel::Always, kLogGroupLoc, "%d %u %llx %.3f %c", -1, 2u, 0xABCull,
                         1.25, 'z');
                break;
            default:
                LogPrint(LogLevel::Okay, kLogGroupDbg, "dropped by the level %d", 0);
                break;
        }
    }
    const Memory::CounterSnapshot after = Memory::ReadCounters();

    // The checks come after the second snapshot because building strings for them may allocate.
    EXPECT_EQ(after.allocations - before.allocations, 0u);
    EXPECT_EQ(after.bytesAllocated - before.bytesAllocated, 0u);
    // The three kinds that pass give 75 lines; the 25 at level 0 stop at the manager's minimum.
    EXPECT_EQ(capture.Writes(), kMessages * 3 / 4);
    // The debugger target's own filter (included DBG) passes the DBG messages and mask 0.
    EXPECT_EQ(debuggerLog.count, kMessages / 2);
    EXPECT_NE(capture.Line(0).find("| DBG;NET| "), std::string_view::npos);
    EXPECT_NE(capture.Line(0).find("message 0 of the test\n"), std::string_view::npos);
}

TEST_F(LogManagerTest, ConcurrentLoggingDeliversEveryLineWhole) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 200;
    CapturingLogTarget capture(kThreads * kPerThread);
    capture.Configure({0, 0, 0, "#M"});
    LogTargetInterface* stdErr = api_->GetStdErrTarget();
    stdErr->Detach(stdErr);
    LogTargetInterface* debugger = api_->GetDebuggerTarget();
    debugger->Detach(debugger);

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kPerThread; ++i) {
                LogPrint(LogLevel::Warn, 0, "thread %d line %d", t, i);
            }
        });
    }
    // The lines are read only after every thread has finished, so reading them needs no lock.
    for (std::thread& thread : threads) {
        thread.join();
    }

    ASSERT_EQ(capture.Writes(), static_cast<std::size_t>(kThreads * kPerThread));
    // Holds, for each thread, the number its next line should carry.
    std::vector<int> next(kThreads, 0);
    for (const std::string& line : capture.Lines()) {
        int t = -1;
        int i = -1;
        char end = 0;
        // The trailing %c takes the character after the number, which must be the line end. Text
        // from another thread mixed into the line would break the pattern or put another character
        // there.
        ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d%c", &t, &i, &end), 3) << line;
        ASSERT_EQ(end, '\n');
        // Both bounds are fatal checks because t is used as an index into next just below.
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        EXPECT_EQ(i, next[t]) << "each thread's lines arrive in its own order";
        next[t] = i + 1;
    }
}

TEST_F(LogManagerTest, FirstCallersRacingCreateOneManager) {
    // Gives up the fixture's only reference, so the threads start with no manager.
    api_->Release();
    ASSERT_EQ(LogManager::Existing(), nullptr);
    constexpr int kThreads = 8;
    // Sized before the threads start, so each one writes its own element without the vector moving
    // and without a lock.
    std::vector<LogManager*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &seen] {
            // Below the minimum level, so nothing is printed; the call serves only to make the
            // threads compete to create the manager.
            LogPrint(LogLevel::Okay, 0, "dropped");
            seen[t] = LogManager::Existing();
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (LogManager* manager : seen) {
        EXPECT_EQ(manager, seen[0]);
    }
    // Needed besides the comparison, because eight null pointers would also be equal to each
    // other.
    EXPECT_NE(seen[0], nullptr);
    // Takes the fixture's reference back; the count rises from 0, but the existing manager has to
    // be kept and not replaced.
    api_->AddRef();
    EXPECT_EQ(LogManager::Existing(), seen[0]);
}

}  // namespace
}  // namespace Brox
