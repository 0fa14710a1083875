// array, bytearray and memoryview: one record for three typed buffers.
//
//   base      array, bytearray or memoryview type
//   typecode  8 bits: the element code (py/binary.h) plus a flag in bit 7
//   free      24 bits: arrays: spare elements allocated after len;
//             views: offset of the view's first element, in elements
//   len       number of elements
//   items     arrays: the element storage; views: the storage viewed when
//             they view raw memory (owner NULL)
//   owner     views: the object whose buffer is viewed, NULL for raw memory
//
// Bit 7 of typecode (KEL_OBJ_ARRAY_FLAG) says, for a memoryview, that it is
// writable; for an array or bytearray, that its storage is borrowed (made by
// kel_obj_new_bytearray_by_ref over memory someone else owns): such storage
// is never reallocated or freed, and growing beyond it moves the elements
// into storage of the array's own.
//
// A view never trusts a stored pointer into an object that can grow: each
// access asks the owner for its buffer again, so a bytearray reallocated
// under a view is still seen correctly, and a view whose window no longer
// fits its (shrunk) owner raises ValueError instead of reading freed memory.
//
// The files: objarray.cpp (records, construction, append and extend, the
// two types), objarray_ops.cpp (operators, subscription, iteration,
// printing), objarray_view.cpp (memoryview), modarray.cpp (the module).
#pragma once

#include "py/binary.h"
#include "py/obj.h"
#include "py/objmodule.h"

#define KEL_OBJ_ARRAY_FLAG (0x80)
#define KEL_OBJ_ARRAY_TYPECODE_MASK (0x7F)
// Largest view offset the 24-bit free field can hold.
#define KEL_OBJ_ARRAY_FREE_MAX (0xFFFFFF)

struct kel_obj_array_t {
    kel_obj_base_t base;
    size_t typecode : 8;
    size_t free : 24;
    size_t len;
    void *items;
    kel_obj_t owner;
};

extern const kel_obj_type_t kel_type_array;
// The module `array` (one member: the array type).
extern const kel_obj_module_t kel_module_array;
// The module `struct` (py/modstruct.cpp).
extern const kel_obj_module_t kel_module_struct;

// ---- Constructors used by other parts of the system ------------------------------

// A new array of n zeroed elements of typecode (free 0).
kel_obj_t kel_obj_new_array(int typecode, size_t n);
// A bytearray holding a copy of the n bytes at items.
kel_obj_t kel_obj_new_bytearray(size_t n, const void *items);
// A bytearray of n zero bytes.
kel_obj_t kel_obj_new_bytearray_of_zeros(size_t n);
// A bytearray over n bytes at items, not copied: writes show in that memory
// for as long as the bytearray keeps its size. The memory stays the
// caller's: it is never reallocated or freed through the bytearray.
kel_obj_t kel_obj_new_bytearray_by_ref(size_t n, void *items);
// The same for a record the caller provides (for instance in its own stack
// frame); the record must not outlive the memory.
void kel_obj_bytearray_init_by_ref(kel_obj_array_t *self, size_t n, void *items);
// A view of nitems elements of typecode over raw memory at items; bit 7 of
// typecode (KEL_OBJ_ARRAY_FLAG) makes it writable. The caller keeps the
// memory alive and in place for as long as the view is used.
kel_obj_t kel_obj_new_memoryview(int typecode, size_t nitems, void *items);

// ---- Shared between the array files ------------------------------------------------

// The element code without the flag bit.
static inline int kel_obj_array_typecode(const kel_obj_array_t *o) {
    return (int)(o->typecode & KEL_OBJ_ARRAY_TYPECODE_MASK);
}
static inline size_t kel_obj_array_itemsize(const kel_obj_array_t *o) {
    return kel_binary_get_size(KEL_BINARY_NATIVE, kel_obj_array_typecode(o), nullptr);
}
static inline bool kel_obj_array_is_view(const kel_obj_array_t *o) {
    return o->base.type == &kel_type_memoryview;
}
// The record of an array, bytearray or memoryview, or of the native part of
// an instance of a class deriving from one; NULL for anything else.
kel_obj_array_t *kel_obj_array_get(kel_obj_t o);
// The first element's bytes, for views re-derived from the owner now
// (ValueError when the owner has shrunk below the view's window).
byte *kel_obj_array_data(kel_obj_array_t *o);
// A new array (or, for type bytearray, a bytearray) of len elements of
// typecode copied from data (zeroed when data is NULL).
kel_obj_t kel_obj_array_new_of_type(const kel_obj_type_t *type, int typecode, size_t len,
                                    const void *data);
// Storage for at least want elements in total (len + free >= want), moving
// borrowed storage into storage of the array's own. New spare bytes are zeroed.
void kel_obj_array_reserve(kel_obj_array_t *o, size_t want);
// Sets the element count to len (at most len + free), zeroing elements
// dropped at the end; spare storage beyond what free can count is released.
void kel_obj_array_set_len(kel_obj_array_t *o, size_t len);
// Appends one converted item.
void kel_obj_array_append_item(kel_obj_array_t *o, kel_obj_t item);
// extend(iterable_or_buffer) on an array or bytearray.
void kel_obj_array_extend_from(kel_obj_array_t *o, kel_obj_t arg);

// Type slots shared by the three types (objarray_ops.cpp).
void kel_obj_array_print(const kel_print_t *print, kel_obj_t o_in, kel_print_kind_t kind);
kel_obj_t kel_obj_array_unary_op(kel_unary_op_t op, kel_obj_t o_in);
kel_obj_t kel_obj_array_binary_op(kel_binary_op_t op, kel_obj_t lhs_in, kel_obj_t rhs_in);
kel_obj_t kel_obj_array_subscr(kel_obj_t self_in, kel_obj_t index_in, kel_obj_t value);
kel_obj_t kel_obj_array_getiter(kel_obj_t o_in, kel_obj_iter_buf_t *iter_buf);
int kel_obj_array_get_buffer(kel_obj_t o_in, kel_buffer_info_t *bufinfo, unsigned flags);
