// Counting, logging and failing allocation functions that replace the global ones in a test
// program.
#ifndef OXD_TESTS_ALLOC_HOOK_H
#define OXD_TESTS_ALLOC_HOOK_H

#include <stddef.h>

namespace alloc_hook {

// Allocations made through the global allocation functions, from the start of the program, less
// those freed: what a leak leaves behind.
long live();
// Allocations since the last arm() or reset_count().
long count();
void reset_count();

// From now, the allocation numbered `n` (0 is the next one) fails; with `persistent`, every later
// one fails too. triggered() tells whether a failure was injected since arming; disarm() forgets
// it.
void arm(long n, bool persistent = false);
void disarm();
bool triggered();

// A log of frees, in order, while logging is on: which blocks a release handed back, and when.
struct Freed {
    const void* block;
};
void start_free_log();
void stop_free_log();
size_t freed_count();
const Freed& freed(size_t index);
// Index in the free log of the block that holds `address`, or -1. The block's extent comes from the
// size recorded at its allocation, for blocks allocated since track_sizes(true).
long freed_index_of_block_holding(const void* address);
void track_sizes(bool on);
// The size asked for when the block starting at `block` was allocated since track_sizes(true), or
// -1 when it is not known.
long size_of_block(const void* block);

// Watches one block of `size` bytes: when it reaches the release function, whether every one of
// its bytes was zero then is kept. -1 while it has not been freed since watch_block, 0 freed with
// a byte that was not zero, 1 freed all zero.
void watch_block(const void* block, size_t size);
int watched_block_state();

}  // namespace alloc_hook

#endif
