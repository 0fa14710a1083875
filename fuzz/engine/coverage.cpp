// Coverage feedback for libFuzzer from code that GCC instruments.
//
// The interpreter core builds only with GCC (its type records initialise
// flexible array members, which clang's C++ refuses), and GCC's coverage
// instrumentation (-fsanitize-coverage=trace-pc) calls
// __sanitizer_cov_trace_pc() at the start of every basic block, a hook
// libFuzzer no longer implements. This file implements it the way AFL
// counts edges: the block's address is hashed, and the pair (previous block,
// this block) selects one of 64 Ki 8-bit counters, which libFuzzer reads
// as inline counters after every input. The comparison hooks of trace-cmp
// go to libFuzzer's own implementations, except the two for floating point,
// which it lacks (ignored here).
//
// libFuzzer's archive also defines __sanitizer_cov_trace_pc (to exit with a
// message); the build links a copy in which that definition is weak.
//
// Compiled without coverage instrumentation of its own.
#include <cstddef>
#include <cstdint>

extern "C" void __sanitizer_cov_8bit_counters_init(uint8_t *start, uint8_t *stop);
extern "C" void __sanitizer_cov_pcs_init(const uintptr_t *pcs_beg, const uintptr_t *pcs_end);

#define COUNTER_BITS 16
#define N_COUNTERS (1u << COUNTER_BITS)

static uint8_t counters[N_COUNTERS] __attribute__((aligned(64)));
// libFuzzer counts distinct "PCs" from this table for its cov: figure; each
// counter stands for one edge, named by its index. Flags 0: not a function entry.
static uintptr_t pc_table[2 * N_COUNTERS];
static uint32_t previous;

__attribute__((constructor)) static void register_counters(void) {
    for (uint32_t i = 0; i < N_COUNTERS; i++) {
        pc_table[2 * i] = i + 1;
        pc_table[2 * i + 1] = 0;
    }
    __sanitizer_cov_8bit_counters_init(counters, counters + N_COUNTERS);
    __sanitizer_cov_pcs_init(pc_table, pc_table + 2 * N_COUNTERS);
}

static inline uint32_t hash_pc(uintptr_t pc) {
    uint32_t h = (uint32_t)pc;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

extern "C" __attribute__((no_sanitize_address, no_sanitize_undefined)) void __sanitizer_cov_trace_pc(void) {
    uint32_t cur = hash_pc((uintptr_t)__builtin_return_address(0));
    uint8_t *c = &counters[(cur ^ previous) & (N_COUNTERS - 1)];
    *c = (uint8_t)(*c + 1);
    previous = cur >> 1;
}

extern "C" void __sanitizer_cov_trace_cmpf(float a, float b) {
    (void)a;
    (void)b;
}

extern "C" void __sanitizer_cov_trace_cmpd(double a, double b) {
    (void)a;
    (void)b;
}
