// The RTOS heap: a TLSF pool over its region of board RAM, rebuilt at every
// boot.
#include <cstring>

#include <board/memory_map.h>

#include "lib/tlsf/tlsf.h"
#include "vboard/kernel/kernel_internal.h"

// Serves the k_ allocation calls from one TLSF pool laid over a fixed region of board RAM.
// z_heap_init must run first, since the other calls pass on the handle it sets.
static tlsf_t heap;

void z_heap_init(void) {
    heap = tlsf_create_with_pool((void *)(uintptr_t)BOARD_RTOS_HEAP_START, BOARD_RTOS_HEAP_SIZE,
                                 BOARD_RTOS_HEAP_SIZE);
    if (!heap) {
        vb_panic("cannot build the RTOS heap");
    }
}

void *k_malloc(size_t size) { return tlsf_malloc(heap, size); }

void k_free(void *ptr) { tlsf_free(heap, ptr); }

void *k_calloc(size_t nmemb, size_t size) {
    // Dividing detects a product that would wrap, which would yield a block smaller than asked
    // for. A zero size skips the division.
    if (size && nmemb > SIZE_MAX / size) {
        return nullptr;
    }
    void *p = tlsf_malloc(heap, nmemb * size);
    if (p) {
        memset(p, 0, nmemb * size);
    }
    return p;
}

void *k_realloc(void *ptr, size_t size) { return tlsf_realloc(heap, ptr, size); }
