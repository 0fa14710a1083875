// The port heap: a TLSF pool over the RAM after the static data, with the
// RTOS heap behind it for when the pool is full or absent.
//
// Which allocator a block came from is decided by its address: blocks
// inside the pool's range are TLSF's, all others the RTOS heap's. So a
// block that port_malloc had to take from the RTOS heap goes back there.
#include <cstring>

#include <zephyr/kernel.h>

#include <board/memory_map.h>

#include "lib/tlsf/tlsf.h"
#include "supervisor/port.h"
#include "supervisor/port_heap.h"
#include "supervisor/shared/vm_hooks.h"

// The largest RAM the allocator is sized for.
static const size_t tarvik_max_ram_size = 0x80000;
// The fixed answer of port_heap_get_largest_free_size without a pool.
#define NO_POOL_LARGEST_FREE 65536u

static tlsf_t heap;
static size_t pool_count;
static size_t used_total;
static uintptr_t pool_start, pool_end;

static bool in_pool(const void *p) {
    uintptr_t a = (uintptr_t)p;
    return heap && a >= pool_start && a < pool_end;
}

void port_heap_init(void) {
    heap = nullptr;
    pool_count = 0;
    used_total = 0;
    // Where the RTOS heap is: a block's address is inside it.
    void *probe = k_malloc(32);
    k_free(probe);
    uintptr_t start = BOARD_STATIC_END;
    uintptr_t end = BOARD_SRAM_END;
    size_t size = end - start;
    if (size < 1024) {
        printk("Skipping region because the linker filled it up.\n");
        return;
    }
    uintptr_t p = (uintptr_t)probe;
    if (p >= start && p < end) {
        // The region is the RTOS heap's: every block goes there (no pool).
        printk("Skipping region because Zephyr malloc is within bounds\n");
        return;
    }
    printk("Init heap at %p - %p with size %d\n", (void *)start, (void *)end, (int)size);
    heap = tlsf_create_with_pool((void *)start, size, tarvik_max_ram_size);
    if (!heap) {
        return;
    }
    pool_start = start;
    pool_end = end;
    pool_count++;
}

void *port_malloc(size_t size, bool dma_capable) {
    (void)dma_capable; // all of this board's RAM can be used for DMA
    if (heap) {
        void *p = tlsf_malloc(heap, size);
        if (p) {
            used_total += tlsf_block_size(p);
            return p;
        }
    }
    return k_malloc(size);
}

void port_free(void *ptr) {
    if (!ptr) {
        return;
    }
    if (in_pool(ptr)) {
        used_total -= tlsf_block_size(ptr);
        tlsf_free(heap, ptr);
        return;
    }
    k_free(ptr);
}

void *port_realloc(void *ptr, size_t size, bool dma_capable) {
    if (!ptr) {
        return port_malloc(size, dma_capable);
    }
    if (size == 0) {
        port_free(ptr);
        return nullptr;
    }
    if (!in_pool(ptr)) {
        return k_realloc(ptr, size);
    }
    size_t old = tlsf_block_size(ptr);
    void *moved = tlsf_realloc(heap, ptr, size);
    if (moved) {
        used_total += tlsf_block_size(moved);
        used_total -= old;
        return moved;
    }
    // The pool is full: move the block to the RTOS heap, as port_malloc would.
    moved = k_malloc(size);
    if (!moved) {
        return nullptr;
    }
    memcpy(moved, ptr, old < size ? old : size);
    port_free(ptr);
    return moved;
}

static void note_largest_free(void *, size_t size, int used, void *user) {
    size_t *largest = (size_t *)user;
    if (!used && size > *largest) {
        *largest = size;
    }
}

size_t port_heap_get_largest_free_size(void) {
    if (!heap) {
        return NO_POOL_LARGEST_FREE;
    }
    size_t largest = 0;
    tlsf_walk_pool(tlsf_get_pool(heap), note_largest_free, &largest);
    return tlsf_fit_size(heap, largest);
}

size_t port_heap_used(void) { return used_total; }

void tarvik_free_obj(void *obj) {
    // Object pointers have their low two bits clear; other words are values.
    if (!obj || ((uintptr_t)obj & 3u) != 0) {
        return;
    }
    if (supervisor_vm_heap_free(obj)) {
        return;
    }
    port_free(obj);
}
