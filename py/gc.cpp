// The heap's allocator: area set-up, first-fit allocation with hints,
// growth from the port heap, free, realloc and statistics. Marking and
// sweeping are in gc_collect.cpp. See gc.h for the design.
#include "py/gc.h"

#include <cstring>

#include "py/gc_internal.h"
#include "py/kelconfig.h"
#include "py/misc.h"
#include "py/state.h"
#include "supervisor/port_heap.h"

// Each allocation-table byte stands for 4 blocks: 64 pool bytes, the byte
// itself and half a byte each of the finaliser and scan tables, 66 bytes or
// 528 bits.
#define GC_AREA_BITS_PER_ATB_BYTE (528)

// Lays out the tables and the pool of an area over [start, end), end a
// multiple of 16; all tables zeroed.
static void gc_setup_area(kel_state_mem_area_t *area, uint8_t *start, uint8_t *end) {
    size_t total = (size_t)(end - start);
    size_t atb_len = total == 0 ? 0 : ((total - 1) * 8) / GC_AREA_BITS_PER_ATB_BYTE;
    size_t bit_table_len = (atb_len * GC_BLOCKS_PER_ATB + 7) / 8;
    area->next = NULL;
    area->gc_alloc_table_start = start;
    area->gc_alloc_table_byte_len = atb_len;
    area->gc_finaliser_table_start = start + atb_len + 1;
    area->gc_collect_table_start = area->gc_finaliser_table_start + bit_table_len;
    area->gc_pool_start = end - atb_len * GC_BLOCKS_PER_ATB * KEL_GC_BYTES_PER_BLOCK;
    area->gc_pool_end = end;
    uint8_t *tables_end = area->gc_collect_table_start + bit_table_len;
    if (tables_end > area->gc_pool_start) {
        gc_fatal_error("heap pool overlaps its tables");
    }
    memset(start, 0, (size_t)(tables_end - start));
    area->gc_last_free_atb_index = 0;
    area->gc_last_used_block = 0;
}

static uint8_t *gc_round_down_16(void *p) {
    return (uint8_t *)((uintptr_t)p & ~(uintptr_t)(KEL_GC_BYTES_PER_BLOCK - 1));
}

void gc_init(void *start, void *end) {
    gc_setup_area(&KEL_STATE_MEM(area), (uint8_t *)start, gc_round_down_16(end));
    KEL_STATE_THREAD(gc_lock_depth) = 0;
    KEL_STATE_MEM(gc_stack_overflow) = 0;
    KEL_STATE_MEM(gc_last_free_area) = &KEL_STATE_MEM(area);
    KEL_STATE_MEM(gc_auto_collect_enabled) = 1;
    gc_reset_run_hints(&KEL_STATE_MEM(area), 0);
}

void gc_add(void *start, void *end) {
    kel_state_mem_area_t *area = (kel_state_mem_area_t *)start;
    gc_setup_area(area, (uint8_t *)start + sizeof(kel_state_mem_area_t), gc_round_down_16(end));
    kel_state_mem_area_t *last = &KEL_STATE_MEM(area);
    size_t k = 1;
    while (last->next != NULL) {
        last = last->next;
        k++;
    }
    last->next = area;
    gc_reset_run_hints(area, k);
}

void gc_deinit(void) {
    if (!gc_alloc_possible()) {
        return;
    }
    // A lock left behind by an interrupted operation must not stop the
    // final sweep: everything is going away.
    KEL_STATE_THREAD(gc_lock_depth) = 0;
    gc_sweep_all();
    memset(&KEL_STATE_MEM(area), 0, sizeof(kel_state_mem_area_t));
    KEL_STATE_MEM(gc_last_free_area) = NULL;
}

size_t compute_heap_size(size_t n_blocks) {
    uint64_t b = ((uint64_t)n_blocks + 3) & ~(uint64_t)3;
    uint64_t size = 16 * b + b / 4 + 2 * ((b + 7) / 8) + 68;
    size &= ~(uint64_t)(KEL_GC_BYTES_PER_BLOCK - 1);
    return size > SIZE_MAX ? (SIZE_MAX & ~(size_t)(KEL_GC_BYTES_PER_BLOCK - 1)) : (size_t)size;
}

