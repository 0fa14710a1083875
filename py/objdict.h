// dict: the record is kel_obj_dict_t (py/obj.h), a type word over the one
// map structure. This is the core of it that namespaces, keyword arguments
// and sys.modules need: creation, store, lookup and delete. The rest of the
// type (methods, views, iteration) completes it.
#pragma once

#include "py/obj.h"

// A new dict with room for n_args entries before it grows (these two are
// also declared in py/obj.h).
kel_obj_t kel_obj_new_dict(size_t n_args);
kel_obj_t kel_obj_dict_store(kel_obj_t self_in, kel_obj_t key, kel_obj_t value);
void kel_obj_dict_init(kel_obj_dict_t *dict, size_t n_args);
size_t kel_obj_dict_len(kel_obj_t self_in);
// The value under key, or NULL.
kel_obj_t kel_obj_dict_get(kel_obj_t self_in, kel_obj_t key);
// KeyError when the key is absent.
kel_obj_t kel_obj_dict_delete(kel_obj_t self_in, kel_obj_t key);
static inline kel_map_t *kel_obj_dict_get_map(kel_obj_t dict) {
    return &((kel_obj_dict_t *)dict)->map;
}
