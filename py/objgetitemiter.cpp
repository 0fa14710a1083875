// The polymorphic iterator types (see objiter.h). The index iterator that
// makes any object with __getitem__ iterable is the runtime's
// (py/runtime_iter.cpp).
#include "py/objiter.h"
#include "py/objfun.h"
#include "py/malloc.h"
#include "py/runtime.h"

// Lets one type serve many kinds of iterator: each step calls a function pointer stored in the
// instance, and a second type reaches a per-instance finaliser the same way, through __del__.
static kel_obj_t polymorph_it_iternext(kel_obj_t self_in) {
    kel_obj_polymorph_iter_t *self = KEL_OBJ_TO_PTR(self_in);
    return self->iternext(self_in);
}

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_polymorph_iter, KEL_QSTR_iterator, KEL_TYPE_FLAG_ITER_NEXT,
                          iter, polymorph_it_iternext);

// Reads the larger struct, so it is listed only in the locals dict of the type with a finaliser.
static kel_obj_t polymorph_it_del(kel_obj_t self_in) {
    kel_obj_polymorph_iter_with_finaliser_t *self = KEL_OBJ_TO_PTR(self_in);
    return self->finaliser(self_in);
}
static KEL_DEFINE_CONST_FUN_OBJ_1(polymorph_it_del_obj, polymorph_it_del);

static const kel_map_elem_t polymorph_it_locals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___del__), KEL_ROM_PTR(&polymorph_it_del_obj)},
};
static KEL_DEFINE_CONST_DICT(polymorph_it_locals_dict, polymorph_it_locals_table);

// polymorph_it_iternext reads these instances as kel_obj_polymorph_iter_t, so iternext must sit at
// the same offset in both structs.
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_polymorph_iter_with_finaliser, KEL_QSTR_iterator,
                          KEL_TYPE_FLAG_ITER_NEXT, iter, polymorph_it_iternext, locals_dict,
                          &polymorph_it_locals_dict);
