// The one seam through which the lists' records, blocks and arrays come from the global
// allocation functions, and go back to them.
#ifndef OXD_LISTS_ALLOCATION_H
#define OXD_LISTS_ALLOCATION_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <new>

namespace oxd {

// A block of `size` bytes, or NULL. The throwing form is called and its exception caught on the
// spot, which costs nothing until an allocation fails, where the nothrow form adds a call of its
// own to every allocation.
inline void* allocate(size_t size) noexcept {
    try {
        return ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

// Gives back a block of allocate(). Records are trivially destructible and blocks are bytes, so
// nothing is ended first; the unsized form goes straight to the allocator.
inline void release(void* block) noexcept {
    ::operator delete(block);
}

// A copy of a record in a block of its own, or NULL.
template <typename R>
R* copy_of(const R& source) noexcept {
    void* block = allocate(sizeof(R));
    return block != nullptr ? new (block) R(source) : nullptr;
}

// Copies `n` bytes, sizeof(W) <= n <= 2 * sizeof(W), as two loads and stores of W that overlap.
template <typename W>
inline void copy_overlapping(uint8_t* target, const uint8_t* source, size_t n) noexcept {
    W head, tail;
    memcpy(&head, source, sizeof(W));
    memcpy(&tail, source + n - sizeof(W), sizeof(W));
    memcpy(target, &head, sizeof(W));
    memcpy(target + n - sizeof(W), &tail, sizeof(W));
}

// Copies `n` bytes. Strings a device sends are short: up to 16 bytes are moved by two overlapping
// loads and stores of one width, without a call; longer ones by memcpy.
inline void copy_bytes(uint8_t* target, const uint8_t* source, size_t n) noexcept {
    if (n > 16) {
        memcpy(target, source, n);
    } else if (n >= 8) {
        copy_overlapping<uint64_t>(target, source, n);
    } else if (n >= 4) {
        copy_overlapping<uint32_t>(target, source, n);
    } else {
        for (size_t i = 0; i < n; ++i) target[i] = source[i];
    }
}

}  // namespace oxd

#endif
