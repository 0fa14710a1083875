// set and frozenset: a type word over the map layer's hashed set table
// (py/map.h). Both types share every routine; a frozenset only lacks the
// mutating methods and answers HASH.
//
// Walks over a table (printing, iteration, subset tests) re-read the table at
// every step, since an element's __eq__ may change a set meanwhile.
#pragma once

#include "py/obj.h"

struct kel_obj_set_t {
    kel_obj_base_t base;
    kel_set_t set;
};

// A set holding the n items (also declared in py/obj.h).
kel_obj_t kel_obj_new_set(size_t n_args, kel_obj_t *items);
// Adds item (also declared in py/obj.h).
void kel_obj_set_store(kel_obj_t self_in, kel_obj_t item);
