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

// Stand-in: finds nothing (no attribute lookup yet).
void kel_load_method_maybe(kel_obj_t base, qstr attr, kel_obj_t *dest) {
    (void)base;
    (void)attr;
    dest[0] = dest[1] = KEL_OBJ_NULL;
}

// Stand-in: calls nothing (no calls yet).
kel_obj_t kel_call_function_1_protected(kel_obj_t fun, kel_obj_t arg) {
    (void)fun;
    (void)arg;
    return KEL_OBJ_NULL;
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

// ---- Stand-ins the object layer needs ---------------------------------------------

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "py/malloc.h"
#include "py/objexcept.h"

// Stand-in: raise with a message formatted into one of a few static buffers
// (a raise never allocates here).
KEL_NORETURN static void kel_stub_raise_vfmt(const kel_obj_type_t *type, kel_rom_error_text_t fmt,
                                             va_list args) {
    static char bufs[4][160];
    static unsigned int next;
    char *buf = bufs[next++ % 4];
    struct sink_t {
        char *buf;
        size_t len;
    } sink = {buf, 0};
    kel_print_t print = {&sink, [](void *data, const char *s, size_t n) {
                             sink_t *k = (sink_t *)data;
                             for (size_t i = 0; i < n && k->len < 159; i++) {
                                 k->buf[k->len++] = s[i];
                             }
                         }};
    kel_vcprintf(&print, fmt, args);
    buf[sink.len] = '\0';
    kel_stub_raise(type, fmt, buf);
}

// Stand-in.
void kel_raise_TypeError(kel_rom_error_text_t msg) {
    kel_stub_raise(&kel_type_TypeError, msg, NULL);
}

// Stand-in.
void kel_raise_TypeError_varg(kel_rom_error_text_t fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    kel_stub_raise_vfmt(&kel_type_TypeError, fmt, ap);
}

// Stand-in.
void kel_raise_ValueError(kel_rom_error_text_t msg) {
    kel_stub_raise(&kel_type_ValueError, msg, NULL);
}

// Stand-in.
void kel_raise_ValueError_varg(kel_rom_error_text_t fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    kel_stub_raise_vfmt(&kel_type_ValueError, fmt, ap);
}

// Stand-in.
void kel_raise_IndexError_varg(kel_rom_error_text_t fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    kel_stub_raise_vfmt(&kel_type_IndexError, fmt, ap);
}

// Stand-in.
void kel_raise_OverflowError_varg(kel_rom_error_text_t fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    kel_stub_raise_vfmt(&kel_type_OverflowError, fmt, ap);
}

// Stand-in.
void kel_raise_ZeroDivisionError(void) {
    kel_stub_raise(&kel_type_ZeroDivisionError, KEL_ERROR_TEXT("divide by zero"), NULL);
}

// Stand-in.
void kel_raise_TypeError_int_conversion(kel_obj_t arg) {
    kel_raise_TypeError_varg(KEL_ERROR_TEXT("can't convert %q to int"), kel_obj_get_type_qstr(arg));
}

// Stand-in exception types (no header type, no slots; BaseException is the
// root the exception stand-ins below look for).
const kel_obj_type_t kel_type_BaseException = {{nullptr}, 0, KEL_QSTR_BaseException, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {}};
const kel_obj_type_t kel_type_TypeError = {{nullptr}, 0, KEL_QSTR_TypeError, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {}};
const kel_obj_type_t kel_type_ValueError = {{nullptr}, 0, KEL_QSTR_ValueError, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {}};
const kel_obj_type_t kel_type_IndexError = {{nullptr}, 0, KEL_QSTR_IndexError, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {}};
const kel_obj_type_t kel_type_OverflowError = {{nullptr}, 0, KEL_QSTR_OverflowError, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {}};
const kel_obj_type_t kel_type_ZeroDivisionError = {{nullptr}, 0, KEL_QSTR_ZeroDivisionError, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {}};
const kel_obj_type_t kel_type_UnicodeError = {{nullptr}, 0, KEL_QSTR_UnicodeError, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {}};

// Stand-in: the `type` type (no slots until classes exist).
const kel_obj_type_t kel_type_type = {{&kel_type_type}, 0, KEL_QSTR_type, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {}};

// Stand-in: a tuple's getiter (iteration comes with the sequence types).
kel_obj_t kel_obj_tuple_getiter(kel_obj_t o_in, kel_obj_iter_buf_t *iter_buf) {
    (void)iter_buf;
    return kel_obj_generic_subscript_getiter(o_in, iter_buf);
}

// Stand-ins: tuple and list records with just the slots the object layer
// reads (iter marks a tuple).
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_tuple, KEL_QSTR_tuple, KEL_TYPE_FLAG_NONE, iter, kel_obj_tuple_getiter);
KEL_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(kel_type_list, KEL_QSTR_list, KEL_TYPE_FLAG_NONE);
const kel_obj_tuple_t kel_const_empty_tuple_obj = {{&kel_type_tuple}, 0, {}};

