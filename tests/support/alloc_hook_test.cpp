// The allocation hook itself: what it counts, fails, logs, sizes and watches. Every sweep in the
// suite relies on it, so a hook that stopped seeing allocations must fail here first.
#include <stdint.h>
#include <string.h>

#include <new>

#include <gtest/gtest.h>

#include "support/alloc_hook.h"

namespace {

// Direct calls of the allocation functions, which, unlike new-expressions, the compiler may not
// leave out.
void* take(size_t size) {
    return ::operator new(size, std::nothrow);
}
void give(void* block) {
    ::operator delete(block);
}

TEST(alloc_hook, counts_live_blocks_and_allocations_of_every_form) {
    long live = alloc_hook::live();
    alloc_hook::reset_count();
    void* one = ::operator new(4);
    void* many = ::operator new[](10);
    void* quiet = take(4);
    EXPECT_EQ(alloc_hook::count(), 3);
    EXPECT_EQ(alloc_hook::live(), live + 3);
    ::operator delete(one);
    ::operator delete[](many);
    give(quiet);
    EXPECT_EQ(alloc_hook::live(), live);
}

TEST(alloc_hook, fails_the_armed_allocation_once_or_from_then_on) {
    alloc_hook::arm(1);
    void* first = take(4);
    void* second = take(4);
    void* third = take(4);
    EXPECT_TRUE(alloc_hook::triggered());
    alloc_hook::disarm();
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    give(first);
    give(third);

    alloc_hook::arm(0, true);
    void* a = take(4);
    void* b = take(4);
    bool threw = false;
    try {
        give(::operator new(4));
    } catch (const std::bad_alloc&) {
        threw = true;
    }
    alloc_hook::disarm();
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(b, nullptr);
    EXPECT_TRUE(threw) << "the throwing form throws when its allocation fails";
    EXPECT_FALSE(alloc_hook::triggered()) << "disarm forgets the failure";
}

TEST(alloc_hook, logs_frees_in_order_and_finds_blocks_by_any_address_inside) {
    alloc_hook::track_sizes(true);
    char* a = static_cast<char*>(take(8));
    char* b = static_cast<char*>(take(16));
    EXPECT_EQ(alloc_hook::size_of_block(b), 16);
    EXPECT_EQ(alloc_hook::size_of_block(b + 1), -1) << "sizes are found by a block's start";
    // Addresses kept as numbers: only the hook's bookkeeping is asked about them once freed.
    volatile uintptr_t a_at = reinterpret_cast<uintptr_t>(a), b_at = reinterpret_cast<uintptr_t>(b);
    auto index_of = [](uintptr_t at) {
        return alloc_hook::freed_index_of_block_holding(reinterpret_cast<const void*>(at));
    };
    alloc_hook::start_free_log();
    give(b);
    give(a);
    alloc_hook::stop_free_log();
    EXPECT_EQ(alloc_hook::freed_count(), 2u);
    EXPECT_EQ(index_of(b_at + 15), 0);
    EXPECT_EQ(index_of(a_at), 1);
    EXPECT_EQ(index_of(b_at + 16), -1) << "past the block's end";
    alloc_hook::track_sizes(false);
}

TEST(alloc_hook, tells_whether_a_watched_block_was_all_zero_when_freed) {
    char* block = static_cast<char*>(take(4));
    memset(block, 0, 4);
    alloc_hook::watch_block(block, 4);
    EXPECT_EQ(alloc_hook::watched_block_state(), -1);
    give(block);
    EXPECT_EQ(alloc_hook::watched_block_state(), 1);
    block = static_cast<char*>(take(4));
    memset(block, 0, 4);
    block[3] = 'x';
    alloc_hook::watch_block(block, 4);
    give(block);
    EXPECT_EQ(alloc_hook::watched_block_state(), 0);
}

}  // namespace
