#include "binding/binding_result.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <utility>

#include "testing/allocation_failure_driver.h"

namespace Brox {
namespace {

// How a result starts in the tables below: succeeded holding a value, or failed with a message.
struct Start {
    bool failed;
    const char* message;  // the message when failed
    std::int64_t value;   // the signed value when succeeded
};

constexpr Start kHolding7 = {false, "", 7};
constexpr Start kHolding9 = {false, "", 9};
constexpr Start kFirst = {true, "first", 0};
constexpr Start kSecond = {true, "second", 0};

void Prepare(BindingResult& result, const Start& start) {
    if (start.failed) {
        result.SetError(start.message);
    } else {
        result.SetSigned(start.value);
    }
}

// The result is in the state `start` describes (value or message, and nothing else).
void ExpectState(const BindingResult& result, const Start& start) {
    EXPECT_EQ(result.Succeeded(), !start.failed);
    EXPECT_STREQ(result.ErrorMessage(), start.message);
    if (start.failed) {
        ASSERT_EQ(result.Kind(), BindingPropertyKind::Structure);
        EXPECT_EQ(result.Size(), 1u);  // the message alone: the value was cleared
    } else {
        ASSERT_EQ(result.Kind(), BindingPropertyKind::Signed);
        EXPECT_EQ(result.GetSigned(), start.value);
    }
}

struct UpdateRow {
    const char* what;
    Start self;
    Start other;
    Start expected;  // this result after Update; `other` always stays as it was
};

const UpdateRow kUpdateRows[] = {
    {"ok + ok keeps this value", kHolding7, kHolding9, kHolding7},
    {"ok + failed takes the message and drops the value", kHolding7, kSecond, kSecond},
    {"failed + ok keeps the failure", kFirst, kHolding9, kFirst},
    {"failed + failed keeps the first message", kFirst, kSecond, kFirst},
};

TEST(BindingResultUpdate, KeepsTheFirstFailure) {
    for (const UpdateRow& row : kUpdateRows) {
        SCOPED_TRACE(row.what);
        BindingResult self;
        BindingResult other;
        Prepare(self, row.self);
        Prepare(other, row.other);
        self.Update(other);
        ExpectState(self, row.expected);
        ExpectState(other, row.other);
        // A second update by the same outcome changes nothing more.
        self.Update(other);
        ExpectState(self, row.expected);
    }
}

TEST(BindingResultUpdate, ByItselfChangesNothing) {
    for (const Start& start : {kHolding7, kFirst}) {
        BindingResult self;
        Prepare(self, start);
        self.Update(self);
        ExpectState(self, start);
    }
}

// The message is copied into this result's own tree: it outlives the result it came from, and
// the memory of that result's tree is reused without changing it.
TEST(BindingResultUpdate, TheMessageBelongsToThisResult) {
    BindingResult self;
    self.SetSigned(1);
    {
        BindingResult other;
        other.SetError(std::string("refused by ") + std::string(40, 'x'));
        self.Update(other);
        EXPECT_NE(self.Heap(), other.Heap());
        EXPECT_NE(self.ErrorMessage(), other.ErrorMessage());
    }
    BindingResult reuse;
    reuse.SetError(std::string(60, 'y'));
    EXPECT_EQ(std::string(self.ErrorMessage()), "refused by " + std::string(40, 'x'));
    EXPECT_EQ(self.Heap()->StringCount(), 2u);  // "error" and the message
}

// A message longer than a heap cell: its copy is a block of its own.
const std::string kLongMessage = "the other's message " + std::string(300, 'z');

// Every allocation of an Update refused in turn: the refusal leaves this result as it was
// (succeeded, its value intact), and nothing leaks; an Update that is not refused fails it.
TEST(BindingResultUpdate, RefusedAllocationsLeaveTheResultAsItWas) {
    struct Outcome {
        bool threw = false;
        bool succeeded = true;
        std::string message;
        std::int64_t value = 0;
    };
    const auto sweep = TestSupport::SweepAllocationFailures(
        [](TestSupport::FailureScope& scope) {
            Outcome outcome;
            BindingResult self;
            self.Member("kept").SetSigned(5);
            BindingResult other;
            other.SetError(kLongMessage);
            scope([&] {
                try {
                    self.Update(other);
                } catch (const std::bad_alloc&) {
                    outcome.threw = true;
                }
            });
            outcome.succeeded = self.Succeeded();
            outcome.message = self.ErrorMessage();
            outcome.value = self.FindMember("kept").GetSigned(0);
            return outcome;
        },
        [](const Outcome& got, const Outcome& reference, const TestSupport::Refusal& refusal) {
            EXPECT_EQ(got.threw, refusal.refused);
            if (got.threw) {
                EXPECT_TRUE(got.succeeded);
                EXPECT_EQ(got.value, 5);
            } else {
                EXPECT_FALSE(got.succeeded);
                EXPECT_EQ(got.message, reference.message);
                EXPECT_EQ(got.message, kLongMessage);
            }
        });
    EXPECT_GE(sweep.refusals, 1u);
}

struct AdoptRow {
    const char* what;
    Start self;
    Start other;
    bool adopted;    // what Adopt returns, and whether the value reached the target
    Start expected;  // this result after Adopt, apart from the target
};

const AdoptRow kAdoptRows[] = {
    {"ok + ok moves the value into the target", kHolding7, kHolding9, true, kHolding7},
    {"ok + failed takes the message", kHolding7, kSecond, false, kSecond},
    {"failed + ok leaves the target alone", kFirst, kHolding9, false, kFirst},
    {"failed + failed keeps the first message", kFirst, kSecond, false, kFirst},
};

TEST(BindingResultAdopt, HandsOnTheValueOrTheFirstFailure) {
    for (const AdoptRow& row : kAdoptRows) {
        SCOPED_TRACE(row.what);
        BindingResult self;
        BindingResult other;
        Prepare(self, row.self);
        Prepare(other, row.other);
        BindingProperty target;
        target.SetString("before");
        EXPECT_EQ(self.Adopt(std::move(other), target), row.adopted);
        ExpectState(self, row.expected);
        if (row.adopted) {
            EXPECT_EQ(target.GetSigned(), row.other.value);
        } else {
            EXPECT_EQ(target.GetStringView(), "before");
        }
    }
}

// The target may lie in this result's own tree (a member being built).
TEST(BindingResultAdopt, IntoAMemberOfThisResult) {
    BindingResult self;
    self.Member("a").SetSigned(1);
    BindingResult other;
    other.Member("inner").SetString("text");
    EXPECT_TRUE(self.Adopt(std::move(other), self.Member("b")));
    EXPECT_TRUE(self.Succeeded());
    EXPECT_EQ(self.FindMember("a").GetSigned(), 1);
    EXPECT_EQ(self.FindMember("b").FindMember("inner").GetStringView(), "text");
}

TEST(BindingResultIfSucceeded, RunsTheStepOnlyBeforeTheFirstFailure) {
    BindingResult result;
    int runs = 0;
    EXPECT_EQ(result.IfSucceeded([&] { return ++runs * 10; }), 10);
    EXPECT_EQ(result.IfSucceeded([&] { return std::string("text"); }), "text");
    // A step that fails the result: later steps do not run and yield their zero value.
    result.IfSucceeded([&] {
        ++runs;
        result.SetError("stopped");
    });
    EXPECT_EQ(result.IfSucceeded([&] { return ++runs * 10; }), 0);
    EXPECT_EQ(result.IfSucceeded([&] { return std::string("text"); }), "");
    EXPECT_FALSE(result.IfSucceeded([&] { return true; }));
    result.IfSucceeded([&] { result.SetError("overwritten"); });
    EXPECT_EQ(runs, 2);
    EXPECT_STREQ(result.ErrorMessage(), "stopped");
}

}  // namespace
}  // namespace Brox
