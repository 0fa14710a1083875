// property(fget, fset, fdel, doc): a getter, setter and deleter (None where
// absent) that attribute access on instances calls. getter/setter/deleter
// return a new property with one entry replaced, so the decorator form
// builds the property up one function at a time.
#include "py/argcheck.h"
#include "py/malloc.h"
#include "py/objtype.h"
#include "py/runtime.h"

static kel_obj_t property_new(const kel_obj_t *proxy) {
    kel_obj_property_t *o =
        (kel_obj_property_t *)kel_obj_malloc_helper(sizeof(kel_obj_property_t), &kel_type_property);
    o->proxy[0] = proxy[0];
    o->proxy[1] = proxy[1];
    o->proxy[2] = proxy[2];
    return KEL_OBJ_FROM_PTR(o);
}

static kel_obj_t property_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw,
                                   const kel_obj_t *args) {
    KEL_UNUSED(type);
    // The three functions are positional only (no names); doc is accepted
    // and dropped.
    static const kel_arg_t allowed_args[] = {
        {KEL_QSTR_, KEL_ARG_OBJ, {.u_rom_obj = KEL_ROM_NONE}},
        {KEL_QSTR_, KEL_ARG_OBJ, {.u_rom_obj = KEL_ROM_NONE}},
        {KEL_QSTR_, KEL_ARG_OBJ, {.u_rom_obj = KEL_ROM_NONE}},
        {KEL_QSTR_doc, KEL_ARG_OBJ, {.u_rom_obj = KEL_ROM_NONE}},
    };
    kel_arg_val_t vals[KEL_ARRAY_SIZE(allowed_args)];
    kel_arg_parse_all_kw_array(n_args, n_kw, args, KEL_ARRAY_SIZE(allowed_args), allowed_args,
                               vals);
    kel_obj_t proxy[3] = {vals[0].u_obj, vals[1].u_obj, vals[2].u_obj};
    return property_new(proxy);
}

const kel_obj_t *kel_obj_property_get(kel_obj_t self_in, size_t *n) {
    *n = 3;
    return ((const kel_obj_property_t *)KEL_OBJ_TO_PTR(self_in))->proxy;
}

// A copy of self with entry i replaced by fun.
static kel_obj_t property_with(kel_obj_t self_in, size_t i, kel_obj_t fun) {
    kel_obj_t proxy[3];
    const kel_obj_property_t *self = (const kel_obj_property_t *)KEL_OBJ_TO_PTR(self_in);
    proxy[0] = self->proxy[0];
    proxy[1] = self->proxy[1];
    proxy[2] = self->proxy[2];
    proxy[i] = fun;
    return property_new(proxy);
}

static kel_obj_t property_getter(kel_obj_t self_in, kel_obj_t getter) {
    return property_with(self_in, 0, getter);
}
static KEL_DEFINE_CONST_FUN_OBJ_2(property_getter_obj, property_getter);

static kel_obj_t property_setter(kel_obj_t self_in, kel_obj_t setter) {
    return property_with(self_in, 1, setter);
}
static KEL_DEFINE_CONST_FUN_OBJ_2(property_setter_obj, property_setter);

static kel_obj_t property_deleter(kel_obj_t self_in, kel_obj_t deleter) {
    return property_with(self_in, 2, deleter);
}
static KEL_DEFINE_CONST_FUN_OBJ_2(property_deleter_obj, property_deleter);

static const kel_map_elem_t property_locals_dict_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR_getter), KEL_ROM_PTR(&property_getter_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_setter), KEL_ROM_PTR(&property_setter_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_deleter), KEL_ROM_PTR(&property_deleter_obj)},
};
static KEL_DEFINE_CONST_DICT(property_locals_dict, property_locals_dict_table);

// clang-format off
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_property, KEL_QSTR_property, KEL_TYPE_FLAG_NONE,
                          make_new, property_make_new,
                          locals_dict, &property_locals_dict);
// clang-format on
