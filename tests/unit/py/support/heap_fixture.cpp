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

// Zeroes the 16 KiB of stack below the caller's frame, where the next call's
// frames go: every word of it, up to the slot under this call's return
// address. Written in assembly because a C buffer leaves words unscrubbed at
// the top of its own frame (alignment padding, the sanitizer's redzones),
// right where the collector's frame lands, and a stale block address there
// keeps a block alive. 32-bit x86 only, as the tests are.
__attribute__((naked, noinline)) void test_scrub_stack(void) {
    __asm__ volatile(
        "push %edi\n\t"
        "lea -16384(%esp), %edi\n\t"
        "mov $4096, %ecx\n\t"
        "xor %eax, %eax\n\t"
        "cld\n\t"
        "rep stosl\n\t"
        "pop %edi\n\t"
        "ret\n\t");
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
