// Preloaded into a program under test: the global allocation functions, of which the one numbered
// OXD_FAIL_NEW_AT (counted from 0, from the program's start) fails as running out of memory does;
// with OXD_COUNT_NEW set, the number of allocations goes to stderr at exit, and with
// OXD_LIVE_REPORT set, the number of blocks never given back is written to the file it names.
// The C allocation functions (malloc, calloc, realloc, strdup) that the program's own code calls,
// not its libraries, are counted apart: the one numbered OXD_FAIL_C_AT fails, and OXD_COUNT_NEW
// adds their number to stderr at exit. net-snmp's functions that make a request, a variable or a
// name for their caller count among them: each fails as it does when its own allocation fails.
#include <dlfcn.h>
#include <link.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <new>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
}

// A place for a debugger's breakpoint: where the failing allocation was asked for.
extern "C" __attribute__((noinline, visibility("default"))) void oxd_allocation_failed() {
    asm volatile("");
}

namespace {

std::atomic<long> made{0};
std::atomic<long> live{0};
std::atomic<long> c_made{0};

bool fails() {
    static const long fail_at =
        getenv("OXD_FAIL_NEW_AT") != nullptr ? atol(getenv("OXD_FAIL_NEW_AT")) : -1;
    if (made++ != fail_at) return false;
    oxd_allocation_failed();
    return true;
}

struct Report {
    ~Report() {
        if (getenv("OXD_COUNT_NEW") != nullptr)
            fprintf(stderr, "allocations: %ld\nC allocations: %ld\n", made.load(), c_made.load());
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

// The executable segments of the program itself, known from its start on (its libraries and this
// one allocate before that, uncounted).
struct Range {
    uintptr_t from, to;
};
Range program_code[8];
std::atomic<int> program_ranges{0};

int find_program(dl_phdr_info* info, size_t, void*) {
    int n = 0;
    for (int i = 0; i < info->dlpi_phnum && n < 8; ++i) {
        const ElfW(Phdr)& h = info->dlpi_phdr[i];
        if (h.p_type == PT_LOAD && (h.p_flags & PF_X))
            program_code[n++] = {info->dlpi_addr + h.p_vaddr,
                                 info->dlpi_addr + h.p_vaddr + h.p_memsz};
    }
    program_ranges = n;
    return 1;  // the first is the program
}

__attribute__((constructor)) void know_program() {
    dl_iterate_phdr(find_program, nullptr);
}

bool c_fails(const void* caller) {
    auto at = reinterpret_cast<uintptr_t>(caller);
    bool ours = false;
    for (int i = 0; i < program_ranges; ++i)
        ours = ours || (at >= program_code[i].from && at < program_code[i].to);
    if (!ours) return false;
    static const long fail_at =
        getenv("OXD_FAIL_C_AT") != nullptr ? atol(getenv("OXD_FAIL_C_AT")) : -1;
    if (c_made++ != fail_at) return false;
    oxd_allocation_failed();
    return true;
}

}  // namespace

extern "C" {
__attribute__((visibility("default"))) void* malloc(size_t size) {
    return c_fails(__builtin_return_address(0)) ? nullptr : __libc_malloc(size);
}
__attribute__((visibility("default"))) void* calloc(size_t n, size_t size) {
    return c_fails(__builtin_return_address(0)) ? nullptr : __libc_calloc(n, size);
}
__attribute__((visibility("default"))) void* realloc(void* p, size_t size) {
    return c_fails(__builtin_return_address(0)) ? nullptr : __libc_realloc(p, size);
}
__attribute__((visibility("default"))) char* strdup(const char* text) {
    if (c_fails(__builtin_return_address(0))) return nullptr;
    size_t n = strlen(text) + 1;
    auto* copy = static_cast<char*>(__libc_malloc(n));
    if (copy != nullptr) memcpy(copy, text, n);
    return copy;
}

// net-snmp's, in a program that has it: a null result and nothing made, as when the allocation
// within fails (a variable that cannot be added leaves its request as it was).
#define OXD_SNMP_FAILS(name, type, params, args)                                          \
    __attribute__((visibility("default"))) void* name params {                            \
        if (c_fails(__builtin_return_address(0))) return nullptr;                         \
        static const auto real = reinterpret_cast<void*(*)type>(dlsym(RTLD_NEXT, #name)); \
        return real != nullptr ? real args : nullptr;                                     \
    }
OXD_SNMP_FAILS(snmp_pdu_create, (int), (int command), (command))
OXD_SNMP_FAILS(snmp_add_null_var, (void*, const void*, size_t),
               (void* pdu, const void* name, size_t length), (pdu, name, length))
OXD_SNMP_FAILS(snmp_pdu_add_variable,
               (void*, const void*, size_t, unsigned char, const void*, size_t),
               (void* pdu, const void* name, size_t length, unsigned char type, const void* value,
                size_t size),
               (pdu, name, length, type, value, size))
OXD_SNMP_FAILS(snmp_duplicate_objid, (const void*, size_t), (const void* name, size_t length),
               (name, length))
OXD_SNMP_FAILS(usm_create_user, (void), (void), ())
#undef OXD_SNMP_FAILS
}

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