// ---- Allocation ------------------------------------------------------------------

// The search hint of an area is a lower bound: no block below ATB byte
// gc_last_free_atb_index is free. Any such bound gives the same first fit as
// a search from block 0, so the hint may be raised to the first free block a
// search passes and must be lowered whenever blocks are freed (free, realloc
// shrink, sweep). Likewise every area before gc_last_free_area has no free
// block at all.

// Free blocks at the low end (lead) and high end (trail) of each ATB byte
// value, and its first free block (4: none): a run of three or more blocks
// can only cross or end at a byte's edges, so for those a mixed byte costs
// two table reads.
typedef struct gc_atb_runs_t {
    uint8_t lead[256];
    uint8_t trail[256];
    uint8_t first[256];
} gc_atb_runs_t;

static constexpr gc_atb_runs_t gc_make_atb_runs(void) {
    gc_atb_runs_t r{};
    for (unsigned int v = 0; v < 256; v++) {
        unsigned int lead = 0, trail = 0;
        while (lead < GC_BLOCKS_PER_ATB && ((v >> (2 * lead)) & 3u) == GC_AT_FREE) {
            lead++;
        }
        while (trail < GC_BLOCKS_PER_ATB && ((v >> (2 * (3 - trail))) & 3u) == GC_AT_FREE) {
            trail++;
        }
        unsigned int first = 0;
        while (first < GC_BLOCKS_PER_ATB && ((v >> (2 * first)) & 3u) != GC_AT_FREE) {
            first++;
        }
        r.lead[v] = (uint8_t)lead;
        r.first[v] = (uint8_t)first;
        r.trail[v] = (uint8_t)trail;
    }
    return r;
}

static constexpr gc_atb_runs_t gc_atb_runs = gc_make_atb_runs();

// The first ATB byte at or after i that has a free block, or len. Steps over
// full stretches (the densely used bottom of the heap) a word at a time.
static size_t gc_skip_full(const uint8_t *atb, size_t i, size_t len) {
    while (i + 4 <= len && gc_atb_word_full(gc_atb_load_word(atb + i))) {
        i += 4;
    }
    while (i < len && gc_atb_byte_full(atb[i])) {
        i++;
    }
    return i;
}

// A search of one area for one block: the end (the block + 1) of the first
// free block at or after the hint, 0 if none; *first_free is that block, or
// the area's block count if there was none.
static size_t gc_find_one(const kel_state_mem_area_t *area, size_t *first_free) {
    const uint8_t *atb = area->gc_alloc_table_start;
    size_t len = area->gc_alloc_table_byte_len;
    size_t i = gc_skip_full(atb, area->gc_last_free_atb_index, len);
    if (i == len) {
        *first_free = len * GC_BLOCKS_PER_ATB;
        return 0;
    }
    *first_free = i * GC_BLOCKS_PER_ATB + gc_atb_runs.first[atb[i]];
    return *first_free + 1;
}

// What a search for a longer run saw on its way: the first free block, and
// the start of the first free run of at least min_run blocks (each the
// area's block count when there was none).
typedef struct gc_seen_t {
    size_t min_run;
    size_t first_free;
    size_t class_start;
    size_t longest; // the longest run passed (runs inside a byte excepted)
} gc_seen_t;

// Notes a free run of run_len blocks from start as seen.
static inline void gc_seen_run(gc_seen_t *seen, size_t none, size_t start, size_t run_len) {
    if (run_len >= seen->min_run && seen->class_start == none) {
        seen->class_start = start;
    }
    if (run_len > seen->longest) {
        seen->longest = run_len;
    }
}

