// Module objects: a type word and the module's globals dict. Modules loaded
// from source or compiled files are created at run time; built-in modules
// are read-only records over fixed tables. Compiled code reaches its module
// through its module context (py/emitglue.h), whose first part is this record.
#pragma once

#include "py/obj.h"

struct kel_obj_module_t {
    kel_obj_base_t base;
    kel_obj_dict_t *globals;
};

extern const kel_obj_type_t kel_type_module;

// A read-only module over a fixed globals dict, visible to the table of
// built-in modules (a const object would otherwise be local to its file):
//   KEL_DEFINE_MODULE(kel_module_math, kel_module_math_globals);
#define KEL_DEFINE_MODULE(sym, globals_dict)                                                      \
    extern const kel_obj_module_t sym;                                                            \
    const kel_obj_module_t sym = {{&kel_type_module}, const_cast<kel_obj_dict_t *>(&(globals_dict))}
// The same, local to its file.
#define KEL_DEFINE_STATIC_MODULE(sym, globals_dict)                                               \
    static const kel_obj_module_t sym = {{&kel_type_module},                                      \
                                         const_cast<kel_obj_dict_t *>(&(globals_dict))}
