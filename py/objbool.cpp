// bool: False and True are the immediate words 0x1E and 0x3E. Arithmetic
// treats them as the integers 0 and 1 (True + True is 2).
#include "py/obj.h"
#include "py/objint.h"
#include "py/runtime.h"

// Turns values into the two bool constants and lets them act as integers. Construction and
// printing are handled here, while most unary operators and the binary operators first map True to
// 1 and False to 0, then hand over to the int code. No heap object is made for a bool, so
// comparing words with kel_const_true is enough to read its value.
static kel_obj_t bool_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw,
                               const kel_obj_t *args) {
    KEL_UNUSED(type);
    if (n_kw != 0 || n_args > 1) {
        kel_raise_TypeError(KEL_ERROR_TEXT("bool() takes at most 1 positional argument"));
    }
    return n_args == 0 ? kel_const_false : KEL_OBJ_NEW_BOOL(kel_obj_is_true(args[0]));
}

static void bool_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t kind) {
    bool value = self_in == kel_const_true;
    // JSON spells its literals in lower case, so this kind can't share the Python spelling.
    if (kind == PRINT_JSON) {
        kel_print_str(print, value ? "true" : "false");
    } else {
        kel_print_str(print, value ? "True" : "False");
    }
}

static kel_obj_t bool_unary_op(kel_unary_op_t op, kel_obj_t self_in) {
    // Answered before the int fallback: NULL marks the operation as unsupported.
    if (op == KEL_UNARY_OP_LEN) {
        return KEL_OBJ_NULL;
    }
    if (op == KEL_UNARY_OP_BOOL) {
        return self_in;
    }
    // For example, -True negates the small integer 1.
    return kel_small_int_unary_op(op, self_in == kel_const_true ? 1 : 0);
}

static kel_obj_t bool_binary_op(kel_binary_op_t op, kel_obj_t lhs_in, kel_obj_t rhs_in) {
    // Only the left operand is converted; a bool on the right arrives unchanged, so the int code
    // must accept one.
    kel_obj_t as_int = kel_obj_new_small_int(lhs_in == kel_const_true ? 1 : 0);
    return kel_obj_int_binary_op(op, as_int, rhs_in);
}

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_bool, KEL_QSTR_bool,
                          KEL_TYPE_FLAG_EQ_ANY_OTHER_TYPE | KEL_TYPE_FLAG_JSON_PRINTABLE,
                          make_new, bool_make_new,
                          print, bool_print,
                          unary_op, bool_unary_op,
                          binary_op, bool_binary_op,
                          // bool is a subclass of int, as in Python: isinstance(True, int).
                          parent, &kel_type_int);