// Stand-in.
kel_obj_t kel_obj_new_tuple(size_t n, const kel_obj_t *items) {
    if (n == 0) {
        return kel_const_empty_tuple;
    }
    kel_obj_tuple_t *t = (kel_obj_tuple_t *)kel_obj_malloc_helper(
        sizeof(kel_obj_tuple_t) + n * sizeof(kel_obj_t), &kel_type_tuple);
    t->len = n;
    if (items != nullptr) {
        memcpy(t->items, items, n * sizeof(kel_obj_t));
    }
    return KEL_OBJ_FROM_PTR(t);
}

// Stand-in: complex numbers come with the number types.
KEL_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(kel_type_complex, KEL_QSTR_complex, KEL_TYPE_FLAG_NONE);
// Stand-in complex record (the parser makes these for imaginary literals).
struct kel_stub_complex_t {
    kel_obj_base_t base;
    kel_float_t real;
    kel_float_t imag;
};
void kel_obj_complex_get(kel_obj_t self_in, kel_float_t *real, kel_float_t *imag) {
    const kel_stub_complex_t *c = (const kel_stub_complex_t *)self_in;
    *real = c->real;
    *imag = c->imag;
}
// Stand-in.
kel_obj_t kel_obj_new_complex(kel_float_t real, kel_float_t imag) {
    kel_stub_complex_t *c =
        (kel_stub_complex_t *)kel_obj_malloc_helper(sizeof(kel_stub_complex_t), &kel_type_complex);
    c->real = real;
    c->imag = imag;
    return KEL_OBJ_FROM_PTR(c);
}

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

// Stand-ins for the exception module: an exception is a record whose type
// descends (through single parents) from BaseException.
static bool kel_stub_is_exception_type(const kel_obj_type_t *type) {
    for (int depth = 0; type != nullptr && depth < 32; depth++) {
        if (type == &kel_type_BaseException) {
            return true;
        }
        type = KEL_OBJ_TYPE_HAS_SLOT(type, parent)
                   ? (const kel_obj_type_t *)KEL_OBJ_TYPE_GET_SLOT(type, parent)
                   : nullptr;
    }
    return false;
}

// Stand-in.
bool kel_obj_is_exception_instance(kel_obj_t self_in) {
    return kel_obj_is_obj(self_in) && self_in != KEL_OBJ_NULL &&
           kel_stub_is_exception_type(kel_obj_get_type(self_in));
}

// Stand-in.
kel_obj_exception_t *kel_obj_exception_get_native(kel_obj_t self_in) {
    return (kel_obj_exception_t *)self_in;
}

// Stand-in.
void kel_obj_exception_get_traceback(kel_obj_t self_in, size_t *n, size_t **values) {
    kel_obj_exception_t *self = kel_obj_exception_get_native(self_in);
    if (self->traceback == nullptr) {
        *n = 0;
        *values = nullptr;
    } else {
        *n = self->traceback->len;
        *values = (size_t *)self->traceback->data;
    }
}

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

#include "py/objint.h"
#include "py/parse.h"

