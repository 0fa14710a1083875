// Stand-ins for functions and objects that later parts of the interpreter
// provide (exceptions, method lookup, calls). Each is marked; whoever writes
// the real one deletes the stand-in here. Keep edits additive.
#include <cstdarg>

#include "py/gc.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/obj.h"
#include "py/reader.h"
#include "py/runtime.h"
#include "py/objtype.h"
#include "py/builtin.h"

// ---- Internal checks ---------------------------------------------------------

// Stand-in: stops dead (tests see the signal).
void kel_assert_fail(const char *expr, const char *file, int line) {
    (void)expr;
    (void)file;
    (void)line;
    __builtin_trap();
}

// ---- Source files ----------------------------------------------------------------

// The file reader is the filesystem's (extmod/vfs_reader.cpp); programs
// without it (the core's unit tests) bring their own, as they bring the
// console (tests/unit/py/support/console_double.cpp).

// ---- Stand-ins the object layer needs ---------------------------------------------

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "py/malloc.h"
#include "py/objexcept.h"



// Stand-in: no background work and never interrupted until the supervisor's
// services exist.
// Weak, so the supervisor's real queue wins when both are linked into the firmware.
__attribute__((weak)) void background_callback_run_all(void) {}

// ---- Stand-ins the parser needs ------------------------------------------------

#include "py/kelerrno.h"
#include "py/objint.h"
#include "py/parse.h"

// Stand-in until the table of built-in modules exists: errno is the one
// module whose attributes are compile-time constants.
static const kel_map_elem_t kel_stub_constants_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR_errno), KEL_ROM_PTR(&kel_module_errno)},
};
KEL_DEFINE_CONST_MAP(kel_constants_map, kel_stub_constants_table);

// ---- Stand-ins the runtime needs ---------------------------------------------------

// Stand-in: the filesystem's open; until it is linked in no file can be
// opened. Weak, so the filesystem's own replaces it.
static kel_obj_t kel_stub_open(size_t n_args, const kel_obj_t *args, kel_map_t *kw_args) {
    (void)n_args;
    (void)args;
    (void)kw_args;
    kel_raise_OSError(2);
}
extern const kel_obj_fun_builtin_var_t kel_builtin_open_obj __attribute__((weak));
KEL_DEFINE_CONST_FUN_OBJ_KW(kel_builtin_open_obj, 1, kel_stub_open);

