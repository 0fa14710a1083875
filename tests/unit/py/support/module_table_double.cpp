// The built-in module maps for the core's unit tests: the modules the core
// itself defines (the firmware's full table is in shared/runtime).
#include "py/builtin.h"
#include "py/kelerrno.h"
#include "py/objarray.h"

// These two modules are declared here because the first table takes the address of one and the
// second table takes the address of the other.
extern const kel_obj_module_t kel_module_math;
extern const kel_obj_module_t kel_module_collections;

// Makes one constant map entry, with the name as the key and the module's address as the value.
// The macro applies & itself, so sym must be the module object and not a pointer to it.
#define MODULE(name, sym) {KEL_ROM_QSTR(name), KEL_ROM_PTR(&(sym))}

// No name here is repeated in the extensible table below, so a module added for a test belongs in
// one table or the other.
static const kel_map_elem_t test_module_table[] = {
    MODULE(KEL_QSTR_builtins, kel_module_builtins),
    MODULE(KEL_QSTR_sys, kel_module_sys),
    MODULE(KEL_QSTR_kel, kel_module_kel),
    MODULE(KEL_QSTR___main__, kel_module___main__),
    MODULE(KEL_QSTR___future__, kel_module___future__),
    MODULE(KEL_QSTR_gc, kel_module_gc),
    MODULE(KEL_QSTR_math, kel_module_math),
    MODULE(KEL_QSTR_struct, kel_module_struct),
    MODULE(KEL_QSTR_traceback, kel_module_traceback),
    MODULE(KEL_QSTR_warnings, kel_module_warnings),
};
KEL_DEFINE_CONST_MAP(kel_builtin_module_map, test_module_table);

// Kept as a map of its own because the core refers to the two maps by separate names.
static const kel_map_elem_t test_extensible_module_table[] = {
    MODULE(KEL_QSTR_array, kel_module_array),
    MODULE(KEL_QSTR_collections, kel_module_collections),
    MODULE(KEL_QSTR_errno, kel_module_errno),
    MODULE(KEL_QSTR_io, kel_module_io),
};
KEL_DEFINE_CONST_MAP(kel_builtin_extensible_module_map, test_extensible_module_table);