// A search of one area from ATB byte `from` for n_blocks (at least 2): the
// end (last block + 1) of the first run of n_blocks free blocks, 0 if none.
static size_t gc_find_run(const kel_state_mem_area_t *area, size_t from, size_t n_blocks,
                          gc_seen_t *seen) {
    const uint8_t *atb = area->gc_alloc_table_start;
    size_t len = area->gc_alloc_table_byte_len, none = len * GC_BLOCKS_PER_ATB;
    size_t run = 0; // free blocks just before byte i
    seen->first_free = seen->class_start = none;
    seen->longest = 0;
    for (size_t i = from; i < len; i++) {
        if (run == 0) {
            if (gc_atb_byte_full(atb[i])) {
                i = gc_skip_full(atb, i + 1, len);
                if (i == len) {
                    break;
                }
            }
            if (seen->first_free == none) {
                seen->first_free = i * GC_BLOCKS_PER_ATB + gc_atb_runs.first[atb[i]];
            }
        }
        unsigned int b = atb[i];
        size_t base = i * GC_BLOCKS_PER_ATB;
        if (b == 0) {
            run += GC_BLOCKS_PER_ATB;
            // Long free stretches (the top of the heap) a word at a time; the
            // run's start is what matters, so stepping past its end is fine.
            while (run < n_blocks && i + 1 + 4 <= len && gc_atb_load_word(atb + i + 1) == 0) {
                run += 4 * GC_BLOCKS_PER_ATB;
                i += 4;
            }
            base = i * GC_BLOCKS_PER_ATB;
            gc_seen_run(seen, none, base + GC_BLOCKS_PER_ATB - run, run);
            if (run >= n_blocks) {
                return base + GC_BLOCKS_PER_ATB - run + n_blocks;
            }
        } else if (n_blocks == 2) {
            // Short runs may sit inside a byte: look at each block.
            for (size_t j = 0; j < GC_BLOCKS_PER_ATB; j++) {
                if (((b >> (2 * j)) & 3u) != GC_AT_FREE) {
                    run = 0;
                } else if (++run == 2) {
                    gc_seen_run(seen, none, base + j - 1, 2);
                    return base + j + 1;
                } else {
                    gc_seen_run(seen, none, base + j, 1);
                }
            }
        } else {
            size_t through = run + gc_atb_runs.lead[b]; // the run ending in this byte
            gc_seen_run(seen, none, base - run, through);
            if (through >= n_blocks) {
                return base - run + n_blocks;
            }
            run = gc_atb_runs.trail[b];
            gc_seen_run(seen, none, base + GC_BLOCKS_PER_ATB - run, run);
            if (run >= n_blocks) {
                return base + GC_BLOCKS_PER_ATB - run + n_blocks;
            }
        }
    }
    return 0;
}

// The run-length class of a request of n_blocks (at least 2), and the
// shortest run of each class.
static size_t gc_run_class(size_t n_blocks) {
    if (n_blocks > ((size_t)1 << (KEL_GC_RUN_CLASSES - 1))) {
        return KEL_GC_RUN_CLASSES - 1;
    }
    // floor(log2(n_blocks - 1)): 2 -> 0, 3-4 -> 1, 5-8 -> 2, ...
    return (size_t)(31 - __builtin_clz((unsigned int)(n_blocks - 1)));
}
static const size_t gc_class_min_run[KEL_GC_RUN_CLASSES] = {2, 3, 5, 9, 17, 33, 65, 129};

// The position of area in the chain.
static size_t gc_area_index(const kel_state_mem_area_t *area) {
    size_t k = 0;
    for (const kel_state_mem_area_t *a = &KEL_STATE_MEM(area); a != area; a = a->next) {
        k++;
    }
    return k;
}

// The class hint of area k for class c, NULL for areas past the hinted ones.
static size_t *gc_run_hint_of(size_t k, size_t c) {
    return k < KEL_GC_HINT_AREAS ? &KEL_STATE_MEM(gc_run_hint)[k][c] : NULL;
}

