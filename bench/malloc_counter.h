// Heap allocations and bytes (chunk footprints, net of frees) between start() and stop().
#ifndef OXD_BENCH_MALLOC_COUNTER_H
#define OXD_BENCH_MALLOC_COUNTER_H

namespace malloc_counter {

struct Totals {
    long allocations;
    long long bytes;
};

void start();
Totals stop();

}  // namespace malloc_counter

#endif
