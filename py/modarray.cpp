// The module `array`: its one member is the array type (py/objarray.cpp).
#include "py/objarray.h"

static const kel_map_elem_t array_module_globals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___name__), KEL_ROM_QSTR(KEL_QSTR_array)},
    {KEL_ROM_QSTR(KEL_QSTR_array), KEL_ROM_PTR(&kel_type_array)},
};
static KEL_DEFINE_CONST_DICT(array_module_globals, array_module_globals_table);

const kel_obj_module_t kel_module_array = {
    {&kel_type_module},
    const_cast<kel_obj_dict_t *>(&array_module_globals),
};
