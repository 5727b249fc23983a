// Replaces the global allocation functions of the test program. Whatever the library or the
// standard library allocates through them is counted here and can be made to fail; the library
// allocates through nothing else.
#include "alloc_hook.h"

#include <stdlib.h>

#include <new>

namespace {

long live_blocks = 0;
long allocations = 0;
// Any negative value means nothing is armed; should_fail() then only counts.
long fail_at = -1;
bool fail_persistent = false;
bool failure_injected = false;

// Fixed-size tables: the hook itself must not allocate.
constexpr size_t LOG_CAPACITY = 1 << 16;
bool logging = false;
size_t log_size = 0;
// Frees past the capacity are dropped silently, so log_size stops at 65536.
alloc_hook::Freed free_log[LOG_CAPACITY];

constexpr size_t SIZE_CAPACITY = 1 << 16;
bool sizing = false;
size_t size_entries = 0;
struct Extent {
    const char* begin;
    size_t size;
};
// Kept in allocation order and not removed on free, so a block can still be looked up once it is
// gone.
Extent extents[SIZE_CAPACITY];

const unsigned char* watched = nullptr;
size_t watched_size = 0;
int watched_state = -1;

bool should_fail() {
    // Numbered before the test, so failed attempts count too. After arm(1), call 0 succeeds, call
    // 1 fails and call 2 succeeds unless the failure is persistent.
    long number = allocations++;
    if (fail_at < 0) return false;
    if (number == fail_at || (fail_persistent && number > fail_at)) {
        failure_injected = true;
        return true;
    }
    return false;
}

void* allocate(size_t size) noexcept {
    if (should_fail()) return nullptr;
    // malloc(0) may return null, which would look like a failure, so one byte is requested; the
    // extent still records size 0.
    void* block = malloc(size == 0 ? 1 : size);
    if (block == nullptr) return nullptr;
    ++live_blocks;
    if (sizing && size_entries < SIZE_CAPACITY)
        extents[size_entries++] = {static_cast<char*>(block), size};
    return block;
}

void release(void* block) noexcept {
    // Deleting null is legal and must not lower the live count.
    if (block == nullptr) return;
    --live_blocks;
    if (logging && log_size < LOG_CAPACITY) free_log[log_size++] = {block};
    // The bytes have to be read before free(), after which the block may no longer be touched.
    if (block == watched) {
        watched_state = 1;
        for (size_t i = 0; i < watched_size; ++i)
            if (watched[i] != 0) watched_state = 0;
        // Ends the watch, so a later block at the same address cannot overwrite the result.
        watched = nullptr;
    }
    free(block);
}

}  // namespace

namespace alloc_hook {

long live() {
    return live_blocks;
}
long count() {
    return allocations;
}
void reset_count() {
    allocations = 0;
}

void arm(long n, bool persistent) {
    // Numbering restarts here, which makes `n` relative to the next allocation.
    allocations = 0;
    fail_at = n;
    fail_persistent = persistent;
    failure_injected = false;
}

void disarm() {
    fail_at = -1;
    failure_injected = false;
}
bool triggered() {
    return failure_injected;
}

void start_free_log() {
    log_size = 0;
    logging = true;
}

void stop_free_log() {
    logging = false;
}
size_t freed_count() {
    return log_size;
}
const Freed& freed(size_t index) {
    return free_log[index];
}

void track_sizes(bool on) {
    // Switching off keeps the recorded extents, so lookups work until tracking is next switched
    // on.
    if (on) size_entries = 0;
    sizing = on;
}

long size_of_block(const void* block) {
    // Newest first: malloc may reuse an address, and the latest extent is the one that describes
    // it.
    for (size_t i = size_entries; i-- > 0;) {
        if (extents[i].begin == block) return static_cast<long>(extents[i].size);
    }
    return -1;
}

long freed_index_of_block_holding(const void* address) {
    const char* at = static_cast<const char*>(address);
    const char* begin = nullptr;
    for (size_t i = size_entries; i-- > 0;) {
        // The end is exclusive: in a 16-byte block offset 15 matches and offset 16 does not. A
        // block of size 0 holds no address.
        if (at >= extents[i].begin && at < extents[i].begin + extents[i].size) {
            begin = extents[i].begin;
            break;
        }
    }
    if (begin == nullptr) return -1;
    for (size_t i = 0; i < log_size; ++i) {
        if (free_log[i].block == begin) return static_cast<long>(i);
    }
    return -1;
}

void watch_block(const void* block, size_t size) {
    watched = static_cast<const unsigned char*>(block);
    watched_size = size;
    watched_state = -1;
}

int watched_block_state() {
    return watched_state;
}

}  // namespace alloc_hook

void* operator new(size_t size) {
    void* block = allocate(size);
    // Plain new may not return null, so failure becomes an exception here, while the nothrow forms
    // pass the null on.
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

void* operator new[](size_t size) {
    void* block = allocate(size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return allocate(size);
}
void operator delete(void* block) noexcept {
    release(block);
}
void operator delete[](void* block) noexcept {
    release(block);
}
void operator delete(void* block, size_t) noexcept {
    release(block);
}
void operator delete[](void* block, size_t) noexcept {
    release(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    release(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    release(block);
}
