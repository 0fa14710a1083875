// Interpreter memory for tests (see heap_fixture.h).
#include "tests/unit/py/support/heap_fixture.h"

#include <pthread.h>

#include <cstring>

#include "py/gc.h"
#include "py/pystack.h"
#include "py/stackctrl.h"
#include "py/state.h"
#include "supervisor/port_heap.h"
#include "tests/unit/py/support/port_heap_double.h"

static void *heap_block;
static void *pystack_block;

// The top of this thread's stack and its size, from the thread library.
static void thread_stack(char **top, size_t *size) {
    pthread_attr_t attr;
    void *addr = NULL;
    *size = 0;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstack(&attr, &addr, size);
    pthread_attr_destroy(&attr);
    *top = (char *)addr + *size;
}

// Not instrumented by the address sanitizer: its redzones around buf would
// be left unscrubbed, holding stale block addresses the collector then finds.
__attribute__((noinline, no_sanitize_address)) void test_scrub_stack(void) {
    volatile char buf[16 * 1024];
    memset((char *)buf, 0, sizeof(buf));
    __asm__ volatile("" : : "r"(buf) : "memory");
}

void test_vm_memory_start(size_t heap_bytes, size_t pystack_bytes, size_t stack_limit) {
    memset(&kel_state_ctx, 0, sizeof(kel_state_ctx));
    test_port_heap_reset(0);
    char *top;
    size_t size;
    thread_stack(&top, &size);
    kel_stack_set_top(top);
    kel_stack_set_limit(stack_limit != 0 ? stack_limit : size - 64 * 1024);
    pystack_block = port_malloc(pystack_bytes, false);
    kel_pystack_init(pystack_block, (char *)pystack_block + pystack_bytes);
    heap_block = port_malloc(heap_bytes, false);
    gc_init(heap_block, (char *)heap_block + heap_bytes);
    // Setting up leaves the pool's first address in dead frames that the
    // test body's frame will later cover.
    test_scrub_stack();
}

void test_vm_memory_end(void) {
    gc_deinit();
    port_free(heap_block);
    port_free(pystack_block);
    heap_block = pystack_block = NULL;
    memset(&kel_state_ctx, 0, sizeof(kel_state_ctx));
}
