// Fail-the-Nth-allocation sweeps: fail allocation 0, 1, ... of an operation until it succeeds.
#ifndef OXD_TESTS_SWEEP_H
#define OXD_TESTS_SWEEP_H

#include <gtest/gtest.h>

#include "alloc_hook.h"

// Calls `attempt` (which returns true when the operation succeeded) with allocation n failing, for
// n = 0, 1, ... until an attempt runs with no failure injected. After every failed attempt it
// checks that nothing leaked and calls `unchanged` to check the caller's and the list's state. With
// `persistent`, allocation n and every later one fail. Returns the number of failure points, which
// must not be 0: a hook that is bypassed would otherwise pass without testing anything.
template <typename Attempt, typename Unchanged>
long sweep_allocation_failures(Attempt attempt, Unchanged unchanged, bool persistent = false) {
    long failures = 0;
    for (long n = 0; n < 10000; ++n) {
        long live_before = alloc_hook::live();
        alloc_hook::arm(n, persistent);
        bool succeeded = attempt();
        bool injected = alloc_hook::triggered();
        alloc_hook::disarm();
        if (!injected) {
            EXPECT_TRUE(succeeded) << "failed with no allocation failing, at point " << n;
            break;
        }
        EXPECT_FALSE(succeeded) << "reported success although allocation " << n << " failed";
        if (succeeded) break;
        EXPECT_EQ(alloc_hook::live(), live_before) << "leak when allocation " << n << " failed";
        unchanged();
        ++failures;
    }
    EXPECT_GT(failures, 0) << "no failure point found: the allocation hook is bypassed";
    return failures;
}

// A fixture base that proves no test leaves an allocation behind.
class LeakCheckedTest : public ::testing::Test {
protected:
    void SetUp() override { live_at_start_ = alloc_hook::live(); }
    void TearDown() override {
        alloc_hook::disarm();
        // A skip keeps its message, which is GoogleTest's allocation, not the test's.
        if (IsSkipped()) return;
        EXPECT_EQ(alloc_hook::live(), live_at_start_) << "allocations leaked by this test";
    }

private:
    long live_at_start_ = 0;
};

#endif
