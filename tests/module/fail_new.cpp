// Preloaded into a program under test: the global allocation functions, of which the one numbered
// OXD_FAIL_NEW_AT (counted from 0, from the program's start) fails as running out of memory does;
// with OXD_COUNT_NEW set, the number of allocations goes to stderr at exit, and with
// OXD_LIVE_REPORT set, the number of blocks never given back is written to the file it names.
#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <new>

// A place for a debugger's breakpoint: where the failing allocation was asked for.
extern "C" __attribute__((noinline, visibility("default"))) void oxd_allocation_failed() {
    asm volatile("");
}

namespace {

std::atomic<long> made{0};
std::atomic<long> live{0};

bool fails() {
    static const long fail_at =
        getenv("OXD_FAIL_NEW_AT") != nullptr ? atol(getenv("OXD_FAIL_NEW_AT")) : -1;
    if (made++ != fail_at) return false;
    oxd_allocation_failed();
    return true;
}

struct Report {
    ~Report() {
        if (getenv("OXD_COUNT_NEW") != nullptr) fprintf(stderr, "allocations: %ld\n", made.load());
        if (const char* path = getenv("OXD_LIVE_REPORT")) {
            if (FILE* f = fopen(path, "w")) {
                fprintf(f, "%ld\n", live.load());
                fclose(f);
            }
        }
    }
} report;

void* take(size_t size) {
    void* p = fails() ? nullptr : malloc(size != 0 ? size : 1);
    if (p != nullptr) ++live;
    return p;
}

void give_back(void* p) {
    if (p != nullptr) --live;
    free(p);
}

}  // namespace

void* operator new(size_t size) {
    void* p = take(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](size_t size) {
    return operator new(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return take(size);
}
void* operator new[](size_t size, const std::nothrow_t& t) noexcept {
    return operator new(size, t);
}
void operator delete(void* p) noexcept {
    give_back(p);
}
void operator delete[](void* p) noexcept {
    give_back(p);
}
void operator delete(void* p, size_t) noexcept {
    give_back(p);
}
void operator delete[](void* p, size_t) noexcept {
    give_back(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    give_back(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    give_back(p);
}
