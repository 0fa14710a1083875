// The small modules of the core itself: kel (interpreter internals: const),
// __future__ and __main__, and the lookup of built-in modules by name.
#include "py/builtin.h"
#include "py/runtime.h"
#include "py/stream.h"

// ---- kel, __future__, __main__ ------------------------------------------------------------

static const kel_map_elem_t kel_module_kel_globals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___name__), KEL_ROM_QSTR(KEL_QSTR_kel)},
    // const(x) is folded by the compiler; at run time it is the identity.
    {KEL_ROM_QSTR(KEL_QSTR_const), KEL_ROM_PTR(&kel_identity_obj)},
};
static KEL_DEFINE_CONST_DICT(kel_module_kel_globals, kel_module_kel_globals_table);
KEL_DEFINE_MODULE(kel_module_kel, kel_module_kel_globals);

static const kel_map_elem_t future_globals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___name__), KEL_ROM_QSTR(KEL_QSTR___future__)},
    {KEL_ROM_QSTR(KEL_QSTR_annotations), KEL_ROM_TRUE},
};
static KEL_DEFINE_CONST_DICT(future_globals, future_globals_table);
KEL_DEFINE_MODULE(kel_module___future__, future_globals);

// __main__'s globals are the main dict of the running interpreter, set at
// every lookup (the dict is reachable from the interpreter state).
kel_obj_module_t kel_module___main__ = {{&kel_type_module}, nullptr};

// ---- Lookup -------------------------------------------------------------------------------------

kel_obj_t kel_module_get_builtin(qstr module_name, bool extensible) {
    const kel_map_t *map = extensible ? &kel_builtin_extensible_module_map : &kel_builtin_module_map;
    kel_map_elem_t *elem =
        kel_map_lookup(const_cast<kel_map_t *>(map), KEL_OBJ_NEW_QSTR(module_name), KEL_MAP_LOOKUP);
    if (elem == nullptr) {
        if (module_name == KEL_QSTR_usys) {
            return KEL_OBJ_FROM_PTR(&kel_module_sys);
        }
        return KEL_OBJ_NULL;
    }
    if (elem->value == KEL_OBJ_FROM_PTR(&kel_module___main__)) {
        kel_module___main__.globals = KEL_STATE_VM(dict_main);
    }
    kel_obj_module_t *module = KEL_OBJ_TO_PTR(elem->value);
    kel_map_elem_t *init =
        kel_map_lookup(&module->globals->map, KEL_OBJ_NEW_QSTR(KEL_QSTR___init__), KEL_MAP_LOOKUP);
    if (init != nullptr) {
        kel_call_function_0(init->value);
    }
    return elem->value;
}
