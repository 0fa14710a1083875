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

// ---- Internal checks ---------------------------------------------------------

// Stand-in: stops dead (tests see the signal).
void kel_assert_fail(const char *expr, const char *file, int line) {
    (void)expr;
    (void)file;
    (void)line;
    __builtin_trap();
}

// ---- Source files ----------------------------------------------------------------

// Stand-in: the file reader comes with the filesystem; until then no source
// file can be opened (ENOENT).
void kel_reader_new_file(kel_reader_t *reader, const char *filename) {
    (void)reader;
    (void)filename;
    kel_raise_OSError(2);
}

// ---- Stand-ins the object layer needs ---------------------------------------------

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "py/malloc.h"
#include "py/objexcept.h"



// Stand-in: the polymorphic iterator calls the next function stored in the
// iterator record's second word.
static kel_obj_t polymorph_it_iternext(kel_obj_t self_in) {
    struct it_t {
        kel_obj_base_t base;
        kel_iternext_fun_t iternext;
    };
    it_t *it = KEL_OBJ_TO_PTR(self_in);
    return it->iternext(self_in);
}
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_polymorph_iter, KEL_QSTR_iterator, KEL_TYPE_FLAG_ITER_NEXT,
                          iter, polymorph_it_iternext);

// Stand-in: no background work and never interrupted until the supervisor's
// services exist.
void background_callback_run_all(void) {}
bool kel_hal_is_interrupted(void) {
    return false;
}

// Stand-ins: the console and sys.stdout write to the host's standard output.
static void kel_stub_stdout_strn(void *data, const char *str, size_t len) {
    (void)data;
    fwrite(str, 1, len, stdout);
}
const kel_print_t kel_plat_print = {nullptr, kel_stub_stdout_strn};
const kel_print_t kel_sys_stdout_print = {nullptr, kel_stub_stdout_strn};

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

// Stand-in: the builtins namespace holds only its name until the built-in
// functions and types are listed in it.
static const kel_map_elem_t kel_stub_builtins_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___name__), KEL_ROM_QSTR(KEL_QSTR_builtins)},
    // The class machinery's names, so class statements run.
    {KEL_ROM_QSTR(KEL_QSTR___build_class__), KEL_ROM_PTR(&kel_builtin___build_class___obj)},
    {KEL_ROM_QSTR(KEL_QSTR_type), KEL_ROM_PTR(&kel_type_type)},
    {KEL_ROM_QSTR(KEL_QSTR_object), KEL_ROM_PTR(&kel_type_object)},
    {KEL_ROM_QSTR(KEL_QSTR_super), KEL_ROM_PTR(&kel_type_super)},
    {KEL_ROM_QSTR(KEL_QSTR_property), KEL_ROM_PTR(&kel_type_property)},
    {KEL_ROM_QSTR(KEL_QSTR_classmethod), KEL_ROM_PTR(&kel_type_classmethod)},
    {KEL_ROM_QSTR(KEL_QSTR_staticmethod), KEL_ROM_PTR(&kel_type_staticmethod)},
    {KEL_ROM_QSTR(KEL_QSTR_isinstance), KEL_ROM_PTR(&kel_builtin_isinstance_obj)},
    {KEL_ROM_QSTR(KEL_QSTR_issubclass), KEL_ROM_PTR(&kel_builtin_issubclass_obj)},
};
KEL_DEFINE_CONST_DICT(kel_module_builtins_globals, kel_stub_builtins_table);

// Stand-in: no importer yet.
kel_obj_t kel_builtin___import___default(size_t n_args, const kel_obj_t *args) {
    (void)n_args;
    kel_raise_msg_varg(&kel_type_ImportError, KEL_ERROR_TEXT("no module named '%q'"),
                       kel_obj_qstr_value(args[0]));
}

// Stand-in: streams come with the stream layer; until then they yield nothing.
kel_obj_t kel_stream_unbuffered_iter(kel_obj_t self) {
    (void)self;
    return KEL_OBJ_STOP_ITERATION;
}

// Stand-ins: no interrupt controller and nothing sleeping on a semaphore.
// Weak, so that the port's real ones win wherever the port is linked in.
__attribute__((weak)) void common_hal_mcu_disable_interrupts(void) {}
__attribute__((weak)) void common_hal_mcu_enable_interrupts(void) {}
__attribute__((weak)) void kel_hal_interrupt_sem_give(void) {}


// ---- Module objects (the compiler's module context starts with one) ----------

#include "py/objmodule.h"

// Stand-in type for modules (no slots yet).
const kel_obj_type_t kel_type_module = {{nullptr}, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {}};
