// msgpack.ExtType (see ExtType.h). Two ExtTypes are equal when their codes
// and data are, and hash accordingly, as records of two fields do.
#include "shared-bindings/msgpack/ExtType.h"

#include "py/argcheck.h"
#include "py/malloc.h"
#include "py/objfun.h"
#include "py/objtype.h"
#include "py/runtime.h"

// Codes Python code may give.
#define EXTTYPE_CODE_MIN (0)
#define EXTTYPE_CODE_MAX (127)

// Pairs an integer code with any Python object and gives Python the constructor, printing,
// hashing, equality and attribute access for that pair. Instances come from the function below,
// which stores both fields unchecked, so native callers can make codes that Python may not. The
// Python constructor and the code setter each check the range themselves before they store. Both
// fields stay writable, so printing, hash and equality follow their current values, not those
// given at construction.
kel_obj_t mod_msgpack_exttype_new(int32_t code, kel_obj_t data) {
    mod_msgpack_extype_obj_t *self = (mod_msgpack_extype_obj_t *)kel_obj_malloc_helper(
        sizeof(mod_msgpack_extype_obj_t), &mod_msgpack_exttype_type);
    self->code = code;
    self->data = data;
    return KEL_OBJ_FROM_PTR(self);
}

// ExtType(code, data)
static kel_obj_t exttype_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw,
                                  const kel_obj_t *all_args) {
    (void)type;
    // The enumerators index the parsed values, so they must stay in the order of the table below.
    enum { ARG_code, ARG_data };
    static const kel_arg_t allowed_args[] = {
        {KEL_QSTR_code, KEL_ARG_INT | KEL_ARG_REQUIRED, {.u_int = 0}},
        {KEL_QSTR_data, KEL_ARG_OBJ | KEL_ARG_REQUIRED, {.u_obj = KEL_OBJ_NULL}},
    };
    kel_arg_val_t args[KEL_ARRAY_SIZE(allowed_args)];
    kel_arg_parse_all_kw_array(n_args, n_kw, all_args, KEL_ARRAY_SIZE(allowed_args), allowed_args, args);
    // An out-of-range code raises here, before any object is allocated. The cast below then loses
    // nothing, as 0..127 fits an int32_t.
    kel_int_t code = kel_arg_validate_int_range(args[ARG_code].u_int, EXTTYPE_CODE_MIN, EXTTYPE_CODE_MAX,
                                                KEL_QSTR_code);
    return mod_msgpack_exttype_new((int32_t)code, args[ARG_data].u_obj);
}

static void exttype_print(const kel_print_t *print, kel_obj_t self_in, kel_print_kind_t kind) {
    (void)kind;
    mod_msgpack_extype_obj_t *self = KEL_OBJ_TO_PTR(self_in);
    kel_printf(print, "ExtType(code=%d, data=", (int)self->code);
    // The data is printed as its repr, so code 5 with the bytes ab reads ExtType(code=5,
    // data=b'ab').
    kel_obj_print_helper(print, self->data, PRINT_REPR);
    kel_print_str(print, ")");
}

static kel_obj_t exttype_unary_op(kel_unary_op_t op, kel_obj_t self_in) {
    if (op != KEL_UNARY_OP_HASH) {
        return KEL_OBJ_NULL;
    }
    mod_msgpack_extype_obj_t *self = KEL_OBJ_TO_PTR(self_in);
    // Unsigned arithmetic lets the product wrap and takes negative codes too. With a data hash of
    // 10 and code 5 this is 315, and the shift gives 157. Code 4 gives 314 and also ends at 157, a
    // collision that equality resolves.
    kel_uint_t h = kel_obj_hash(self->data) * 31u + (kel_uint_t)self->code;
    return KEL_OBJ_NEW_SMALL_INT((kel_int_t)(h >> 1));
}

