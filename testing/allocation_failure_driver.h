// Test support (GoogleTest): the allocation-failure driver. Runs one operation first as it is,
// counting its allocations, then again and again with allocation number N of the run refused by
// the counting allocator (Memory::FailingAllocations), for N = 1, 2, ... until a run asks for
// fewer than N allocations, i.e. until every allocation of the operation has been refused once.
// Each refused run starts from what the counted run started from: the reference it is judged
// against (the operation run as it is) is made after it, so that what a held reference holds (a
// page of the page source, which spares a run the reservation of a region and its bookkeeping)
// never changes what the refused run allocates. The run that refuses nothing must ask for as
// many allocations as the counted run. After each run it checks that the memory held is what it
// was before (HeldMemory: live bytes and blocks of the counting allocator, pages the property
// heaps hold) and hands the outcome to the test's own check together with the reference and
// whether a request was refused.
//
//   const auto sweep = Brox::TestSupport::SweepAllocationFailures(
//       [&](Brox::TestSupport::FailureScope& scope) {
//           HostResponse response{};
//           scope([&] { endpoint->callback(&response, &request); });   // refusals only here
//           Answer answer = Read(response);
//           response.release(&response);
//           return answer;
//       },
//       [&](const Answer& got, const Answer& reference, const Refusal& refusal) { ... });
//   EXPECT_GT(sweep.refusals, 10u);
//
// The operation runs once before the counted run, so that what the process makes on first use
// (statics, the page source's index) is not counted as held. The held memory is compared after
// the outcome and its reference are destroyed. Test-only; single-threaded (the hook table is
// process-wide).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "core/memory/counting_allocator.h"
#include "testing/held_memory.h"

namespace Brox::TestSupport {

// What one run with a refusal saw.
struct Refusal {
    std::uint64_t failAt;  // the refused allocation's number in the run
    bool refused;          // false: the run needed fewer allocations (the last run)
};

struct FailureSweep {
    std::uint64_t allocations = 0;  // allocation requests of the counted run
    std::uint64_t refusals = 0;     // runs in which a request was refused
};

// Handed to the operation: runs the part under test with the run's refusal in place. Everything
// outside it (building the request, reading the outcome) allocates freely.
class FailureScope {
public:
    explicit FailureScope(std::uint64_t failAt) : failAt_(failAt) {}
    template <typename Body>
    void operator()(Body&& body) {
        Memory::FailingAllocations failing(failAt_);
        body();
        refused_ = refused_ || failing.Failed();
        requests_ += failing.Requests();
    }
    bool Refused() const { return refused_; }
    std::uint64_t Requests() const { return requests_; }

private:
    std::uint64_t failAt_;
    bool refused_ = false;
    std::uint64_t requests_ = 0;
};

// `run(FailureScope&)` returns the outcome; `check(outcome, reference, Refusal)` judges it.
template <typename Run, typename Check>
FailureSweep SweepAllocationFailures(Run&& run, Check&& check, std::uint64_t limit = 100000) {
    FailureSweep sweep;
    {
        FailureScope firstUse(~std::uint64_t{0});
        (void)run(firstUse);
    }
    {
        FailureScope counting(~std::uint64_t{0});
        (void)run(counting);
        sweep.allocations = counting.Requests();
    }
    for (std::uint64_t failAt = 1; failAt <= limit; ++failAt) {
        SCOPED_TRACE(::testing::Message() << "allocation " << failAt << " refused");
        const HeldMemory before = HeldMemory::Now();
        bool refused = false;
        {
            FailureScope scope(failAt);
            const auto outcome = run(scope);
            refused = scope.Refused();
            FailureScope asItIs(~std::uint64_t{0});
            const auto reference = run(asItIs);
            check(outcome, reference, Refusal{failAt, refused});
            if (!refused) {
                EXPECT_EQ(scope.Requests(), sweep.allocations)
                    << "the run without a refusal allocates unlike the counted run";
            }
        }
        EXPECT_EQ(HeldMemory::Now(), before) << "memory left behind";
        if (!refused) {
            break;
        }
        ++sweep.refusals;
        if (::testing::Test::HasFatalFailure()) {
            break;
        }
        if (failAt == limit) {
            ADD_FAILURE() << "more than " << limit << " allocations";
        }
    }
    return sweep;
}

}  // namespace Brox::TestSupport
