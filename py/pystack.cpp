// The Python stack's bump allocator (see pystack.h).
#include "py/pystack.h"

#include "py/gc.h"
#include "py/runtime.h"
#include "py/state.h"

// Three per-thread pointers bound the region, and moving pystack_cur alone allocates and frees.
// Only sizes are rounded, so blocks are 8-aligned only if start is.
void kel_pystack_init(void *start, void *end) {
    KEL_STATE_THREAD(pystack_start) = (uint8_t *)start;
    KEL_STATE_THREAD(pystack_end) = (uint8_t *)end;
    KEL_STATE_THREAD(pystack_cur) = (uint8_t *)start;
}

void *kel_pystack_alloc(size_t n_bytes) {
    uint8_t *cur = KEL_STATE_THREAD(pystack_cur);
    size_t room = (size_t)(KEL_STATE_THREAD(pystack_end) - cur);
    // The raw size is tested first because rounding a size near SIZE_MAX would wrap to a small
    // number. The rounded size must fit too: 13 bytes need 16.
    if (n_bytes > room || ((n_bytes + KEL_PYSTACK_ALIGN - 1) & ~(size_t)(KEL_PYSTACK_ALIGN - 1)) > room) {
        kel_raise_msg_str(&kel_type_RuntimeError, "pystack exhausted");
    }
    n_bytes = (n_bytes + KEL_PYSTACK_ALIGN - 1) & ~(size_t)(KEL_PYSTACK_ALIGN - 1);
    KEL_STATE_THREAD(pystack_cur) = cur + n_bytes;
    return cur;
}

void kel_pystack_free(void *ptr) {
    uint8_t *p = (uint8_t *)ptr;
    // A ptr equal to pystack_cur passes and frees nothing.
    if (p < KEL_STATE_THREAD(pystack_start) || p > KEL_STATE_THREAD(pystack_cur)) {
        gc_fatal_error("pystack free outside the used region");
    }
    KEL_STATE_THREAD(pystack_cur) = p;
}

void kel_pystack_free_all(void) {
    KEL_STATE_THREAD(pystack_cur) = KEL_STATE_THREAD(pystack_start);
}

// Counts rounding padding, so one 13-byte allocation reports 16.
size_t kel_pystack_usage(void) {
    return (size_t)(KEL_STATE_THREAD(pystack_cur) - KEL_STATE_THREAD(pystack_start));
}

size_t kel_pystack_limit(void) {
    return (size_t)(KEL_STATE_THREAD(pystack_end) - KEL_STATE_THREAD(pystack_start));
}
