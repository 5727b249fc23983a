// Counts every heap allocation of the benchmark program, whoever makes it (the library, the
// standard library, Boost or GLib), by standing in front of glibc's allocator. Built with
// OXD_BENCH_PLAIN_MALLOC it stands nowhere and counts nothing: the allocator is glibc's own, as in
// a suite's process, for the table of the library against the floor.
#include "malloc_counter.h"

#include <errno.h>
#include <malloc.h>
#include <stddef.h>

#ifdef OXD_BENCH_PLAIN_MALLOC
namespace malloc_counter {

void start() {}
Totals stop() {
    return {-1, -1};
}

}  // namespace malloc_counter
#else
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);
}

namespace {

bool counting = false;
long allocations = 0;
long long bytes = 0;

// A chunk's footprint: what it can hold plus glibc's size word.
long long footprint(void* block) {
    return block == nullptr ? 0
                            : static_cast<long long>(malloc_usable_size(block) + sizeof(size_t));
}

void* counted(void* block) {
    if (counting && block != nullptr) {
        ++allocations;
        bytes += footprint(block);
    }
    return block;
}

void uncount(void* block) {
    if (counting && block != nullptr) bytes -= footprint(block);
}

}  // namespace

namespace malloc_counter {

void start() {
    allocations = 0;
    bytes = 0;
    counting = true;
}

Totals stop() {
    counting = false;
    return {allocations, bytes};
}

}  // namespace malloc_counter

extern "C" {

void* malloc(size_t size) {
    return counted(__libc_malloc(size));
}
void* calloc(size_t count, size_t size) {
    return counted(__libc_calloc(count, size));
}
void* realloc(void* block, size_t size) {
    uncount(block);
    void* moved = __libc_realloc(block, size);
    if (moved == nullptr && size != 0) {
        if (counting && block != nullptr) bytes += footprint(block);
        return nullptr;
    }
    return counted(moved);
}
void* memalign(size_t alignment, size_t size) {
    return counted(__libc_memalign(alignment, size));
}
void* aligned_alloc(size_t alignment, size_t size) {
    return counted(__libc_memalign(alignment, size));
}
int posix_memalign(void** out, size_t alignment, size_t size) {
    void* block = __libc_memalign(alignment, size);
    if (block == nullptr) return ENOMEM;
    *out = counted(block);
    return 0;
}
void free(void* block) {
    uncount(block);
    __libc_free(block);
}
}
#endif