// A search of area k for a run of n_blocks (at least 2), keeping its hints:
// the one-block hint when the search began at it, the class hint from the
// first run of the class's length it passed (past the new allocation when
// that is the one), and after a failure the longest-run bound, which turns
// the next longer request away at once. *first_free: as for gc_find_run, or
// the area's block count when the search began above the first free block.
static size_t gc_find_run_in_area(kel_state_mem_area_t *area, size_t k, size_t n_blocks,
                                  size_t *first_free) {
    size_t none = gc_area_blocks(area), c = gc_run_class(n_blocks);
    size_t *class_hint = gc_run_hint_of(k, c);
    size_t *bound = k < KEL_GC_HINT_AREAS ? &KEL_STATE_MEM(gc_run_bound)[k] : NULL;
    *first_free = none;
    if (bound != NULL && n_blocks > *bound) {
        return 0;
    }
    gc_seen_t seen;
    seen.min_run = gc_class_min_run[c];
    size_t from = area->gc_last_free_atb_index;
    bool from_hint = true;
    if (class_hint != NULL && *class_hint / GC_BLOCKS_PER_ATB > from) {
        from = *class_hint / GC_BLOCKS_PER_ATB;
        from_hint = false;
    }
    size_t end = gc_find_run(area, from, n_blocks, &seen);
    if (class_hint != NULL) {
        *class_hint = end != 0 && seen.class_start == end - n_blocks ? end : seen.class_start;
    }
    if (end == 0 && bound != NULL) {
        // Every run was passed and none was long enough, except those
        // inside a byte (at most two blocks, counted when n_blocks is 2)
        // and those below the class hint (shorter than the class's).
        size_t longest = seen.longest;
        if (n_blocks > 2 && longest < 2) {
            longest = 2;
        }
        if (!from_hint && longest < seen.min_run - 1) {
            longest = seen.min_run - 1;
        }
        *bound = longest;
    }
    if (from_hint) {
        *first_free = seen.first_free;
    }
    return end;
}

// A search of area k for n_blocks. *full: the area has no free block (false
// when not known).
static size_t gc_find_in_area(kel_state_mem_area_t *area, size_t k, size_t n_blocks, bool *full) {
    size_t first_free, end;
    if (n_blocks == 1) {
        end = gc_find_one(area, &first_free);
    } else {
        end = gc_find_run_in_area(area, k, n_blocks, &first_free);
        if (first_free == gc_area_blocks(area)) {
            *full = false; // the search did not see every block
            return end;
        }
    }
    *full = first_free == gc_area_blocks(area);
    size_t hint = end != 0 && first_free == end - n_blocks ? end : first_free;
    area->gc_last_free_atb_index = hint / GC_BLOCKS_PER_ATB;
    return end;
}

// First fit of n_blocks free blocks from the search-start area and its hint.
// On success sets *area_out and returns the last block of the run + 1. Raises
// each searched area's hints (for one block this is the resume-where-the-
// last-ended rule), and moves the search-start area past areas found to have
// no free block.
static size_t gc_find_free(size_t n_blocks, kel_state_mem_area_t **area_out) {
    bool all_full_before = true;
    size_t k = n_blocks >= 2 ? gc_area_index(KEL_STATE_MEM(gc_last_free_area)) : KEL_GC_HINT_AREAS;
    for (kel_state_mem_area_t *area = KEL_STATE_MEM(gc_last_free_area); area != NULL;
         area = area->next, k++) {
        bool full;
        size_t end = gc_find_in_area(area, k, n_blocks, &full);
        if (all_full_before) {
            KEL_STATE_MEM(gc_last_free_area) = area;
        }
        if (end != 0) {
            *area_out = area;
            return end;
        }
        all_full_before = all_full_before && full;
    }
    return 0;
}

static size_t gc_total_blocks(void) {
    size_t n = 0;
    for (kel_state_mem_area_t *a = &KEL_STATE_MEM(area); a != NULL; a = a->next) {
        n += gc_area_blocks(a);
    }
    return n;
}

// Adds an area big enough for n_blocks, about doubling the heap, if the port
// heap can supply it. Kept out of line: rare, and inlined its set-up would be
// hoisted into every allocation.
static __attribute__((noinline, cold)) bool gc_grow(size_t n_blocks) {
    size_t need = compute_heap_size(n_blocks);
    size_t max = gc_get_max_new_split();
    if (need > max) {
        return false;
    }
    size_t size = compute_heap_size(gc_total_blocks());
    if (size < need) {
        size = need;
    }
    if (size > max) {
        size = max;
    }
    void *mem = port_malloc(size, false);
    if (mem == NULL) {
        return false;
    }
    gc_add(mem, (uint8_t *)mem + size);
    return true;
}

