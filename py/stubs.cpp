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

// ---- Raising (used by the heap, the Python stack and the stack check) ------

// Stand-in: until exception objects exist, a raise jumps with a static record
// whose first word is the exception type, so callers and tests can tell what
// was raised. Never allocates (MemoryError must not need memory).
struct kel_stub_exception_t {
    kel_obj_base_t base;
    kel_rom_error_text_t msg;
    const char *str;
};
static kel_stub_exception_t kel_stub_exceptions[4];
static unsigned int kel_stub_next;

KEL_NORETURN static void kel_stub_raise(const kel_obj_type_t *type, kel_rom_error_text_t msg,
                                        const char *str) {
    kel_stub_exception_t *e = &kel_stub_exceptions[kel_stub_next++ % 4];
    e->base.type = type;
    e->msg = msg;
    e->str = str;
    nlr_jump(e);
}

// Stand-in.
void kel_raise_msg(const kel_obj_type_t *exc_type, kel_rom_error_text_t msg) {
    kel_stub_raise(exc_type, msg, NULL);
}

// Stand-in (the arguments are not formatted).
void kel_raise_msg_varg(const kel_obj_type_t *exc_type, kel_rom_error_text_t fmt, ...) {
    kel_stub_raise(exc_type, fmt, NULL);
}

// Stand-in.
void kel_raise_msg_str(const kel_obj_type_t *exc_type, const char *msg) {
    kel_stub_raise(exc_type, NULL, msg);
}

// Stand-in.
void kel_raise_recursion_depth(void) {
    kel_stub_raise(&kel_type_RuntimeError, NULL, "maximum recursion depth exceeded");
}

// Stand-in exception types (no header type, no name, no slots).
const kel_obj_type_t kel_type_MemoryError = {{nullptr}, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {}};
const kel_obj_type_t kel_type_RuntimeError = {{nullptr}, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {}};

// ---- Finalisers --------------------------------------------------------------

// Stand-in: the real one looks up and calls the object's __del__ once method
// lookup exists.
void gc_call_del(void *obj) {
    (void)obj;
}

// ---- Internal checks ---------------------------------------------------------

// Stand-in: stops dead (tests see the signal).
void kel_assert_fail(const char *expr, const char *file, int line) {
    (void)expr;
    (void)file;
    (void)line;
    __builtin_trap();
}

// ---- Raising (used by the lexer) -----------------------------------------------

// Stand-in.
void kel_raise_NotImplementedError(kel_rom_error_text_t msg) {
    kel_stub_raise(&kel_type_NotImplementedError, msg, NULL);
}

// Stand-in (the error number is not kept).
void kel_raise_OSError(int errno_) {
    (void)errno_;
    kel_stub_raise(&kel_type_OSError, NULL, NULL);
}

// Stand-in exception types.
const kel_obj_type_t kel_type_NotImplementedError = {{nullptr}, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {}};
const kel_obj_type_t kel_type_OSError = {{nullptr}, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {}};

// ---- Source files ----------------------------------------------------------------

// Stand-in: the file reader comes with the filesystem; until then no source
// file can be opened (ENOENT).
void kel_reader_new_file(kel_reader_t *reader, const char *filename) {
    (void)reader;
    (void)filename;
    kel_raise_OSError(2);
}
