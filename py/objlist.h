// list: the record is kel_obj_list_t (py/obj.h). This is the core of it the
// runtime needs (creation, append, items in place, iteration, length,
// indexing and printing); the methods and slicing complete it.
#pragma once

#include "py/obj.h"

// n items copied, or n Nones when items is NULL (also declared in py/obj.h).
kel_obj_t kel_obj_new_list(size_t n, kel_obj_t *items);
void kel_obj_list_append(kel_obj_t self_in, kel_obj_t arg);
void kel_obj_list_get(kel_obj_t self_in, size_t *len, kel_obj_t **items);
// Drops the last n items (n at most the length).
void kel_obj_list_shrink_by(kel_obj_t self_in, size_t n);