// Claims blocks [end - n_blocks, end) of area for a new allocation (the
// search has already moved the hints).
static inline __attribute__((always_inline)) void *gc_claim(kel_state_mem_area_t *area, size_t end,
                                                            size_t n_blocks, unsigned int flags) {
    size_t start = end - n_blocks;
    if (area->gc_last_used_block < end - 1) {
        area->gc_last_used_block = end - 1;
    }
    // The blocks are free (all their bits 0), so setting bits is enough.
    area->gc_alloc_table_start[start / GC_BLOCKS_PER_ATB] |=
        (uint8_t)(GC_AT_HEAD << (2 * (start % GC_BLOCKS_PER_ATB)));
    if (n_blocks > 1) {
        gc_atb_fill(area, start + 1, end, GC_AT_TAIL);
    }
    void *ptr = gc_block_ptr(area, start);
    // Constant sizes for the common small requests, so that the zeroing is
    // a few stores instead of a call.
    if (n_blocks == 1) {
        memset(ptr, 0, KEL_GC_BYTES_PER_BLOCK);
    } else if (n_blocks == 2) {
        memset(ptr, 0, 2 * KEL_GC_BYTES_PER_BLOCK);
    } else {
        memset(ptr, 0, n_blocks * KEL_GC_BYTES_PER_BLOCK);
    }
    // The zeroed first word doubles as the "no type yet" mark a finaliser
    // checks before running.
    size_t byte = start / 8;
    uint8_t bit = (uint8_t)(1u << (start % 8));
    uint8_t *ftb = &area->gc_finaliser_table_start[byte];
    uint8_t *ctb = &area->gc_collect_table_start[byte];
    *ftb = (flags & GC_ALLOC_FLAG_HAS_FINALISER) ? (uint8_t)(*ftb | bit) : (uint8_t)(*ftb & ~bit);
    *ctb = (flags & GC_ALLOC_FLAG_DO_NOT_COLLECT) ? (uint8_t)(*ctb & ~bit) : (uint8_t)(*ctb | bit);
    return ptr;
}

// The one-block fast path: the first block of the search-start area's hint
// byte, when that byte has a free block. The same block the full search
// would find; NULL sends the caller to that search.
static inline void *gc_alloc_one_fast(unsigned int flags) {
    kel_state_mem_area_t *area = KEL_STATE_MEM(gc_last_free_area);
    size_t i = area->gc_last_free_atb_index;
    if (i >= area->gc_alloc_table_byte_len) {
        return NULL;
    }
    unsigned int b = area->gc_alloc_table_start[i];
    if (gc_atb_byte_full(b)) {
        return NULL;
    }
    size_t end = i * GC_BLOCKS_PER_ATB + gc_atb_runs.first[b] + 1;
    area->gc_last_free_atb_index = end / GC_BLOCKS_PER_ATB;
    return gc_claim(area, end, 1, flags);
}

void *gc_alloc(size_t n_bytes, unsigned int alloc_flags) {
    if (n_bytes == 0 || n_bytes > SIZE_MAX - KEL_GC_BYTES_PER_BLOCK) {
        return NULL;
    }
    size_t n_blocks = (n_bytes + KEL_GC_BYTES_PER_BLOCK - 1) / KEL_GC_BYTES_PER_BLOCK;
    if (KEL_STATE_THREAD(gc_lock_depth) != 0) {
        return NULL;
    }
    if (KEL_STATE_MEM(gc_last_free_area) == NULL) {
        gc_alloc_outside_vm();
    }
    if (n_blocks == 1 && !KEL_GC_STRESS) {
        void *ptr = gc_alloc_one_fast(alloc_flags);
        if (ptr != NULL) {
            return ptr;
        }
    }
    bool collected = false, grown = false;
    if (KEL_GC_STRESS && KEL_STATE_MEM(gc_auto_collect_enabled)) {
        // Every allocation moves the collector: a missing root shows at once.
        gc_collect();
        collected = true;
    }
    for (;;) {
        kel_state_mem_area_t *area = NULL;
        size_t end = gc_find_free(n_blocks, &area);
        if (end != 0) {
            return gc_claim(area, end, n_blocks, alloc_flags);
        }
        if (!collected && KEL_STATE_MEM(gc_auto_collect_enabled)) {
            gc_collect();
            collected = true;
        } else if (!grown && gc_grow(n_blocks)) {
            grown = true;
        } else {
            return NULL;
        }
    }
}