static kel_obj_t exttype_binary_op(kel_binary_op_t op, kel_obj_t lhs_in, kel_obj_t rhs_in) {
    if (op != KEL_BINARY_OP_EQUAL) {
        return KEL_OBJ_NULL;
    }
    // The type test must come before rhs is cast, since any object can stand on the right. A
    // foreign type compares as unequal, not as an error.
    if (!kel_obj_is_type(rhs_in, &mod_msgpack_exttype_type)) {
        return kel_const_false;
    }
    mod_msgpack_extype_obj_t *lhs = KEL_OBJ_TO_PTR(lhs_in);
    mod_msgpack_extype_obj_t *rhs = KEL_OBJ_TO_PTR(rhs_in);
    // Codes are compared first, so the data's own equality runs only when they match.
    return KEL_OBJ_NEW_BOOL(lhs->code == rhs->code && kel_obj_equal(lhs->data, rhs->data));
}

// code: an int 0..127 (TypeError for other types; a value out of range is
// refused as an attribute that cannot take it).
static kel_obj_t exttype_get_code(kel_obj_t self_in) {
    mod_msgpack_extype_obj_t *self = KEL_OBJ_TO_PTR(self_in);
    return KEL_OBJ_NEW_SMALL_INT(self->code);
}
static KEL_DEFINE_CONST_FUN_OBJ_1(exttype_get_code_obj, exttype_get_code);

static kel_obj_t exttype_set_code(kel_obj_t self_in, kel_obj_t code_in) {
    mod_msgpack_extype_obj_t *self = KEL_OBJ_TO_PTR(self_in);
    kel_int_t code = kel_obj_get_int(code_in);
    // The store comes after both checks, so a refused value such as 128 leaves the old code in
    // place.
    if (code < EXTTYPE_CODE_MIN || code > EXTTYPE_CODE_MAX) {
        kel_raise_AttributeError(KEL_ERROR_TEXT("code must be 0-127"));
    }
    self->code = (int32_t)code;
    return kel_const_none;
}
static KEL_DEFINE_CONST_FUN_OBJ_2(exttype_set_code_obj, exttype_set_code);

// The slots hold getter, setter and deleter in that order; None means code cannot be deleted.
static const kel_obj_property_t exttype_code_obj = {
    {&kel_type_property},
    {KEL_ROM_PTR(&exttype_get_code_obj), KEL_ROM_PTR(&exttype_set_code_obj), KEL_ROM_NONE}};

static kel_obj_t exttype_get_data(kel_obj_t self_in) {
    mod_msgpack_extype_obj_t *self = KEL_OBJ_TO_PTR(self_in);
    return self->data;
}
static KEL_DEFINE_CONST_FUN_OBJ_1(exttype_get_data_obj, exttype_get_data);

// Any object is accepted and the reference itself is kept, so later changes to a mutable object
// show through this ExtType.
static kel_obj_t exttype_set_data(kel_obj_t self_in, kel_obj_t data) {
    mod_msgpack_extype_obj_t *self = KEL_OBJ_TO_PTR(self_in);
    self->data = data;
    return kel_const_none;
}
static KEL_DEFINE_CONST_FUN_OBJ_2(exttype_set_data_obj, exttype_set_data);

static const kel_obj_property_t exttype_data_obj = {
    {&kel_type_property},
    {KEL_ROM_PTR(&exttype_get_data_obj), KEL_ROM_PTR(&exttype_set_data_obj), KEL_ROM_NONE}};

static const kel_map_elem_t exttype_locals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR_code), KEL_ROM_PTR(&exttype_code_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_data), KEL_ROM_PTR(&exttype_data_obj)},
};
static KEL_DEFINE_CONST_DICT(exttype_locals, exttype_locals_table);

KEL_DEFINE_CONST_OBJ_TYPE(mod_msgpack_exttype_type, KEL_QSTR_ExtType, KEL_TYPE_FLAG_SPECIAL_ACCESSORS,
                          make_new, exttype_make_new,
                          print, exttype_print,
                          unary_op, exttype_unary_op,
                          binary_op, exttype_binary_op,
                          locals_dict, &exttype_locals);
