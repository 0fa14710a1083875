// list: the record is kel_obj_list_t (py/obj.h), a header plus a separate
// item array of `alloc` slots, `len` of them in use.
//
// Invariants: alloc >= 4 once created, and every slot from len to alloc - 1
// holds KEL_OBJ_NULL, so spare slots never keep dead objects alive. The array
// doubles on append, grows to an exact size on bulk operations and halves on
// pop when less than half of it is in use.
//
// Whatever runs user code (__eq__ in index/count/remove and comparisons,
// __lt__ and the key function in sort, __repr__ while printing) may change
// the list meanwhile, so no loop here keeps a raw items pointer across such a
// call: it re-reads the record at every step. sort works on a detached array
// and raises ValueError if the list was changed while it ran.
#pragma once

#include "py/map.h"
#include "py/obj.h"

// n items copied, or n Nones when items is NULL, for the caller to fill
// (also declared in py/obj.h).
kel_obj_t kel_obj_new_list(size_t n, kel_obj_t *items);
// Sets up a list record of n items (all None).
void kel_obj_list_init(kel_obj_list_t *o, size_t n);
void kel_obj_list_append(kel_obj_t self_in, kel_obj_t arg);
void kel_obj_list_get(kel_obj_t self_in, size_t *len, kel_obj_t **items);
// The caller guarantees len <= alloc; slots dropped from the end are cleared.
void kel_obj_list_set_len(kel_obj_t self_in, size_t len);
// Drops the last n items (n at most the length).
void kel_obj_list_shrink_by(kel_obj_t self_in, size_t n);
// self[index] = value for an integer index (IndexError when out of range).
void kel_obj_list_store(kel_obj_t self_in, kel_obj_t index, kel_obj_t value);
// Removes the first item equal to value (ValueError when there is none).
kel_obj_t kel_obj_list_remove(kel_obj_t self_in, kel_obj_t value);
// list.sort(*, key=None, reverse=False) with args[0] the list.
kel_obj_t kel_obj_list_sort(size_t n_args, const kel_obj_t *args, kel_map_t *kwargs);
kel_obj_t kel_obj_list_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw,
                                const kel_obj_t *args);

// In-place quicksort of the inclusive range head..tail (not stable). key is
// NULL or a function applied before every comparison; less_result True sorts
// ascending, False descending.
void kel_quicksort(kel_obj_t *head, kel_obj_t *tail, kel_obj_t key, kel_obj_t less_result);
