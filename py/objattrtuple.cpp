// Attribute tuples: constant tuples whose items also have names (see
// objtuple.h). They print as "(name=value, ...)", answer their field names as
// attributes and otherwise behave as tuples.
#include "py/objtuple.h"
#include "py/runtime.h"

// The name array stored after the items.
static const qstr *attrtuple_fields(kel_obj_tuple_t *self) {
    return *(const qstr *const *)&self->items[self->len];
}

void kel_obj_attrtuple_print_helper(const kel_print_t *print, const qstr *fields,
                                    kel_obj_tuple_t *tuple) {
    kel_print_str(print, "(");
    for (size_t i = 0; i < tuple->len; i++) {
        if (i > 0) {
            kel_print_str(print, ", ");
        }
        kel_printf(print, "%q=", fields[i]);
        kel_obj_print_helper(print, tuple->items[i], PRINT_REPR);
    }
    kel_print_str(print, ")");
}

static void attrtuple_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t kind) {
    (void)kind;
    kel_obj_tuple_t *self = KEL_OBJ_TO_PTR(self_in);
    kel_obj_attrtuple_print_helper(print, attrtuple_fields(self), self);
}

static void attrtuple_attr(kel_obj_t self_in, qstr attr, kel_obj_t *dest) {
    if (dest[0] != KEL_OBJ_NULL) {
        return; // constant: stores and deletes fail
    }
    kel_obj_tuple_t *self = KEL_OBJ_TO_PTR(self_in);
    const qstr *fields = attrtuple_fields(self);
    for (size_t i = 0; i < self->len; i++) {
        if (fields[i] == attr) {
            dest[0] = self->items[i];
            return;
        }
    }
    kel_obj_tuple_load_method(self_in, attr, dest);
}

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_attrtuple, KEL_QSTR_tuple, KEL_TYPE_FLAG_EQ_ANY_OTHER_TYPE,
                          print, attrtuple_print,
                          unary_op, kel_obj_tuple_unary_op,
                          binary_op, kel_obj_tuple_binary_op,
                          attr, attrtuple_attr,
                          subscr, kel_obj_tuple_subscr,
                          iter, kel_obj_tuple_getiter);
