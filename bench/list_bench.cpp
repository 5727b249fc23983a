// Benchmarks the library's lists against the allocation floor and the peers a device-module author
// would otherwise use, workload by workload, as ratios measured side by side in one run. Built with
// OXD_BENCH_FAR_CALLS it is only the shared object that holds a copy of the walk's calls.
#ifdef OXD_BENCH_FAR_CALLS
#include "peers.h"

extern "C" __attribute__((visibility("default"))) bench::ICostWalk* oxd_bench_far_walk() {
    static bench::CCostWalk<1> walk;
    return &walk;
}
#else
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <valgrind/callgrind.h>

#include "malloc_counter.h"
#include "peers.h"

namespace bench {

IOxdList<OxdPropertyId>* create_library_list(OxdPropertyId*) {
    return oxd_create_property_id_list();
}
IOxdList<OxdProperty>* create_library_list(OxdProperty*) {
    return oxd_create_property_list();
}

namespace {

// The caller's records: identifiers, or type-3 strings of 16 bytes. The text and its length are
// made at run time, so that no side's copy is folded into stores of a known literal.
char text[17];
volatile uint32_t text_length = 16;
std::vector<OxdPropertyId> make_sources(size_t n, const OxdPropertyId*) {
    std::vector<OxdPropertyId> v(n);
    for (size_t i = 0; i < n; ++i) v[i].id = static_cast<uint32_t>(i);
    return v;
}
std::vector<OxdProperty> make_sources(size_t n, const OxdProperty*) {
    if (text[0] == 0) snprintf(text, sizeof text, "printer-value-%02u", text_length % 100);
    std::vector<OxdProperty> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = {static_cast<uint32_t>(i), 3, text_length, reinterpret_cast<uintptr_t>(text)};
    return v;
}
// Made once per N and kept, so that no run pays for its caller's records.
template <typename T>
const std::vector<T>& sources(size_t n) {
    static std::map<size_t, std::vector<T>> cache;
    auto& v = cache[n];
    if (v.empty()) v = make_sources(n, static_cast<const T*>(nullptr));
    return v;
}

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

enum Workload { FILL_TAIL, FILL_HEAD, WALK, REMOVE_ALL, DESTROY, DETACH_ALL, TREE };
const char* const workload_names[] = {"fill add_tail", "fill add_head", "walk",
                                      "remove_all",    "destroy full",  "detach+release",
                                      "tree destroy"};

// Runs one workload on a fresh container and returns the seconds its timed part took; filling a
// container that a workload needs full is not timed.
template <template <typename> class C, typename T>
double run(Workload w, size_t n) {
    const std::vector<T>& src = sources<T>(n);
    auto* c = new C<T>();
    if (w != FILL_TAIL && w != FILL_HEAD)
        for (const T& r : src) c->add_tail(r);
    Clock::time_point start = Clock::now();
    switch (w) {
        case FILL_TAIL:
            for (const T& r : src) c->add_tail(r);
            break;
        case FILL_HEAD:
            for (const T& r : src) c->add_head(r);
            break;
        case WALK: benchmark::DoNotOptimize(c->walk()); break;
        case REMOVE_ALL: c->remove_all(); break;
        case DESTROY: c->destroy(); break;
        default: c->detach_all(); break;
    }
    double elapsed = seconds_since(start);
    delete c;
    return elapsed;
}

// Trees of setting results: n / 16 results, each owning a nested list of 16 identifiers.
constexpr size_t FANOUT = 16;

double tree_library(size_t n) {
    IOxdSettingResultList* outer = oxd_create_setting_result_list();
    for (size_t i = 0; i < n / FANOUT; ++i) {
        IOxdPropertyIdList* nested = oxd_create_property_id_list();
        for (size_t j = 0; j < FANOUT; ++j) {
            OxdPropertyId id{static_cast<uint32_t>(j)};
            nested->add_tail(&id);
        }
        OxdSettingResult r{static_cast<uint32_t>(i), nested};
        outer->add_tail(&r);
    }
    Clock::time_point start = Clock::now();
    outer->destroy();
    return seconds_since(start);
}

struct FloorResult {
    uint32_t param;
    std::list<OxdPropertyId*>* nested;
};

double tree_floor(size_t n) {
    std::list<FloorResult*> outer;
    for (size_t i = 0; i < n / FANOUT; ++i) {
        auto* nested = new std::list<OxdPropertyId*>();
        for (size_t j = 0; j < FANOUT; ++j)
            nested->push_back(new OxdPropertyId{static_cast<uint32_t>(j)});
        outer.push_back(new FloorResult{static_cast<uint32_t>(i), nested});
    }
    Clock::time_point start = Clock::now();
    while (!outer.empty()) {
        FloorResult* r = outer.front();
        outer.pop_front();
        for (OxdPropertyId* id : *r->nested) delete id;
        delete r->nested;
        delete r;
    }
    return seconds_since(start);
}

struct UniqueResult {
    uint32_t param;
    std::unique_ptr<std::list<std::unique_ptr<OxdPropertyId>>> nested;
};

double tree_unique(size_t n) {
    auto* outer = new std::list<std::unique_ptr<UniqueResult>>();
    for (size_t i = 0; i < n / FANOUT; ++i) {
        std::unique_ptr<UniqueResult> r(new UniqueResult{static_cast<uint32_t>(i), {}});
        r->nested.reset(new std::list<std::unique_ptr<OxdPropertyId>>());
        for (size_t j = 0; j < FANOUT; ++j)
            r->nested->emplace_back(new OxdPropertyId{static_cast<uint32_t>(j)});
        outer->push_back(std::move(r));
    }
    Clock::time_point start = Clock::now();
    delete outer;
    return seconds_since(start);
}

struct PtrResult {
    uint32_t param;
    std::unique_ptr<boost::ptr_list<OxdPropertyId>> nested;
};

double tree_ptr_list(size_t n) {
    auto* outer = new boost::ptr_list<PtrResult>();
    for (size_t i = 0; i < n / FANOUT; ++i) {
        auto* r = new PtrResult{static_cast<uint32_t>(i), {}};
        r->nested.reset(new boost::ptr_list<OxdPropertyId>());
        for (size_t j = 0; j < FANOUT; ++j)
            r->nested->push_back(new OxdPropertyId{static_cast<uint32_t>(j)});
        outer->push_back(r);
    }
    Clock::time_point start = Clock::now();
    delete outer;
    return seconds_since(start);
}

struct GResult {
    uint32_t param;
    GQueue* nested;
};

double tree_gqueue(size_t n) {
    GQueue* outer = g_queue_new();
    for (size_t i = 0; i < n / FANOUT; ++i) {
        GResult* r = g_new(GResult, 1);
        r->param = static_cast<uint32_t>(i);
        r->nested = g_queue_new();
        for (size_t j = 0; j < FANOUT; ++j) {
            OxdPropertyId* id = g_new(OxdPropertyId, 1);
            id->id = static_cast<uint32_t>(j);
            g_queue_push_tail(r->nested, id);
        }
        g_queue_push_tail(outer, r);
    }
    Clock::time_point start = Clock::now();
    while (!g_queue_is_empty(outer)) {
        GResult* r = static_cast<GResult*>(g_queue_pop_head(outer));
        while (!g_queue_is_empty(r->nested)) g_free(g_queue_pop_head(r->nested));
        g_queue_free(r->nested);
        g_free(r);
    }
    g_queue_free(outer);
    return seconds_since(start);
}

enum Peer { FLOOR, UNIQUE, PTR_LIST, GQUEUE, PEERS };
const char* const peer_names[] = {"floor std::list<T*>", "std::list<unique_ptr>", "boost::ptr_list",
                                  "GQueue"};

template <typename T>
double run_library(Workload w, size_t n) {
    return w == TREE ? tree_library(n) : run<Library, T>(w, n);
}

template <typename T>
double run_peer(Peer p, Workload w, size_t n) {
    if (w == TREE) {
        switch (p) {
            case FLOOR: return tree_floor(n);
            case UNIQUE: return tree_unique(n);
            case PTR_LIST: return tree_ptr_list(n);
            default: return tree_gqueue(n);
        }
    }
    switch (p) {
        case FLOOR: return run<Floor, T>(w, n);
        case UNIQUE: return run<UniquePtrList, T>(w, n);
        case PTR_LIST: return run<PtrList, T>(w, n);
        default: return run<GQueueList, T>(w, n);
    }
}

// A warm heap is what a module filling lists in a running suite has: runs follow each other
// with no trimming. A cold one is a fresh process's: each run starts after malloc_trim(0), and so
// pays for fresh pages on both sides.
enum Heap { WARM, COLD };
const char* const heap_names[] = {"warm", "cold"};

struct Row {
    Heap heap;
    std::string kind;
    Workload workload;
    size_t n;
    double ratio[PEERS];
    double library_ns;
    double peer_ns[PEERS];
};
std::vector<Row> rows;

Row& row_for(Heap heap, const std::string& kind, Workload w, size_t n) {
    for (Row& r : rows)
        if (r.heap == heap && r.kind == kind && r.workload == w && r.n == n) return r;
    rows.push_back(Row{heap, kind, w, n, {}, 0, {}});
    return rows.back();
}

// One pair benchmark: library and one peer from the same heap state, each round a block of four
// runs, library, peer, peer, library, so that each side has one run of either layout the heap
// alternates between (see floor_row); the median of the rounds' ratios is what the table reports.
// A warm pair runs each side once untimed first, so that both start on a heap that has held their
// elements.
template <typename T>
void pair(benchmark::State& state, Heap heap, const char* kind, Workload w, Peer p, size_t n) {
    std::vector<double> ratios, library_times, peer_times;
    auto prepare = [heap] {
        if (heap == COLD) malloc_trim(0);
    };
    if (heap == WARM) {
        run_library<T>(w, n);
        run_peer<T>(p, w, n);
    }
    for (auto _ : state) {
        prepare();
        double library_time = run_library<T>(w, n);
        prepare();
        double peer_time = run_peer<T>(p, w, n);
        prepare();
        peer_time += run_peer<T>(p, w, n);
        prepare();
        library_time += run_library<T>(w, n);
        state.SetIterationTime(library_time / 2);
        ratios.push_back(library_time / peer_time);
        library_times.push_back(library_time / 2);
        peer_times.push_back(peer_time / 2);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    Row& row = row_for(heap, kind, w, n);
    row.ratio[p] = median(ratios);
    // The library's own time is quoted from its pair with the floor: what a peer leaves behind on
    // a warm heap changes the library's time in that peer's pair, not the ratio.
    if (p == FLOOR) row.library_ns = median(library_times) * 1e9 / static_cast<double>(n);
    row.peer_ns[p] = median(peer_times) * 1e9 / static_cast<double>(n);
    state.counters["ratio"] = row.ratio[p];
    state.counters["lib_ns_per_elem"] = row.library_ns;
    state.counters["peer_ns_per_elem"] = row.peer_ns[p];
}

// Allocations per element and heap bytes per element of a fill, and allocations of a walk.
template <template <typename> class C, typename T>
void count_fill(const char* who, const char* kind, size_t n) {
    const std::vector<T>& src = sources<T>(n);
    malloc_counter::start();
    auto* c = new C<T>();
    for (const T& r : src) c->add_tail(r);
    malloc_counter::Totals filled = malloc_counter::stop();
    malloc_counter::start();
    benchmark::DoNotOptimize(c->walk());
    malloc_counter::Totals walked = malloc_counter::stop();
    delete c;
    printf("  %-24s %-9s %8.2f %10.1f %8ld\n", who, kind,
           static_cast<double>(filled.allocations) / n, static_cast<double>(filled.bytes) / n,
           walked.allocations);
}

void print_counts() {
    const size_t n = 100000;
    printf(
        "\nAllocations counted over a fill of %zu elements with add_tail (the container itself "
        "included)\n",
        n);
    printf("  %-24s %-9s %8s %10s %8s\n", "container", "records", "allocs/el", "bytes/el",
           "walk allocs");
    count_fill<Library, OxdPropertyId>("oxmDevCommon", "ids", n);
    count_fill<Floor, OxdPropertyId>("floor std::list<T*>", "ids", n);
    count_fill<UniquePtrList, OxdPropertyId>("std::list<unique_ptr>", "ids", n);
    count_fill<PtrList, OxdPropertyId>("boost::ptr_list", "ids", n);
    count_fill<GQueueList, OxdPropertyId>("GQueue", "ids", n);
    count_fill<Library, OxdProperty>("oxmDevCommon", "strings", n);
    count_fill<Floor, OxdProperty>("floor std::list<T*>", "strings", n);
    count_fill<UniquePtrList, OxdProperty>("std::list<unique_ptr>", "strings", n);
    count_fill<PtrList, OxdProperty>("boost::ptr_list", "strings", n);
    count_fill<GQueueList, OxdProperty>("GQueue", "strings", n);
}

// A workload's name as one word, for the machine form.
std::string one_word(const char* name) {
    std::string word = name;
    for (char& c : word)
        if (c == ' ') c = '_';
    return word;
}

// The table for people, or with `machine` one line a row, which bench/run.sh takes the median of
// over several processes.
void print_table(bool machine) {
    for (Heap heap : {WARM, COLD}) {
        if (!machine) {
            printf("\nRatios of the library's time to each container's, %s heap (median of "
                   "alternated rounds; < 1 is faster)\n",
                   heap_names[heap]);
            printf("  %-8s %-15s %9s %11s %9s %11s %9s %9s %11s\n", "records", "workload", "N",
                   "lib ns/el", "floor", "unique_ptr", "ptr_list", "GQueue", "floor ns/el");
        }
        for (const Row& r : rows) {
            if (r.heap != heap) continue;
            if (machine) {
                printf("ROW %s %s %s %zu %.2f %.3f %.3f %.3f %.3f %.2f\n", heap_names[heap],
                       r.kind.c_str(), one_word(workload_names[r.workload]).c_str(), r.n,
                       r.library_ns, r.ratio[FLOOR], r.ratio[UNIQUE], r.ratio[PTR_LIST],
                       r.ratio[GQUEUE], r.peer_ns[FLOOR]);
            } else {
                printf("  %-8s %-15s %9zu %11.2f %9.3f %11.3f %9.3f %9.3f %11.2f\n",
                       r.kind.c_str(), workload_names[r.workload], r.n, r.library_ns,
                       r.ratio[FLOOR], r.ratio[UNIQUE], r.ratio[PTR_LIST], r.ratio[GQUEUE],
                       r.peer_ns[FLOOR]);
            }
        }
    }
}

// One fill-walk-destroy cycle (or a walk alone) of the library or the floor, for callgrind, which
// counts instructions only between the two macros.
template <template <typename> class C, typename T>
uint64_t measured_cycle(const std::vector<T>& src, bool walk_only) {
    auto* c = new C<T>();
    if (walk_only)
        for (const auto& r : src) c->add_tail(r);
    CALLGRIND_START_INSTRUMENTATION;
    if (!walk_only)
        for (const auto& r : src) c->add_tail(r);
    uint64_t sum = c->walk();
    if (!walk_only) c->destroy();
    CALLGRIND_STOP_INSTRUMENTATION;
    delete c;  // ends what a walk alone left filled
    return sum;
}

template <typename T>
int cycle_of(const char* who, bool walk_only, size_t n) {
    const std::vector<T>& src = sources<T>(n);
    uint64_t sum = strcmp(who, "library") == 0 ? measured_cycle<Library, T>(src, walk_only)
                                               : measured_cycle<Floor, T>(src, walk_only);
    return sum == 0 ? 1 : 0;
}

int cycle(const char* who, const char* what, const char* records, size_t n) {
    bool walk_only = strcmp(what, "walk") == 0;
    return strcmp(records, "strings") == 0 ? cycle_of<OxdProperty>(who, walk_only, n)
                                           : cycle_of<OxdPropertyId>(who, walk_only, n);
}

// What a walk in cache costs per element, taken apart: the floor's inlined loop over nodes like the
// library's; the same loop through two calls of a table that pass the position in registers; through
// two calls that keep it in an iterator in memory, as get_item and next_item do; the same two calls
// of a copy of the class in a shared object of its own; and the library's own walk. The object in
// the program is reached through a volatile pointer and has a sibling, so that no call is inlined
// or devirtualized.
class CCostWalkOther : public ICostWalk {
public:
    OxdPropertyId* get(CostNode*) override { return nullptr; }
    CostNode* next(CostNode* position) override { return position; }
    OxdPropertyId* get_item(CostIterator*) override { return nullptr; }
    CostIterator* next_item(CostIterator* iterator) override { return iterator; }
};
CCostWalk<0> cost_walk;
CCostWalkOther cost_walk_other;
ICostWalk* volatile cost_walk_pointers[] = {&cost_walk, &cost_walk_other};

int call_cost(size_t n) {
    CostNode end{&end, nullptr, nullptr};
    std::vector<CostNode*> nodes;
    CostNode* first = &end;
    CostNode** link = &first;
    for (size_t i = 0; i < n; ++i) {
        CostNode* node = new CostNode{&end, nullptr, new OxdPropertyId{static_cast<uint32_t>(i)}};
        *link = node;
        link = &node->next;
        nodes.push_back(node);
    }
    ICostWalk* walk = cost_walk_pointers[n == 0 ? 1 : 0];
    IOxdList<OxdPropertyId>* list = oxd_create_property_id_list();
    for (size_t i = 0; i < n; ++i) {
        OxdPropertyId id{static_cast<uint32_t>(i)};
        list->add_tail(&id);
    }
    ICostWalk* far = oxd_bench_far_walk();
    std::vector<double> inlined, registers, iterator, far_iterator, library;
    uint64_t sum = 0;
    for (int round = 0; round < 1001; ++round) {
        Clock::time_point t0 = Clock::now();
        for (CostNode* p = first; p != &end; p = p->next) sum += p->element->id;
        Clock::time_point t1 = Clock::now();
        for (CostNode* p = first; OxdPropertyId* e = walk->get(p); p = walk->next(p)) sum += e->id;
        Clock::time_point t2 = Clock::now();
        CostIterator it{first};
        for (OxdPropertyId* e = walk->get_item(&it); e != nullptr; e = walk->get_item(walk->next_item(&it)))
            sum += e->id;
        Clock::time_point t3 = Clock::now();
        CostIterator far_it{first};
        for (OxdPropertyId* e = far->get_item(&far_it); e != nullptr;
             e = far->get_item(far->next_item(&far_it)))
            sum += e->id;
        Clock::time_point t3b = Clock::now();
        far_iterator.push_back(std::chrono::duration<double>(t3b - t3).count());
        IOxdListIterator* position = list->create_iterator(nullptr);
        for (OxdPropertyId* e = list->get_item(position); e != nullptr;
             e = list->get_item(list->next_item(position)))
            sum += e->id;
        list->destroy_iterator(position);
        Clock::time_point t4 = Clock::now();
        library.push_back(std::chrono::duration<double>(t4 - t3b).count());
        inlined.push_back(std::chrono::duration<double>(t1 - t0).count());
        registers.push_back(std::chrono::duration<double>(t2 - t1).count());
        iterator.push_back(std::chrono::duration<double>(t3 - t2).count());
    }
    benchmark::DoNotOptimize(sum);
    auto median_ns = [n](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2] * 1e9 / static_cast<double>(n);
    };
    printf("CALLS %zu %.3f %.3f %.3f %.3f %.3f\n", n, median_ns(inlined), median_ns(registers),
           median_ns(iterator), median_ns(far_iterator), median_ns(library));
    list->destroy();
    for (CostNode* node : nodes) {
        delete node->element;
        delete node;
    }
    return 0;
}

// One workload of the first table, its timed part alone between the two macros, for callgrind.
template <template <typename> class C, typename T>
void measured_workload(Workload w, size_t n) {
    const std::vector<T>& src = sources<T>(n);
    auto* c = new C<T>();
    if (w != FILL_TAIL && w != FILL_HEAD)
        for (const T& r : src) c->add_tail(r);
    CALLGRIND_START_INSTRUMENTATION;
    switch (w) {
        case FILL_TAIL:
            for (const T& r : src) c->add_tail(r);
            break;
        case FILL_HEAD:
            for (const T& r : src) c->add_head(r);
            break;
        case WALK: benchmark::DoNotOptimize(c->walk()); break;
        case REMOVE_ALL: c->remove_all(); break;
        case DESTROY: c->destroy(); break;
        default: c->detach_all(); break;
    }
    CALLGRIND_STOP_INSTRUMENTATION;
    delete c;
}

int workload_of(const char* name, const char* who, const char* records, size_t n) {
    int w = 0;
    while (w < TREE && one_word(workload_names[w]) != name) ++w;
    if (w == TREE) return 2;
    bool library = strcmp(who, "library") == 0;
    bool strings = strcmp(records, "strings") == 0;
    if (strings)
        library ? measured_workload<Library, OxdProperty>(static_cast<Workload>(w), n)
                : measured_workload<Floor, OxdProperty>(static_cast<Workload>(w), n);
    else
        library ? measured_workload<Library, OxdPropertyId>(static_cast<Workload>(w), n)
                : measured_workload<Floor, OxdPropertyId>(static_cast<Workload>(w), n);
    return 0;
}

// The first table: the library against the floor alone, in a process that runs nothing else, on a
// warm heap (each side runs once untimed first), in blocks of four runs. One line a row: the median
// of the blocks' ratios and of each side's time per element, which bench/run.sh gathers over
// several processes.
int floor_blocks_for(size_t n) {
    return n == 1000 ? 151 : n == 100000 ? 31 : 11;
}

// Each run gives its nodes and records back in the order it made them, and glibc hands them out
// again last first, in groups of eight through its per-thread cache: the run after an ascending
// one finds its blocks ascending within groups of eight and the groups descending, which the
// prefetcher follows poorly, and the run after that ascending again. At a million elements under
// load this alone can change a run's time by half. A block therefore runs the library, the floor,
// the floor and the library: each side has one run of either layout, and a drift in the machine's
// load weighs on both alike. The block's ratio is the library's two runs over the floor's two.
template <typename T>
void floor_row(const char* kind, Workload w, size_t n, int scale) {
    const int blocks = floor_blocks_for(n) * scale;
    std::vector<double> ratios, library_times, floor_times;
    run<Library, T>(w, n);
    run<Floor, T>(w, n);
    for (int i = 0; i < blocks; ++i) {
        double library_time = run<Library, T>(w, n);
        double floor_time = run<Floor, T>(w, n);
        floor_time += run<Floor, T>(w, n);
        library_time += run<Library, T>(w, n);
        ratios.push_back(library_time / floor_time);
        library_times.push_back(library_time / 2);
        floor_times.push_back(floor_time / 2);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    printf("FLOOR %s %s %zu %.4f %.3f %.3f\n", kind, one_word(workload_names[w]).c_str(), n,
           median(ratios), median(library_times) * 1e9 / static_cast<double>(n),
           median(floor_times) * 1e9 / static_cast<double>(n));
    fflush(stdout);
}

// The first table's rows for one side alone, in a process of its own: the library's runs then
// follow only its own, the floor's only the floor's. In one process the two sides share the heap,
// and each run finds the layout that the other side's last run gave back (the floor makes an
// element's two blocks in the other order); apart, each finds the layout its own history gave.
// Each row: one untimed run, then twice the blocks' runs, and the median time per element.
template <typename T>
void apart_row(bool library, const char* kind, Workload w, size_t n, int scale) {
    const int runs = 2 * floor_blocks_for(n) * scale;
    std::vector<double> times;
    library ? run<Library, T>(w, n) : run<Floor, T>(w, n);
    for (int i = 0; i < runs; ++i)
        times.push_back(library ? run<Library, T>(w, n) : run<Floor, T>(w, n));
    std::sort(times.begin(), times.end());
    printf("APART %s %s %s %zu %.3f\n", library ? "library" : "floor", kind,
           one_word(workload_names[w]).c_str(), n,
           times[times.size() / 2] * 1e9 / static_cast<double>(n));
    fflush(stdout);
}

int floor_apart(const char* side, int scale, const char* only) {
    const bool library = strcmp(side, "library") == 0;
    if (!library && strcmp(side, "floor") != 0) return 2;
    for (const char* kind : {"ids", "strings"}) {
        if (only != nullptr && strcmp(only, kind) != 0) continue;
        for (size_t n : {size_t(1000), size_t(100000), size_t(1000000)})
            for (Workload w : {FILL_TAIL, FILL_HEAD, WALK, REMOVE_ALL, DESTROY, DETACH_ALL}) {
                if (strcmp(kind, "ids") == 0)
                    apart_row<OxdPropertyId>(library, kind, w, n, scale);
                else
                    apart_row<OxdProperty>(library, kind, w, n, scale);
            }
    }
    return 0;
}

// Progress on a terminal only, never in the lines a script reads.
void show_progress(int done, int total, const char* kind, Workload w, size_t n) {
    if (!isatty(2)) return;
    fprintf(stderr, "\r  library against the floor: %2d/%d %-8s %-15s %8zu", done, total, kind,
            workload_names[w], n);
    if (done == total) fprintf(stderr, "\r%*s\r", 72, "");
    fflush(stderr);
}

int floor_pairs(int scale, const char* only) {
    const Workload workloads[] = {FILL_TAIL, FILL_HEAD, WALK, REMOVE_ALL, DESTROY, DETACH_ALL};
    const size_t sizes[] = {1000, 100000, 1000000};
    const int total = (only != nullptr ? 1 : 2) * 3 * 6;
    int done = 0;
    for (const char* kind : {"ids", "strings"}) {
        if (only != nullptr && strcmp(only, kind) != 0) continue;
        for (size_t n : sizes) {
            for (Workload w : workloads) {
                show_progress(done, total, kind, w, n);
                if (strcmp(kind, "ids") == 0)
                    floor_row<OxdPropertyId>(kind, w, n, scale);
                else
                    floor_row<OxdProperty>(kind, w, n, scale);
                show_progress(++done, total, kind, w, n);
            }
        }
    }
    return 0;
}

template <typename T>
void register_kind(const char* kind) {
    for (Heap heap : {WARM, COLD}) {
        for (size_t n : {size_t(1000), size_t(100000), size_t(1000000)}) {
            int rounds = n == 1000 ? 151 : n == 100000 ? 15 : 5;
            for (int w = FILL_TAIL; w <= TREE; ++w) {
                if (w == TREE && strcmp(kind, "ids") != 0)
                    continue;  // trees are of setting results over ids
                for (int p = FLOOR; p < PEERS; ++p) {
                    std::string name = std::string(heap_names[heap]) + "/" + kind + "/" +
                                       workload_names[w] + "/" + peer_names[p] + "/" +
                                       std::to_string(n);
                    benchmark::RegisterBenchmark(name.c_str(),
                                                 [=](benchmark::State& s) {
                                                     pair<T>(s, heap, kind,
                                                             static_cast<Workload>(w),
                                                             static_cast<Peer>(p), n);
                                                 })
                        ->Iterations(rounds)
                        ->UseManualTime()
                        ->Unit(benchmark::kMicrosecond);
                }
            }
        }
    }
}

}  // namespace
}  // namespace bench

// --cycle WHO RECORDS N and --walk WHO RECORDS N run one measured cycle for callgrind, and
// --workload NAME WHO RECORDS N one workload of the first table (NAME as in its lines);
// --call-cost N times a walk of N elements inlined and through two kinds of calls;
// --floor-pairs [SCALE [ids|strings]] prints the first table's lines (SCALE times the blocks, one
// record kind when named); --rows prints the peers' tables in the machine form.
int main(int argc, char** argv) {
    if (argc >= 2 && strcmp(argv[1], "--floor-pairs") == 0)
        return bench::floor_pairs(argc > 2 ? std::max(1, atoi(argv[2])) : 1,
                                  argc > 3 ? argv[3] : nullptr);
    if (argc >= 3 && strcmp(argv[1], "--floor-apart") == 0)
        return bench::floor_apart(argv[2], argc > 3 ? std::max(1, atoi(argv[3])) : 1,
                                  argc > 4 ? argv[4] : nullptr);
    if (argc == 5 && strcmp(argv[1], "--cycle") == 0)
        return bench::cycle(argv[2], "cycle", argv[3], std::stoul(argv[4]));
    if (argc == 5 && strcmp(argv[1], "--walk") == 0)
        return bench::cycle(argv[2], "walk", argv[3], std::stoul(argv[4]));
    if (argc == 3 && strcmp(argv[1], "--call-cost") == 0)
        return bench::call_cost(std::stoul(argv[2]));
    if (argc == 6 && strcmp(argv[1], "--workload") == 0)
        return bench::workload_of(argv[2], argv[3], argv[4], std::stoul(argv[5]));
    bool machine = argc > 1 && strcmp(argv[1], "--rows") == 0;
    if (machine) {
        argv[1] = argv[0];
        --argc;
        ++argv;
    }
    bench::register_kind<OxdPropertyId>("ids");
    bench::register_kind<OxdProperty>("strings");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    bench::print_table(machine);
    if (!machine) bench::print_counts();
    benchmark::Shutdown();
    return 0;
}
#endif
