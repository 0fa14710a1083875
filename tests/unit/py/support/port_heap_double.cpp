// Port-heap test double (see port_heap_double.h), plus the other supervisor
// calls the core needs: the heap's largest-new-area query and the fatal
// resets, which here print their reason and abort (death tests match it).
#include "tests/unit/py/support/port_heap_double.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "py/gc.h"
#include "py/nlr.h"
#include "supervisor/port_heap.h"

// Maps each live block to the size it was asked for. The function-local static is built on the
// first call, so a caller running during static initialisation still finds a constructed map.
static std::map<void *, size_t> *live_blocks() {
    static std::map<void *, size_t> blocks;
    return &blocks;
}
static test_port_heap_stats_t stats;
static size_t cap;
static size_t max_split;

// Blocks given out before a reset can still be freed after it. The outstanding totals are
// therefore carried over, since port_free() subtracts from them and a zeroed size_t would wrap
// round.
void test_port_heap_reset(size_t cap_bytes) {
    size_t blocks = stats.outstanding_blocks, bytes = stats.outstanding_bytes;
    stats = test_port_heap_stats_t{};
    stats.outstanding_blocks = blocks;
    stats.outstanding_bytes = bytes;
    cap = cap_bytes;
    max_split = 0;
}

// Applies from the next allocation on. A cap below the bytes already outstanding frees nothing and
// only makes further requests fail.
void test_port_heap_set_cap(size_t cap_bytes) {
    cap = cap_bytes;
}

void test_port_heap_set_max_split(size_t bytes) {
    max_split = bytes;
}

test_port_heap_stats_t test_port_heap_stats(void) {
    return stats;
}

bool test_port_heap_owns(const void *ptr) {
    return live_blocks()->count(const_cast<void *>(ptr)) != 0;
}

// The first comparison keeps the subtraction from wrapping when the cap has been set below what is
// outstanding. With a cap of 100 and 60 bytes out, 40 fits and 41 does not; with 120 out, even a
// request for 0 is refused.
static bool fits(size_t size) {
    return cap == 0 || (stats.outstanding_bytes <= cap && size <= cap - stats.outstanding_bytes);
}

void *port_malloc(size_t size, bool dma_capable) {
    (void)dma_capable;
    if (!fits(size)) {
        stats.failed_mallocs++;
        return NULL;
    }
    // malloc(0) may return NULL, which would look like a failure, so one byte is requested. The
    // block is still recorded with size 0.
    void *p = malloc(size == 0 ? 1 : size);
    if (p == NULL) {
        stats.failed_mallocs++;
        return NULL;
    }
    // Garbage, not zeros: the heap must clear what it relies on.
    memset(p, 0xA5, size);
    (*live_blocks())[p] = size;
    stats.mallocs++;
    stats.outstanding_blocks++;
    stats.outstanding_bytes += size;
    return p;
}

void port_free(void *ptr) {
    if (ptr == NULL) {
        return;
    }
    // The lookup comes before any counter changes, so a foreign pointer or a second free of the
    // same block stops the test at once.
    auto it = live_blocks()->find(ptr);
    if (it == live_blocks()->end()) {
        fprintf(stderr, "port_free of a block the port heap never gave out\n");
        abort();
    }
    stats.frees++;
    stats.outstanding_blocks--;
    // The size is read through the iterator, so this must come before erase() invalidates it.
    stats.outstanding_bytes -= it->second;
    live_blocks()->erase(it);
    free(ptr);
}

// Never resizes in place: a success moves the data and counts one malloc and one free. Both blocks
// are outstanding during the copy, so with a cap of 100 a block of 60 cannot grow to 70. On
// failure the old block stays valid and still belongs to the caller.
void *port_realloc(void *ptr, size_t size, bool dma_capable) {
    if (ptr == NULL) {
        return port_malloc(size, dma_capable);
    }
    size_t old = (*live_blocks())[ptr];
    void *p = port_malloc(size, dma_capable);
    if (p != NULL) {
        // Copies the smaller of the two sizes, so growing does not read past the old block and
        // shrinking does not write past the new one.
        memcpy(p, ptr, old < size ? old : size);
        port_free(ptr);
    }
    return p;
}

// Without a cap the answer is a fixed 64 MiB. With a cap of 1000, 300 bytes out and a ceiling of
// 500, the room is 700 and the answer 500. The ceiling limits only this answer; port_malloc() does
// not look at it.
size_t port_heap_get_largest_free_size(void) {
    size_t room = cap == 0 ? (size_t)64 * 1024 * 1024 : (stats.outstanding_bytes >= cap ? 0 : cap - stats.outstanding_bytes);
    if (max_split != 0 && room > max_split) {
        room = max_split;
    }
    return room;
}

// Passes on the port heap's answer, so a test steers the collector's view of possible growth
// through the cap and the ceiling.
size_t gc_get_max_new_split(void) {
    return port_heap_get_largest_free_size();
}

void gc_alloc_outside_vm(void) {
    fprintf(stderr, "safe mode: GC_ALLOC_OUTSIDE_VM\n");
    abort();
}

void nlr_jump_fail(void *value) {
    (void)value;
    fprintf(stderr, "safe mode: NLR_JUMP_FAIL\n");
    abort();
}
