// The lazy iterators of the builtins namespace (enumerate, filter, map,
// reversed, zip) and the polymorphic iterator records native code fills in
// to return an iterator without defining a type of its own. All are their
// own iterators (KEL_TYPE_FLAG_ITER_NEXT).
#pragma once

#include "py/obj.h"

extern const kel_obj_type_t kel_type_enumerate;
extern const kel_obj_type_t kel_type_filter;
extern const kel_obj_type_t kel_type_map;
extern const kel_obj_type_t kel_type_reversed;
extern const kel_obj_type_t kel_type_zip;

// A polymorphic iterator: its iternext is called with the record itself;
// what follows the two words is the iterator's own.
struct kel_obj_polymorph_iter_t {
    kel_obj_base_t base;
    kel_iternext_fun_t iternext;
};

// The same with a finaliser run when the record is reclaimed (allocate it
// with kel_obj_malloc_with_finaliser_helper).
struct kel_obj_polymorph_iter_with_finaliser_t {
    kel_obj_base_t base;
    kel_iternext_fun_t iternext;
    kel_obj_t (*finaliser)(kel_obj_t self);
};
extern const kel_obj_type_t kel_type_polymorph_iter_with_finaliser;