// ---- Free and realloc --------------------------------------------------------------

// The area and head block of ptr; corruption (not a head, misaligned, off
// the heap) is fatal. A marked head counts while a collection runs.
static kel_state_mem_area_t *gc_head_of(const void *ptr, size_t *block_out) {
    kel_state_mem_area_t *area = gc_area_of(ptr);
    if (area == NULL || ((uintptr_t)ptr & (KEL_GC_BYTES_PER_BLOCK - 1)) != 0) {
        gc_fatal_error("free or realloc of a pointer not on the heap");
    }
    size_t block = gc_ptr_block(area, ptr);
    unsigned int kind = gc_atb_get(area, block);
    bool collecting = (KEL_STATE_THREAD(gc_lock_depth) & GC_COLLECT_FLAG) != 0;
    if (kind != GC_AT_HEAD && !(kind == GC_AT_MARK && collecting)) {
        gc_fatal_error("free or realloc of a block that is not an allocation's head");
    }
    *block_out = block;
    return area;
}

// Free blocks from block b up (towards lim, which they may not pass), whole
// free ATB bytes at a time.
static size_t gc_free_up(const kel_state_mem_area_t *area, size_t b, size_t lim) {
    size_t start = b;
    while (b < lim && b % GC_BLOCKS_PER_ATB != 0 && gc_atb_get(area, b) == GC_AT_FREE) {
        b++;
    }
    if (b % GC_BLOCKS_PER_ATB == 0) {
        const uint8_t *atb = area->gc_alloc_table_start;
        while (b + GC_BLOCKS_PER_ATB <= lim && atb[b / GC_BLOCKS_PER_ATB] == 0) {
            b += GC_BLOCKS_PER_ATB;
        }
        while (b < lim && gc_atb_get(area, b) == GC_AT_FREE) {
            b++;
        }
    }
    return b - start;
}

// Free blocks just below block b (down to lim, which they may not pass).
static size_t gc_free_down(const kel_state_mem_area_t *area, size_t b, size_t lim) {
    size_t start = b;
    while (b > lim && b % GC_BLOCKS_PER_ATB != 0 && gc_atb_get(area, b - 1) == GC_AT_FREE) {
        b--;
    }
    if (b % GC_BLOCKS_PER_ATB == 0) {
        const uint8_t *atb = area->gc_alloc_table_start;
        while (b >= lim + GC_BLOCKS_PER_ATB && atb[b / GC_BLOCKS_PER_ATB - 1] == 0) {
            b -= GC_BLOCKS_PER_ATB;
        }
        while (b > lim && gc_atb_get(area, b - 1) == GC_AT_FREE) {
            b--;
        }
    }
    return start - b;
}

// The free run that blocks [from, to) of area, just freed, now belong to:
// its length, or SIZE_MAX when its ends lie further than a short look away.
static size_t gc_merged_run(const kel_state_mem_area_t *area, size_t from, size_t to) {
    const size_t look = 64;
    size_t n = gc_area_blocks(area);
    size_t up_lim = n - to > look ? to + look : n, down_lim = from > look ? from - look : 0;
    size_t after = gc_free_up(area, to, up_lim), before = gc_free_down(area, from, down_lim);
    if ((after == look && up_lim < n) || (before == look && down_lim > 0)) {
        return SIZE_MAX;
    }
    return before + (to - from) + after;
}

