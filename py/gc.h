// The garbage-collected heap: a conservative, non-moving mark-and-sweep
// collector over 16-byte blocks.
//
// The heap is a chain of areas. Each area has an allocation table (2 bits per
// block: free, head, tail, marked head), a finaliser table and a scan table
// (1 bit per block, meaningful on heads), then the pool of blocks. The first
// area comes from the supervisor when user code starts; more are borrowed from
// the port heap when an allocation fails even after a collection, and given
// back when a collection leaves them empty.
//
// The invariant marking relies on: a word keeps an allocation alive only if it
// points at the first byte of its head block. Interior pointers do not count,
// so every live allocation must be referenced through its start. Blocks
// allocated with GC_ALLOC_FLAG_DO_NOT_COLLECT are never scanned for pointers.
//
// Allocation is first fit. Searches start from hints that are lower bounds
// (no free block below an area's one-block hint, no free run of a length
// class below that class's hint, no free run longer than an area's bound):
// raised by searches, lowered by frees and reset by the sweep, so they only
// save time and never change which blocks an allocation gets.
//
// A block with a finaliser that becomes unreachable has its finaliser run once;
// the block and everything it references are then kept until the next
// collection, so a finaliser that stores its object somewhere leaves no
// dangling pointer. Finalisers run with the heap locked (they cannot allocate).
#pragma once

#include <cstddef>
#include <cstdint>

#define KEL_GC_BYTES_PER_BLOCK (16)
#define KEL_GC_MARK_STACK_SIZE (64)
// Requests of 2, 3-4, 5-8, ... 65-128 and 129 or more blocks keep search
// hints of their own in the first this many areas (doubling from a small
// start, eight areas cover more than the board's RAM).
#define KEL_GC_RUN_CLASSES (8)
#define KEL_GC_HINT_AREAS (8)

// gc_alloc flags.
#define GC_ALLOC_FLAG_HAS_FINALISER (1)
#define GC_ALLOC_FLAG_DO_NOT_COLLECT (2)

// Heap statistics (bytes unless noted).
typedef struct gc_info_t {
    size_t total;         // pool bytes in all areas
    size_t used;          // bytes in head and tail blocks
    size_t free;          // bytes in free blocks
    size_t max_free;      // longest run of free blocks, in blocks
    size_t num_1block;    // allocations of exactly 1 block
    size_t num_2block;    // allocations of exactly 2 blocks
    size_t max_block;     // longest allocation, in blocks
    size_t max_new_split; // largest area that could still be added
} gc_info_t;

// Sets up the first area over [start, end rounded down to 16); unlocked,
// automatic collection enabled.
void gc_init(void *start, void *end);
// Sets up an area whose descriptor sits at start and appends it to the chain.
void gc_add(void *start, void *end);
// Runs every finaliser, frees everything, returns the added areas to the port
// heap and clears the first area; afterwards gc_alloc_possible() is false.
void gc_deinit(void);

// n_bytes of zeroed memory, or NULL (0 bytes, heap locked, or exhausted).
void *gc_alloc(size_t n_bytes, unsigned int alloc_flags);
// Frees a head block now (its finaliser does not run). NULL is ignored.
void gc_free(void *ptr);
// Resizes in place if possible, else moves when allow_move; NULL on failure
// (the old block then stays as it was).
void *gc_realloc(void *ptr, size_t n_bytes, bool allow_move);
// Bytes in the allocation starting at ptr (whole blocks), 0 if not a head.
size_t gc_nbytes(const void *ptr);

// A full collection: the interpreter state, the Python stack, the registers
// and machine stack, the state's root block, then every registered root hook.
void gc_collect(void);
// The pieces of a collection, for callers that add roots of their own.
void gc_collect_start(void);
void gc_collect_root(void **ptrs, size_t len);
void gc_collect_ptr(void *ptr);
void gc_collect_end(void);
// Runs every finaliser and frees every block (no roots).
void gc_sweep_all(void);

// Root hooks: static structures outside the heap (the port, background
// callbacks, displays, Bluetooth) add their heap references during every
// collection by calling gc_collect_root/gc_collect_ptr from a hook. Hooks run
// in registration order; they live in static storage and survive interpreter
// teardown. Registering a hook twice keeps one entry.
typedef void (*gc_root_hook_t)(void);
#define KEL_GC_MAX_ROOT_HOOKS (8)
// false when the table is full.
bool gc_register_root_hook(gc_root_hook_t hook);
void gc_unregister_root_hook(gc_root_hook_t hook);

// The finaliser run for an unreachable block that has one and whose first word
// (its type) is set. The default looks up the object's __del__ and calls it
// through the protected call, which reports an exception it raises. A hook
// that raises is caught by the collector.
typedef void (*gc_finaliser_t)(void *obj);
// NULL restores the default.
void gc_set_finaliser(gc_finaliser_t fun);
// The default finaliser (__del__ lookup and protected call).
void gc_call_del(void *obj);

// Locking: any non-zero lock depth makes allocation fail instead of collecting.
bool gc_is_locked(void);
void gc_lock(void);
void gc_unlock(void);

// True when ptr lies inside some area's pool.
bool gc_ptr_on_heap(const void *ptr);
// True while a heap exists (between gc_init and gc_deinit).
bool gc_alloc_possible(void);
void gc_info(gc_info_t *info);
// What the gc module reports: bytes in use, and free bytes plus the largest
// area that could still be added (so the two need not sum to the heap size).
size_t gc_mem_alloc(void);
size_t gc_mem_free(void);

// Bytes an added area needs to hold n_blocks (descriptor, tables and pool).
size_t compute_heap_size(size_t n_blocks);
// Automatic collection on allocation failure.
void gc_set_auto_collect(bool enabled);
bool gc_get_auto_collect(void);

// Supplied by the supervisor.
// The largest number of bytes port_malloc can supply now (a new area's cap).
size_t gc_get_max_new_split(void);
// An allocation was attempted with no heap: reset into safe mode
// (GC_ALLOC_OUTSIDE_VM). Never returns.
[[noreturn]] void gc_alloc_outside_vm(void);

// Heap corruption found (bad free, block run past its pool...): stops the
// firmware with a diagnostic naming what. Never returns.
[[noreturn]] void gc_fatal_error(const char *what);
