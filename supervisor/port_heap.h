// The supervisor's heap: memory outside the garbage-collected heap that
// survives the interpreter (display storage, USB buffers, the GC heap's own
// areas). Backed by a TLSF pool over the board's free RAM, with the RTOS heap
// as the fallback. Safe to call only from the main thread.
#pragma once

#include <cstddef>

void *port_malloc(size_t size, bool dma_capable);
void port_free(void *ptr);  // NULL does nothing
void *port_realloc(void *ptr, size_t size, bool dma_capable);
size_t port_heap_get_largest_free_size(void);
