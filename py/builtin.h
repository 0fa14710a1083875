// The built-in namespace, the built-in modules and the importer.
//
// Built-in modules are read-only records over fixed tables, found by exact
// name in one of two maps: the non-extensible modules always win over a file
// of the same name; the extensible ones (array, collections, errno, io,
// json) are used only when no file of that name is on the search path.
// Modules loaded from files live in sys.modules; built-in ones never do.
#pragma once

#include "py/obj.h"
#include "py/objfun.h"
#include "py/objmodule.h"

// ---- What the importer asks of the filesystem (supplied by it) ---------------------------

typedef enum {
    KEL_IMPORT_STAT_NO_EXIST = 0,
    KEL_IMPORT_STAT_DIR = 1,
    KEL_IMPORT_STAT_FILE = 2,
} kel_import_stat_t;

// What the path names: a kel_import_stat_t (never raises).
int kel_vfs_import_stat(const char *path);

// ---- Built-in modules ----------------------------------------------------------------------

// The two maps are the firmware's configuration (shared/runtime/builtin_modules.cpp).
extern const kel_map_t kel_builtin_module_map;
extern const kel_map_t kel_builtin_extensible_module_map;
// The built-in module of that name from the chosen map, or NULL ("usys" is
// sys). A module whose dict holds __init__ has it called on every lookup.
kel_obj_t kel_module_get_builtin(qstr module_name, bool extensible);

// The builtins module itself and the others defined by the core.
extern const kel_obj_module_t kel_module_builtins;
extern const kel_obj_module_t kel_module_sys;
extern const kel_obj_module_t kel_module_kel;
extern const kel_obj_module_t kel_module_io;
extern const kel_obj_module_t kel_module_traceback;
extern const kel_obj_module_t kel_module_warnings;
extern const kel_obj_module_t kel_module_gc;
extern const kel_obj_module_t kel_module___future__;
// Its globals are the running interpreter's main dict, set at every lookup.
extern kel_obj_module_t kel_module___main__;

// ---- Module objects ----------------------------------------------------------------------

// The registered module of that name, or a new one holding __name__,
// registered in sys.modules.
kel_obj_t kel_obj_new_module(qstr module_name);
// Serves a module's mutable attributes from a zero-terminated array of qstr
// keys and a parallel array of value slots (load reads, store writes).
void kel_module_generic_attr(qstr attr, kel_obj_t *dest, const uint16_t *keys, kel_obj_t *values);

// ---- Built-in functions other parts call -----------------------------------------------

kel_obj_t kel_builtin_compile(size_t n_args, const kel_obj_t *args);
kel_obj_t kel_builtin_eval(size_t n_args, const kel_obj_t *args);
kel_obj_t kel_builtin_exec(size_t n_args, const kel_obj_t *args);
// sys's attributes outside its fixed table (the module attribute protocol).
void kel_module_sys_attr(qstr attr, kel_obj_t *dest);
// Raises SystemExit (with arg as its argument when given).
KEL_NORETURN void kel_sys_exit(kel_obj_t arg);

extern const kel_obj_fun_builtin_var_t kel_builtin___import___obj;
extern const kel_obj_fun_builtin_var_t kel_builtin___build_class___obj; // py/objtype.cpp (keywords: metaclass=)
extern const kel_obj_fun_builtin_fixed_t kel_builtin___repl_print___obj;
extern const kel_obj_fun_builtin_var_t kel_builtin_print_obj;
extern const struct kel_obj_fun_builtin_var_t kel_builtin_open_obj; // the filesystem's open
extern const kel_obj_fun_builtin_var_t kel_builtin_input_obj;
extern const kel_obj_fun_builtin_var_t kel_builtin_help_obj;
extern const kel_obj_fun_builtin_var_t kel_builtin_dir_obj;
extern const kel_obj_fun_builtin_var_t kel_builtin_compile_obj;
extern const kel_obj_fun_builtin_var_t kel_builtin_eval_obj;
extern const kel_obj_fun_builtin_var_t kel_builtin_exec_obj;
extern const kel_obj_fun_builtin_var_t kel_builtin_max_obj;
extern const kel_obj_fun_builtin_var_t kel_builtin_min_obj;
extern const kel_obj_fun_builtin_var_t kel_builtin_pow_obj;
extern const kel_obj_fun_builtin_var_t kel_builtin_round_obj;
extern const kel_obj_fun_builtin_var_t kel_builtin_sum_obj;
extern const kel_obj_fun_builtin_fixed_t kel_builtin_bin_obj;
extern const kel_obj_fun_builtin_fixed_t kel_builtin_hex_obj;
extern const kel_obj_fun_builtin_fixed_t kel_builtin_oct_obj;
extern const kel_obj_fun_builtin_fixed_t kel_builtin_chr_obj;
extern const kel_obj_fun_builtin_fixed_t kel_builtin_ord_obj;
