// A two-level segregated-fit allocator over pools of caller-supplied memory.
//
// Free blocks sit in one of FL x 32 lists: the first level is the power of two
// of the block size, the second splits that range into 32 equal steps (sizes
// below 256 bytes get 32 exact lists of 8-byte steps). Two bitmaps say which
// lists are non-empty, so malloc, free and realloc take constant time: a
// request is rounded up to the next list boundary, the first non-empty list at
// or above it is found with two find-first-set operations, and any block there
// is large enough.
//
// Every block has an 8-byte header (previous physical block, size and two flag
// bits) and an 8-aligned payload. Neighbouring free blocks are always merged,
// so no two free blocks are adjacent. Each pool ends with a zero-sized used
// sentinel block, so walking a pool and merging never leave it.
//
// The control record lives at the start of the memory given to
// tlsf_create_with_pool; its size depends on the largest pool it must serve.
// Not thread-safe: callers serialise access.
#pragma once

#include <cstddef>

typedef void *tlsf_t;
typedef void *pool_t;

// Bytes the control record takes for pools of up to max_bytes.
size_t tlsf_size(size_t max_bytes);
// Per-pool bookkeeping bytes (first block header and the end sentinel).
size_t tlsf_pool_overhead(void);
// Per-allocation header bytes.
size_t tlsf_alloc_overhead(void);

// Builds the control record at mem and one pool over the rest of [mem, mem+bytes).
// max_bytes bounds the size of any pool this allocator will manage. NULL when
// the memory is too small or misaligned beyond repair.
tlsf_t tlsf_create_with_pool(void *mem, size_t bytes, size_t max_bytes);
// Adds a pool over [mem, mem+bytes); NULL when it is too small or too large.
pool_t tlsf_add_pool(tlsf_t tlsf, void *mem, size_t bytes);
// The pool created by tlsf_create_with_pool.
pool_t tlsf_get_pool(tlsf_t tlsf);

// At least size bytes, 8-aligned, or NULL. A size of 0 gives the smallest block.
void *tlsf_malloc(tlsf_t tlsf, size_t size);
// Returns a block to its pool. NULL is ignored; a pointer that is not an
// allocated block's start is counted in tlsf_check's error total and ignored.
void tlsf_free(tlsf_t tlsf, void *ptr);
// Resizes in place when possible, else moves. NULL ptr is malloc; size 0
// frees and returns NULL. On failure returns NULL and leaves ptr untouched.
void *tlsf_realloc(tlsf_t tlsf, void *ptr, size_t size);
// Usable bytes of an allocated block.
size_t tlsf_block_size(const void *ptr);

// Calls walker(ptr, size, used, user) for every block of the pool in address
// order (the sentinel excluded).
typedef void (*tlsf_walker)(void *ptr, size_t size, int used, void *user);
void tlsf_walk_pool(pool_t pool, tlsf_walker walker, void *user);

// The largest request that is sure to be served from a free block of
// free_size usable bytes: requests are rounded up to the next list boundary
// before the search, so a request just below a block's size can miss it.
size_t tlsf_fit_size(tlsf_t tlsf, size_t free_size);

// Consistency check of the control record and every pool: free lists against
// bitmaps, flags against neighbours, no adjacent free blocks. Returns the
// number of problems found (0 when sound), including ignored bad frees.
int tlsf_check(tlsf_t tlsf);
