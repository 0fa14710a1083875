// The allocation front end used throughout the interpreter.
//
// Everything comes from the garbage-collected heap and is zero-filled. The
// plain entry points raise MemoryError on failure; the _maybe ones return
// NULL. "without_collect" memory is never scanned for references: use it for
// text, byte buffers and pixel data, so that byte patterns that happen to
// look like pointers keep nothing alive. A request for 0 bytes returns NULL
// and never raises.
#pragma once

#include <cstddef>
#include <cstdint>

// m_malloc_helper flags.
#define MEM_RAISE_ON_FAIL (0x2)
#define MEM_SCANNED (0x4)
#define MEM_WITH_FINALISER (0x8)

void *m_malloc_helper(size_t num_bytes, unsigned int flags);
void *m_malloc(size_t num_bytes);
void *m_malloc0(size_t num_bytes);
void *m_malloc_maybe(size_t num_bytes);
void *m_malloc_without_collect(size_t num_bytes);
void *m_malloc_maybe_without_collect(size_t num_bytes);
void *m_malloc_with_finaliser(size_t num_bytes);
// Resizes, moving if needed; MemoryError on failure (unless num_bytes is 0,
// which frees and returns NULL).
void *m_realloc(void *ptr, size_t new_num_bytes);
// As m_realloc but NULL on failure, with the old block left unchanged.
void *m_realloc_maybe(void *ptr, size_t new_num_bytes, bool allow_move);
// Frees a block this code owns exclusively. NULL is ignored.
void m_free(void *ptr);
// Raises MemoryError for a failed request of num_bytes (or: heap locked).
[[noreturn]] void m_malloc_fail(size_t num_bytes);

// A new object record of num_bytes (zeroed, scanned) with its type stored;
// MemoryError on failure. The _with_finaliser form also marks the block so
// that the object's __del__ runs when it is reclaimed.
struct kel_obj_type_t;
void *kel_obj_malloc_helper(size_t num_bytes, const kel_obj_type_t *type);
void *kel_obj_malloc_with_finaliser_helper(size_t num_bytes, const kel_obj_type_t *type);

// Bytes for num elements of elem_size each, saturating so that an overflowing
// count makes the allocation fail instead of coming out short.
static inline size_t m_array_bytes(size_t elem_size, size_t num) {
    size_t n;
    return __builtin_mul_overflow(elem_size, num, &n) ? SIZE_MAX : n;
}

#define m_new(type, num) ((type *)(m_malloc(m_array_bytes(sizeof(type), (num)))))
#define m_new0(type, num) m_new(type, num)
#define m_new_maybe(type, num) ((type *)(m_malloc_maybe(m_array_bytes(sizeof(type), (num)))))
#define m_new_without_collect(type, num) \
    ((type *)(m_malloc_without_collect(m_array_bytes(sizeof(type), (num)))))
#define m_new_obj(type) (m_new(type, 1))
#define m_new_obj_maybe(type) (m_new_maybe(type, 1))
#define m_new_obj_with_finaliser(type) ((type *)(m_malloc_with_finaliser(sizeof(type))))
#define m_renew(type, ptr, old_num, new_num) \
    ((void)(old_num), (type *)(m_realloc((ptr), m_array_bytes(sizeof(type), (new_num)))))
#define m_renew_maybe(type, ptr, old_num, new_num, allow_move)                               \
    ((void)(old_num),                                                                        \
     (type *)(m_realloc_maybe((ptr), m_array_bytes(sizeof(type), (new_num)), (allow_move))))
#define m_del(type, ptr, num) ((void)(num), m_free(ptr))
#define m_del_obj(type, ptr) (m_del(type, ptr, 1))
