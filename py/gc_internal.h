// Table access shared by the allocator (gc.cpp) and the collector
// (gc_collect.cpp). Not for use outside the heap.
//
// Allocation table: 2 bits per block, four blocks per byte, block k in bits
// 2(k mod 4) and 2(k mod 4)+1 of byte k/4. Finaliser and scan tables: bit
// k mod 8 of byte k/8, meaningful on head blocks only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "py/gc.h"
#include "py/state.h"

#define GC_AT_FREE (0)
#define GC_AT_HEAD (1)
#define GC_AT_TAIL (2)
#define GC_AT_MARK (3)

#define GC_BLOCKS_PER_ATB (4)
// Lock-depth bit set while a collection runs; gc_lock counts in steps above it.
#define GC_COLLECT_FLAG (1)
#define GC_LOCK_STEP (2)

static inline size_t gc_area_blocks(const kel_state_mem_area_t *area) {
    return area->gc_alloc_table_byte_len * GC_BLOCKS_PER_ATB;
}

static inline unsigned int gc_atb_get(const kel_state_mem_area_t *area, size_t block) {
    return (area->gc_alloc_table_start[block / 4] >> (2 * (block % 4))) & 3u;
}

static inline void gc_atb_set(kel_state_mem_area_t *area, size_t block, unsigned int kind) {
    uint8_t *b = &area->gc_alloc_table_start[block / 4];
    unsigned int shift = 2 * (block % 4);
    *b = (uint8_t)((*b & ~(3u << shift)) | (kind << shift));
}

static inline bool gc_bit_get(const uint8_t *table, size_t block) {
    return (table[block / 8] >> (block % 8)) & 1u;
}

static inline void gc_bit_put(uint8_t *table, size_t block, bool on) {
    uint8_t m = (uint8_t)(1u << (block % 8));
    table[block / 8] = on ? (uint8_t)(table[block / 8] | m) : (uint8_t)(table[block / 8] & ~m);
}

static inline void *gc_block_ptr(const kel_state_mem_area_t *area, size_t block) {
    return area->gc_pool_start + block * KEL_GC_BYTES_PER_BLOCK;
}

static inline size_t gc_ptr_block(const kel_state_mem_area_t *area, const void *ptr) {
    return (size_t)((const uint8_t *)ptr - area->gc_pool_start) / KEL_GC_BYTES_PER_BLOCK;
}

// The area whose pool holds ptr, or NULL.
static inline kel_state_mem_area_t *gc_area_of(const void *ptr) {
    const uint8_t *p = (const uint8_t *)ptr;
    for (kel_state_mem_area_t *a = &KEL_STATE_MEM(area); a != NULL; a = a->next) {
        if (p >= a->gc_pool_start && p < a->gc_pool_end) {
            return a;
        }
    }
    return NULL;
}

// An ATB byte whose four blocks are all in use (no 2-bit field is zero).
static inline bool gc_atb_byte_full(unsigned int b) {
    return ((b | (b >> 1)) & 0x55u) == 0x55u;
}

// Whether an ATB byte holds a marked head.
static inline bool gc_atb_byte_has_mark(unsigned int b) {
    return (b & (b >> 1) & 0x55u) != 0;
}

// Four ATB bytes (16 blocks) at once; the tables need not be word aligned.
static inline uint32_t gc_atb_load_word(const uint8_t *p) {
    uint32_t w;
    memcpy(&w, p, sizeof(w));
    return w;
}

// Whether all sixteen blocks of an ATB word are in use.
static inline bool gc_atb_word_full(uint32_t w) {
    return ((w | (w >> 1)) & 0x55555555u) == 0x55555555u;
}

// Number of blocks (head plus tails) of the allocation whose head is block.
// Whole bytes of tails are stepped over at once: long runs are common
// (buffers, big-integer digits) and the marker and free count them often.
static inline size_t gc_run_blocks(const kel_state_mem_area_t *area, size_t block) {
    size_t b = block + 1, max = gc_area_blocks(area);
    const uint8_t *atb = area->gc_alloc_table_start;
    while (b < max && (b % GC_BLOCKS_PER_ATB) != 0) {
        if (gc_atb_get(area, b) != GC_AT_TAIL) {
            return b - block;
        }
        b++;
    }
    while (b < max && atb[b / GC_BLOCKS_PER_ATB] == 0xAAu) {
        b += GC_BLOCKS_PER_ATB;
    }
    while (b < max && gc_atb_get(area, b) == GC_AT_TAIL) {
        b++;
    }
    return b - block;
}

// Sets blocks [from, to) of area to kind, whole bytes at a time in between.
static inline void gc_atb_fill(kel_state_mem_area_t *area, size_t from, size_t to,
                               unsigned int kind) {
    while (from < to && (from % GC_BLOCKS_PER_ATB) != 0) {
        gc_atb_set(area, from++, kind);
    }
    size_t whole = (to - from) / GC_BLOCKS_PER_ATB;
    if (whole != 0) {
        memset(&area->gc_alloc_table_start[from / GC_BLOCKS_PER_ATB], (int)(kind * 0x55u), whole);
        from += whole * GC_BLOCKS_PER_ATB;
    }
    while (from < to) {
        gc_atb_set(area, from++, kind);
    }
}

// Sets the class search hints of area k (its position in the chain) to its
// one-block hint, the bound every class starts from after a sweep or when
// the area is new, and forgets its longest-run bound.
static inline void gc_reset_run_hints(const kel_state_mem_area_t *area, size_t k) {
    if (k >= KEL_GC_HINT_AREAS) {
        return;
    }
    for (size_t c = 0; c < KEL_GC_RUN_CLASSES; c++) {
        KEL_STATE_MEM(gc_run_hint)[k][c] = area->gc_last_free_atb_index * GC_BLOCKS_PER_ATB;
    }
    KEL_STATE_MEM(gc_run_bound)[k] = SIZE_MAX;
}