// After blocks [from, to) of area were freed: move the search hints back.
static void gc_note_freed(kel_state_mem_area_t *area, size_t from, size_t to) {
    if (area != KEL_STATE_MEM(gc_last_free_area)) {
        KEL_STATE_MEM(gc_last_free_area) = &KEL_STATE_MEM(area);
    }
    if (from / GC_BLOCKS_PER_ATB < area->gc_last_free_atb_index) {
        area->gc_last_free_atb_index = from / GC_BLOCKS_PER_ATB;
    }
    size_t k = gc_area_index(area);
    if (k >= KEL_GC_HINT_AREAS) {
        return;
    }
    // A run of a class's length that now starts below its hint must take in
    // the freed block and so starts at most min_run - 1 blocks before it:
    // one that started further down was a free run of that length already.
    size_t *hints = KEL_STATE_MEM(gc_run_hint)[k];
#pragma GCC unroll 8
    for (size_t c = 0; c < KEL_GC_RUN_CLASSES; c++) {
        size_t back = c == 0 ? 1 : (size_t)1 << c; // the class's shortest run - 1
        size_t low = from >= back ? from - back : 0;
        hints[c] = low < hints[c] ? low : hints[c];
    }
    size_t *bound = &KEL_STATE_MEM(gc_run_bound)[k];
    if (*bound != SIZE_MAX) {
        size_t merged = gc_merged_run(area, from, to);
        if (merged > *bound) {
            *bound = merged;
        }
    }
}

void gc_free(void *ptr) {
    if (KEL_STATE_THREAD(gc_lock_depth) > GC_COLLECT_FLAG || ptr == NULL) {
        return;
    }
    size_t block;
    kel_state_mem_area_t *area = gc_head_of(ptr, &block);
    gc_bit_put(area->gc_finaliser_table_start, block, false);
    size_t end = block + gc_run_blocks(area, block);
    gc_atb_fill(area, block, end, GC_AT_FREE);
    gc_note_freed(area, block, end);
}

size_t gc_nbytes(const void *ptr) {
    kel_state_mem_area_t *area = gc_area_of(ptr);
    if (area == NULL || ((uintptr_t)ptr & (KEL_GC_BYTES_PER_BLOCK - 1)) != 0) {
        return 0;
    }
    size_t block = gc_ptr_block(area, ptr);
    unsigned int kind = gc_atb_get(area, block);
    if (kind != GC_AT_HEAD && kind != GC_AT_MARK) {
        return 0;
    }
    return gc_run_blocks(area, block) * KEL_GC_BYTES_PER_BLOCK;
}

// Moves the allocation at ptr (n_blocks long) to a new one of n_bytes with the
// same finaliser and scan flags; NULL (ptr untouched) when that fails.
static void *gc_realloc_move(void *ptr, kel_state_mem_area_t *area, size_t block, size_t n_blocks,
                             size_t n_bytes) {
    unsigned int flags = 0;
    if (gc_bit_get(area->gc_finaliser_table_start, block)) {
        flags |= GC_ALLOC_FLAG_HAS_FINALISER;
    }
    if (!gc_bit_get(area->gc_collect_table_start, block)) {
        flags |= GC_ALLOC_FLAG_DO_NOT_COLLECT;
    }
    void *new_ptr = gc_alloc(n_bytes, flags);
    if (new_ptr == NULL) {
        return NULL;
    }
    memcpy(new_ptr, ptr, n_blocks * KEL_GC_BYTES_PER_BLOCK);
    gc_free(ptr);
    return new_ptr;
}

