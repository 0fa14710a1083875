// The allocation front end over the collector (see malloc.h).
#include "py/malloc.h"

#include "py/gc.h"
#include "py/obj.h"
#include "py/runtime.h"

// Translates the MEM_ flags into collector flags. MEM_SCANNED is inverted on the way: the
// collector scans by default, so leaving the flag out is what sets GC_ALLOC_FLAG_DO_NOT_COLLECT.
// Flags of 0 therefore mean unscanned memory and NULL on failure.
void *m_malloc_helper(size_t num_bytes, unsigned int flags) {
    // Must come before the allocation, so that a NULL from gc_alloc below can only mean failure.
    if (num_bytes == 0) {
        return NULL;
    }
    unsigned int gc_flags = 0;
    if (!(flags & MEM_SCANNED)) {
        gc_flags |= GC_ALLOC_FLAG_DO_NOT_COLLECT;
    }
    if (flags & MEM_WITH_FINALISER) {
        gc_flags |= GC_ALLOC_FLAG_HAS_FINALISER;
    }
    void *ptr = gc_alloc(num_bytes, gc_flags);
    if (ptr == NULL && (flags & MEM_RAISE_ON_FAIL)) {
        m_malloc_fail(num_bytes);
    }
    return ptr;
}

void *m_malloc(size_t num_bytes) {
    return m_malloc_helper(num_bytes, MEM_RAISE_ON_FAIL | MEM_SCANNED);
}

void *m_malloc0(size_t num_bytes) {
    return m_malloc(num_bytes); // every allocation is zeroed
}

void *m_malloc_maybe(size_t num_bytes) {
    return m_malloc_helper(num_bytes, MEM_SCANNED);
}

void *m_malloc_without_collect(size_t num_bytes) {
    return m_malloc_helper(num_bytes, MEM_RAISE_ON_FAIL);
}

void *m_malloc_maybe_without_collect(size_t num_bytes) {
    return m_malloc_helper(num_bytes, 0);
}

void *m_malloc_with_finaliser(size_t num_bytes) {
    return m_malloc_helper(num_bytes, MEM_RAISE_ON_FAIL | MEM_SCANNED | MEM_WITH_FINALISER);
}

void *m_realloc(void *ptr, size_t new_num_bytes) {
    void *new_ptr = gc_realloc(ptr, new_num_bytes, true);
    // On a raise the old block is still allocated and still belongs to the caller.
    if (new_ptr == NULL && new_num_bytes != 0) {
        m_malloc_fail(new_num_bytes);
    }
    return new_ptr;
}

// NULL is also the result for a size of 0, so callers must rule that out before treating it as
// failure.
void *m_realloc_maybe(void *ptr, size_t new_num_bytes, bool allow_move) {
    return gc_realloc(ptr, new_num_bytes, allow_move);
}

void m_free(void *ptr) {
    gc_free(ptr);
}

void m_malloc_fail(size_t num_bytes) {
    if (gc_is_locked()) {
        kel_raise_msg(&kel_type_MemoryError, KEL_ERROR_TEXT("memory allocation failed, heap is locked"));
    }
    // An element count that overflows reaches here as SIZE_MAX from m_array_bytes, and with a
    // 32-bit unsigned int is reported as 4294967295 bytes.
    kel_raise_msg_varg(&kel_type_MemoryError,
                       KEL_ERROR_TEXT("memory allocation failed, allocating %u bytes"), (unsigned int)num_bytes);
}

// num_bytes must cover at least the kel_obj_base_t at the start of the record; 0 would yield NULL
// and the type store would write through it.
void *kel_obj_malloc_helper(size_t num_bytes, const kel_obj_type_t *type) {
    kel_obj_base_t *base = (kel_obj_base_t *)m_malloc(num_bytes);
    base->type = type;
    return base;
}

void *kel_obj_malloc_with_finaliser_helper(size_t num_bytes, const kel_obj_type_t *type) {
    kel_obj_base_t *base = (kel_obj_base_t *)m_malloc_with_finaliser(num_bytes);
    // Nothing allocates between marking the block and storing its type, so no collection triggered
    // by an allocation meets a finalisable object without one.
    base->type = type;
    return base;
}
