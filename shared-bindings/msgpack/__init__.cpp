// The msgpack module: pack(obj, stream, *, default=None),
// unpack(stream, *, ext_hook=None, use_list=True) and ExtType.
//
// A default or ext_hook must be a plain function, a native function or a
// bound method (its type is named function or bound_method): other
// callables, classes among them, are refused with ValueError.
#include "shared-bindings/msgpack/__init__.h"

#include "py/argcheck.h"
#include "py/objfun.h"
#include "py/objmodule.h"
#include "py/runtime.h"
#include "shared-bindings/msgpack/ExtType.h"

// The handler, or NULL for None.
static kel_obj_t handler_arg(kel_obj_t handler, qstr arg_name) {
    // An omitted argument arrives here as None too, because that is the default in both argument
    // tables. The functions below therefore pass on KEL_OBJ_NULL as their single form of no
    // handler.
    if (handler == kel_const_none) {
        return KEL_OBJ_NULL;
    }
    // Values that are not object pointers skip the type lookup and fall through to the ValueError.
    if (kel_obj_is_obj(handler)) {
        qstr type_name = kel_obj_get_type_qstr(handler);
        if (type_name == KEL_QSTR_function || type_name == KEL_QSTR_bound_method) {
            return handler;
        }
    }
    // The argument's name fills the message, so a bad default reads "default must be a function".
    kel_raise_ValueError_varg(KEL_ERROR_TEXT("%q must be a function"), arg_name);
}

static kel_obj_t msgpack_pack(size_t n_args, const kel_obj_t *pos_args, kel_map_t *kw_args) {
    enum { ARG_obj, ARG_stream, ARG_default };
    static const kel_arg_t allowed_args[] = {
        {KEL_QSTR_obj, KEL_ARG_OBJ | KEL_ARG_REQUIRED, {.u_obj = KEL_OBJ_NULL}},
        {KEL_QSTR_stream, KEL_ARG_OBJ | KEL_ARG_REQUIRED, {.u_obj = KEL_OBJ_NULL}},
        {KEL_QSTR_default, KEL_ARG_OBJ | KEL_ARG_KW_ONLY, {.u_rom_obj = KEL_ROM_NONE}},
    };
    kel_arg_val_t args[KEL_ARRAY_SIZE(allowed_args)];
    kel_arg_parse_all(n_args, pos_args, kw_args, KEL_ARRAY_SIZE(allowed_args), allowed_args, args);
    // The handler is checked before packing begins, so a bad one raises with nothing written to
    // the stream.
    kel_obj_t handler = handler_arg(args[ARG_default].u_obj, KEL_QSTR_default);
    common_hal_msgpack_pack(args[ARG_obj].u_obj, args[ARG_stream].u_obj, handler);
    return kel_const_none;
}
static KEL_DEFINE_CONST_FUN_OBJ_KW(msgpack_pack_obj, 2, msgpack_pack);

static kel_obj_t msgpack_unpack(size_t n_args, const kel_obj_t *pos_args, kel_map_t *kw_args) {
    // These indexes must follow the order of the table below, which also sets the defaults: no
    // hook, and lists for arrays.
    enum { ARG_stream, ARG_ext_hook, ARG_use_list };
    static const kel_arg_t allowed_args[] = {
        {KEL_QSTR_stream, KEL_ARG_OBJ | KEL_ARG_REQUIRED, {.u_obj = KEL_OBJ_NULL}},
        {KEL_QSTR_ext_hook, KEL_ARG_OBJ | KEL_ARG_KW_ONLY, {.u_rom_obj = KEL_ROM_NONE}},
        {KEL_QSTR_use_list, KEL_ARG_BOOL | KEL_ARG_KW_ONLY, {.u_bool = true}},
    };
    kel_arg_val_t args[KEL_ARRAY_SIZE(allowed_args)];
    kel_arg_parse_all(n_args, pos_args, kw_args, KEL_ARRAY_SIZE(allowed_args), allowed_args, args);
    // As in pack, a bad hook raises before anything is read from the stream.
    kel_obj_t hook = handler_arg(args[ARG_ext_hook].u_obj, KEL_QSTR_ext_hook);
    return common_hal_msgpack_unpack(args[ARG_stream].u_obj, hook, args[ARG_use_list].u_bool);
}
static KEL_DEFINE_CONST_FUN_OBJ_KW(msgpack_unpack_obj, 1, msgpack_unpack);

// ExtType is entered as the type object itself, so calling msgpack.ExtType runs its constructor.
static const kel_map_elem_t msgpack_globals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___name__), KEL_ROM_QSTR(KEL_QSTR_msgpack)},
    {KEL_ROM_QSTR(KEL_QSTR_ExtType), KEL_ROM_PTR(&mod_msgpack_exttype_type)},
    {KEL_ROM_QSTR(KEL_QSTR_pack), KEL_ROM_PTR(&msgpack_pack_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_unpack), KEL_ROM_PTR(&msgpack_unpack_obj)},
};
static KEL_DEFINE_CONST_DICT(msgpack_globals, msgpack_globals_table);

// A const object at namespace scope has internal linkage in C++. This extern declaration gives the
// definition below external linkage, so other translation units can refer to it.
extern const kel_obj_module_t kel_module_msgpack;
// The cast only satisfies the field's non-const pointer type. The dict is still a const object, so
// nothing may write through it.
const kel_obj_module_t kel_module_msgpack = {{&kel_type_module},
                                             const_cast<kel_obj_dict_t *>(&msgpack_globals)};