// Stand-in: small ints through the int operations, anything else through the
// left operand's binary_op slot and then the reflected form on the right
// operand; TypeError when nothing answers.
kel_obj_t kel_binary_op(kel_binary_op_t op, kel_obj_t lhs, kel_obj_t rhs) {
    kel_obj_t r = KEL_OBJ_NULL;
    if (kel_obj_is_small_int(lhs) && kel_obj_is_small_int(rhs)) {
        r = kel_small_int_binary_op(op, kel_obj_small_int_value(lhs), kel_obj_small_int_value(rhs));
    } else {
        const kel_obj_type_t *t = kel_obj_get_type(lhs);
        if (KEL_OBJ_TYPE_HAS_SLOT(t, binary_op)) {
            r = KEL_OBJ_TYPE_GET_SLOT(t, binary_op)(op, lhs, rhs);
        }
        t = kel_obj_get_type(rhs);
        if (r == KEL_OBJ_NULL && op >= KEL_BINARY_OP_OR && op <= KEL_BINARY_OP_POWER &&
            KEL_OBJ_TYPE_HAS_SLOT(t, binary_op)) {
            r = KEL_OBJ_TYPE_GET_SLOT(t, binary_op)((kel_binary_op_t)(op + 15), rhs, lhs);
        }
    }
    if (r == KEL_OBJ_NULL) {
        kel_raise_TypeError(KEL_ERROR_TEXT("unsupported types for operator"));
    }
    return r;
}

// Stand-in: NOT by truth, small ints through the int operations, anything
// else through the type's unary_op slot; TypeError when nothing answers.
kel_obj_t kel_unary_op(kel_unary_op_t op, kel_obj_t arg) {
    if (op == KEL_UNARY_OP_NOT) {
        return KEL_OBJ_NEW_BOOL(!kel_obj_is_true(arg));
    }
    kel_obj_t r = KEL_OBJ_NULL;
    if (kel_obj_is_small_int(arg)) {
        r = kel_small_int_unary_op(op, kel_obj_small_int_value(arg));
    } else {
        const kel_obj_type_t *t = kel_obj_get_type(arg);
        if (KEL_OBJ_TYPE_HAS_SLOT(t, unary_op)) {
            r = KEL_OBJ_TYPE_GET_SLOT(t, unary_op)(op, arg);
        }
    }
    if (r == KEL_OBJ_NULL) {
        kel_raise_TypeError(KEL_ERROR_TEXT("unsupported type for operator"));
    }
    return r;
}

// Stand-in: no module of constants until the built-in modules exist.
const kel_map_t kel_constants_map = {1, 1, 1, 0, 0, nullptr};

// Stand-in exception types for syntax errors, below BaseException.
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_SyntaxError, KEL_QSTR_SyntaxError, KEL_TYPE_FLAG_NONE,
                          parent, &kel_type_BaseException);
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_IndentationError, KEL_QSTR_IndentationError,
                          KEL_TYPE_FLAG_NONE, parent, &kel_type_SyntaxError);
KEL_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(kel_type_traceback, KEL_QSTR_traceback, KEL_TYPE_FLAG_NONE);

// Stand-in: an exception record with no arguments (the message is not kept
// until exception objects exist); it carries a traceback.
kel_obj_t kel_obj_new_exception_msg(const kel_obj_type_t *exc_type, kel_rom_error_text_t msg) {
    (void)msg;
    kel_obj_exception_t *e =
        (kel_obj_exception_t *)kel_obj_malloc_helper(sizeof(kel_obj_exception_t), exc_type);
    e->args = (kel_obj_tuple_t *)&kel_const_empty_tuple_obj;
    return KEL_OBJ_FROM_PTR(e);
}

// Stand-in (the arguments are not formatted).
kel_obj_t kel_obj_new_exception_msg_varg(const kel_obj_type_t *exc_type, kel_rom_error_text_t fmt,
                                         ...) {
    return kel_obj_new_exception_msg(exc_type, fmt);
}

// Stand-in: appends (file, line, block) to the exception's traceback.
void kel_obj_exception_add_traceback(kel_obj_t self_in, qstr file, size_t line, qstr block) {
    kel_obj_exception_t *e = kel_obj_exception_get_native(self_in);
    kel_obj_traceback_t *tb = e->traceback;
    if (tb == nullptr) {
        tb = (kel_obj_traceback_t *)kel_obj_malloc_helper(sizeof(kel_obj_traceback_t),
                                                          &kel_type_traceback);
        e->traceback = tb;
    }
    if (tb->len + 3 > tb->alloc) {
        tb->data = (kel_obj_t *)m_realloc(tb->data, (tb->alloc + 3) * sizeof(kel_obj_t));
        tb->alloc += 3;
    }
    tb->data[tb->len++] = file;
    tb->data[tb->len++] = line;
    tb->data[tb->len++] = block;
}
