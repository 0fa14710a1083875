// Cells: the box through which a captured variable is shared between the
// scope that owns it and the closures that read or rebind it.
#include "py/objfun.h"

#include "py/malloc.h"

static void cell_print(const kel_print_t *print, kel_obj_t o, kel_print_kind_t kind) {
    const kel_obj_cell_t *self = KEL_OBJ_TO_PTR(o);
    kel_printf(print, "<cell %p ", (void *)o);
    if (self->obj == KEL_OBJ_NULL) {
        kel_printf(print, "(nil)");
    } else {
        kel_obj_print_helper(print, self->obj, kind);
    }
    kel_printf(print, ">");
}

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_cell, KEL_QSTR_cell, KEL_TYPE_FLAG_NONE, print, cell_print);

kel_obj_t kel_obj_new_cell(kel_obj_t obj) {
    kel_obj_cell_t *o = (kel_obj_cell_t *)kel_obj_malloc_helper(sizeof(kel_obj_cell_t), &kel_type_cell);
    o->obj = obj;
    return KEL_OBJ_FROM_PTR(o);
}