void *gc_realloc(void *ptr, size_t n_bytes, bool allow_move) {
    if (ptr == NULL) {
        return gc_alloc(n_bytes, 0);
    }
    if (n_bytes == 0) {
        gc_free(ptr);
        return NULL;
    }
    if (KEL_STATE_THREAD(gc_lock_depth) != 0 || n_bytes > SIZE_MAX - KEL_GC_BYTES_PER_BLOCK) {
        return NULL;
    }
    size_t block;
    kel_state_mem_area_t *area = gc_head_of(ptr, &block);
    size_t new_blocks = (n_bytes + KEL_GC_BYTES_PER_BLOCK - 1) / KEL_GC_BYTES_PER_BLOCK;
    size_t n_blocks = gc_run_blocks(area, block);
    if (new_blocks == n_blocks) {
        return ptr;
    }
    if (new_blocks < n_blocks) {
        gc_atb_fill(area, block + new_blocks, block + n_blocks, GC_AT_FREE);
        gc_note_freed(area, block + new_blocks, block + n_blocks);
        return ptr;
    }
    size_t n_free = 0, max = gc_area_blocks(area);
    for (size_t b = block + n_blocks; b < max && n_blocks + n_free < new_blocks; b++) {
        if (gc_atb_get(area, b) != GC_AT_FREE) {
            break;
        }
        n_free++;
    }
    if (n_blocks + n_free >= new_blocks) {
        gc_atb_fill(area, block + n_blocks, block + new_blocks, GC_AT_TAIL);
        if (area->gc_last_used_block < block + new_blocks - 1) {
            area->gc_last_used_block = block + new_blocks - 1;
        }
        memset(gc_block_ptr(area, block + n_blocks), 0,
               (new_blocks - n_blocks) * KEL_GC_BYTES_PER_BLOCK);
        return ptr;
    }
    if (!allow_move) {
        return NULL;
    }
    return gc_realloc_move(ptr, area, block, n_blocks, n_bytes);
}

// ---- Queries -----------------------------------------------------------------------

bool gc_is_locked(void) {
    return KEL_STATE_THREAD(gc_lock_depth) != 0;
}

void gc_lock(void) {
    KEL_STATE_THREAD(gc_lock_depth) += GC_LOCK_STEP;
}

void gc_unlock(void) {
    if (KEL_STATE_THREAD(gc_lock_depth) >= GC_LOCK_STEP) {
        KEL_STATE_THREAD(gc_lock_depth) -= GC_LOCK_STEP;
    }
}

bool gc_ptr_on_heap(const void *ptr) {
    return gc_alloc_possible() && gc_area_of(ptr) != NULL;
}

bool gc_alloc_possible(void) {
    return KEL_STATE_MEM(area).gc_pool_start != NULL;
}

void gc_set_auto_collect(bool enabled) {
    KEL_STATE_MEM(gc_auto_collect_enabled) = enabled ? 1 : 0;
}

bool gc_get_auto_collect(void) {
    return KEL_STATE_MEM(gc_auto_collect_enabled) != 0;
}

// Counts the allocations and free runs of one area into info.
static void gc_info_area(const kel_state_mem_area_t *area, gc_info_t *info) {
    size_t n = gc_area_blocks(area), len = 0, run = 0;
    info->total += (size_t)(area->gc_pool_end - area->gc_pool_start);
    for (size_t b = 0; b <= n; b++) {
        unsigned int kind = b < n ? gc_atb_get(area, b) : GC_AT_FREE;
        if (kind == GC_AT_TAIL) {
            len++;
            info->used += KEL_GC_BYTES_PER_BLOCK;
            continue;
        }
        if (len == 1) {
            info->num_1block++;
        } else if (len == 2) {
            info->num_2block++;
        }
        if (len > info->max_block) {
            info->max_block = len;
        }
        len = 0;
        if (b == n) {
            break;
        }
        if (kind == GC_AT_FREE) {
            info->free += KEL_GC_BYTES_PER_BLOCK;
            if (++run > info->max_free) {
                info->max_free = run;
            }
        } else {
            run = 0;
            len = 1;
            info->used += KEL_GC_BYTES_PER_BLOCK;
        }
    }
}

void gc_info(gc_info_t *info) {
    memset(info, 0, sizeof(*info));
    if (!gc_alloc_possible()) {
        return;
    }
    for (kel_state_mem_area_t *a = &KEL_STATE_MEM(area); a != NULL; a = a->next) {
        gc_info_area(a, info);
    }
    info->max_new_split = gc_get_max_new_split();
}

size_t gc_mem_alloc(void) {
    gc_info_t info;
    gc_info(&info);
    return info.used;
}

size_t gc_mem_free(void) {
    gc_info_t info;
    gc_info(&info);
    return info.free + info.max_new_split;
}

void gc_fatal_error(const char *what) {
    kel_assert_fail(what, __FILE__, __LINE__);
}
