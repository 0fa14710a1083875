// Exception objects: the built-in types and their hierarchy, construction
// that degrades instead of raising, tracebacks, the chaining attributes and
// printing (design in objexcept.h).
#include "py/objexcept.h"

#include <cstring>

#include "py/bc.h"
#include "py/emitglue.h"
#include "py/gc.h"
#include "py/kelerrno.h"
#include "py/malloc.h"
#include "py/objfun.h"
#include "py/runtime.h"

// ---- The types ----------------------------------------------------------------

KEL_DEFINE_CONST_OBJ_TYPE_NO_SLOTS(kel_type_traceback, KEL_QSTR_traceback, KEL_TYPE_FLAG_NONE);
const kel_obj_traceback_t kel_const_empty_traceback_obj = {{&kel_type_traceback}, 0, 0, nullptr};

KEL_DEFINE_CONST_OBJ_TYPE(kel_type_BaseException, KEL_QSTR_BaseException, KEL_TYPE_FLAG_NONE,
                          make_new, kel_obj_exception_make_new,
                          print, kel_obj_exception_print,
                          attr, kel_obj_exception_attr);

// Every other type shares the three slots and names its direct base.
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_Exception, KEL_QSTR_Exception, KEL_TYPE_FLAG_NONE,
                          make_new, kel_obj_exception_make_new, print, kel_obj_exception_print,
                          attr, kel_obj_exception_attr, parent, &kel_type_BaseException);
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_GeneratorExit, KEL_QSTR_GeneratorExit, KEL_TYPE_FLAG_NONE,
                          make_new, kel_obj_exception_make_new, print, kel_obj_exception_print,
                          attr, kel_obj_exception_attr, parent, &kel_type_BaseException);
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_KeyboardInterrupt, KEL_QSTR_KeyboardInterrupt, KEL_TYPE_FLAG_NONE,
                          make_new, kel_obj_exception_make_new, print, kel_obj_exception_print,
                          attr, kel_obj_exception_attr, parent, &kel_type_BaseException);
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_ReloadException, KEL_QSTR_ReloadException, KEL_TYPE_FLAG_NONE,
                          make_new, kel_obj_exception_make_new, print, kel_obj_exception_print,
                          attr, kel_obj_exception_attr, parent, &kel_type_BaseException);
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_SystemExit, KEL_QSTR_SystemExit, KEL_TYPE_FLAG_NONE,
                          make_new, kel_obj_exception_make_new, print, kel_obj_exception_print,
                          attr, kel_obj_exception_attr, parent, &kel_type_BaseException);
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_ArithmeticError, KEL_QSTR_ArithmeticError, KEL_TYPE_FLAG_NONE,
                          make_new, kel_obj_exception_make_new, print, kel_obj_exception_print,
                          attr, kel_obj_exception_attr, parent, &kel_type_Exception);
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_AssertionError, KEL_QSTR_AssertionError, KEL_TYPE_FLAG_NONE,
                          make_new, kel_obj_exception_make_new, print, kel_obj_exception_print,
                          attr, kel_obj_exception_attr, parent, &kel_type_Exception);
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_AttributeError, KEL_QSTR_AttributeError, KEL_TYPE_FLAG_NONE,
                          make_new, kel_obj_exception_make_new, print, kel_obj_exception_print,
                          attr, kel_obj_exception_attr, parent, &kel_type_Exception);
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_EOFError, KEL_QSTR_EOFError, KEL_TYPE_FLAG_NONE,
                          make_new, kel_obj_exception_make_new, print, kel_obj_exception_print,
                          attr, kel_obj_exception_attr, parent, &kel_type_Exception);
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_ImportError, KEL_QSTR_ImportError, KEL_TYPE_FLAG_NONE,
                          make_new, kel_obj_exception_make_new, print, kel_obj_exception_print,
                          attr, kel_obj_exception_attr, parent, &kel_type_Exception);
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_LookupError, KEL_QSTR_LookupError, KEL_TYPE_FLAG_NONE,
                          make_new, kel_obj_exception_make_new, print, kel_obj_exception_print,
                          attr, kel_obj_exception_attr, parent, &kel_type_Exception);
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_MemoryError, KEL_QSTR_MemoryError, KEL_TYPE_FLAG_NONE,
                          make_new, kel_obj_exception_make_new, print, kel_obj_exception_print,
                          attr, kel_obj_exception_attr, parent, &kel_type_Exception);
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_NameError, KEL_QSTR_NameError, KEL_TYPE_FLAG_NONE,
                          make_new, kel_obj_exception_make_new, print, kel_obj_exception_print,
                          attr, kel_obj_exception_attr, parent, &kel_type_Exception);
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_OSError, KEL_QSTR_OSError, KEL_TYPE_FLAG_NONE,
                          make_new, kel_obj_exception_make_new, print, kel_obj_exception_print,
                          attr, kel_obj_exception_attr, parent, &kel_type_Exception);
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_RuntimeError, KEL_QSTR_RuntimeError, KEL_TYPE_FLAG_NONE,
                          make_new, kel_obj_exception_make_new, print, kel_obj_exception_print,
                          attr, kel_obj_exception_attr, parent, &kel_type_Exception);
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_StopAsyncIteration, KEL_QSTR_StopAsyncIteration, KEL_TYPE_FLAG_NONE,
                          make_new, kel_obj_exception_make_new, print, kel_obj_exception_print,
                          attr, kel_obj_exception_attr, parent, &kel_type_Exception);
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_StopIteration, KEL_QSTR_StopIteration, KEL_TYPE_FLAG_NONE,
                          make_new, kel_obj_exception_make_new, print, kel_obj_exception_print,
                          attr, kel_obj_exception_attr, parent, &kel_type_Exception);
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_SyntaxError, KEL_QSTR_SyntaxError, KEL_TYPE_FLAG_NONE,
                          make_new, kel_obj_exception_make_new, print, kel_obj_exception_print,
                          attr, kel_obj_exception_attr, parent, &kel_type_Exception);
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_TypeError, KEL_QSTR_TypeError, KEL_TYPE_FLAG_NONE,
                          make_new, kel_obj_exception_make_new, print, kel_obj_exception_print,
                          attr, kel_obj_exception_attr, parent, &kel_type_Exception);
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_ValueError, KEL_QSTR_ValueError, KEL_TYPE_FLAG_NONE,
                          make_new, kel_obj_exception_make_new, print, kel_obj_exception_print,
                          attr, kel_obj_exception_attr, parent, &kel_type_Exception);
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_Warning, KEL_QSTR_Warning, KEL_TYPE_FLAG_NONE,
                          make_new, kel_obj_exception_make_new, print, kel_obj_exception_print,
                          attr, kel_obj_exception_attr, parent, &kel_type_Exception);
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_OverflowError, KEL_QSTR_OverflowError, KEL_TYPE_FLAG_NONE,
                          make_new, kel_obj_exception_make_new, print, kel_obj_exception_print,
                          attr, kel_obj_exception_attr, parent, &kel_type_ArithmeticError);
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_ZeroDivisionError, KEL_QSTR_ZeroDivisionError, KEL_TYPE_FLAG_NONE,
                          make_new, kel_obj_exception_make_new, print, kel_obj_exception_print,
                          attr, kel_obj_exception_attr, parent, &kel_type_ArithmeticError);
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_IndexError, KEL_QSTR_IndexError, KEL_TYPE_FLAG_NONE,
                          make_new, kel_obj_exception_make_new, print, kel_obj_exception_print,
                          attr, kel_obj_exception_attr, parent, &kel_type_LookupError);
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_KeyError, KEL_QSTR_KeyError, KEL_TYPE_FLAG_NONE,
                          make_new, kel_obj_exception_make_new, print, kel_obj_exception_print,
                          attr, kel_obj_exception_attr, parent, &kel_type_LookupError);
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_IndentationError, KEL_QSTR_IndentationError, KEL_TYPE_FLAG_NONE,
                          make_new, kel_obj_exception_make_new, print, kel_obj_exception_print,
                          attr, kel_obj_exception_attr, parent, &kel_type_SyntaxError);
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_NotImplementedError, KEL_QSTR_NotImplementedError, KEL_TYPE_FLAG_NONE,
                          make_new, kel_obj_exception_make_new, print, kel_obj_exception_print,
                          attr, kel_obj_exception_attr, parent, &kel_type_RuntimeError);
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_TimeoutError, KEL_QSTR_TimeoutError, KEL_TYPE_FLAG_NONE,
                          make_new, kel_obj_exception_make_new, print, kel_obj_exception_print,
                          attr, kel_obj_exception_attr, parent, &kel_type_OSError);
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_ConnectionError, KEL_QSTR_ConnectionError, KEL_TYPE_FLAG_NONE,
                          make_new, kel_obj_exception_make_new, print, kel_obj_exception_print,
                          attr, kel_obj_exception_attr, parent, &kel_type_OSError);
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_BrokenPipeError, KEL_QSTR_BrokenPipeError, KEL_TYPE_FLAG_NONE,
                          make_new, kel_obj_exception_make_new, print, kel_obj_exception_print,
                          attr, kel_obj_exception_attr, parent, &kel_type_ConnectionError);
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_UnicodeError, KEL_QSTR_UnicodeError, KEL_TYPE_FLAG_NONE,
                          make_new, kel_obj_exception_make_new, print, kel_obj_exception_print,
                          attr, kel_obj_exception_attr, parent, &kel_type_ValueError);
KEL_DEFINE_CONST_OBJ_TYPE(kel_type_FutureWarning, KEL_QSTR_FutureWarning, KEL_TYPE_FLAG_NONE,
                          make_new, kel_obj_exception_make_new, print, kel_obj_exception_print,
                          attr, kel_obj_exception_attr, parent, &kel_type_Warning);

// ---- Type tests -----------------------------------------------------------------

// True when type is base or reaches it through its parents (a parent is a
// type, or a tuple of types for multiple inheritance; depth first).
static bool type_derives_from(const kel_obj_type_t *type, const kel_obj_type_t *base) {
    for (;;) {
        if (type == base) {
            return true;
        }
        if (!KEL_OBJ_TYPE_HAS_SLOT(type, parent)) {
            return false;
        }
        const kel_obj_base_t *parent = (const kel_obj_base_t *)KEL_OBJ_TYPE_GET_SLOT(type, parent);
        if (parent->type != &kel_type_tuple) {
            type = (const kel_obj_type_t *)parent;
            continue;
        }
        const kel_obj_tuple_t *bases = (const kel_obj_tuple_t *)parent;
        if (bases->len == 0) {
            return false;
        }
        for (size_t i = 0; i + 1 < bases->len; i++) {
            if (type_derives_from((const kel_obj_type_t *)bases->items[i], base)) {
                return true;
            }
        }
        type = (const kel_obj_type_t *)bases->items[bases->len - 1];
    }
}

static bool type_is_exception(const kel_obj_type_t *type) {
    return (KEL_OBJ_TYPE_HAS_SLOT(type, make_new) &&
            KEL_OBJ_TYPE_GET_SLOT(type, make_new) == kel_obj_exception_make_new) ||
           type_derives_from(type, &kel_type_BaseException);
}

bool kel_obj_is_exception_type(kel_obj_t self_in) {
    return kel_obj_is_type(self_in, &kel_type_type) &&
           type_is_exception((const kel_obj_type_t *)self_in);
}

bool kel_obj_is_exception_instance(kel_obj_t self_in) {
    return kel_obj_is_obj(self_in) && self_in != KEL_OBJ_NULL && self_in != KEL_OBJ_SENTINEL &&
           type_is_exception(kel_obj_get_type(self_in));
}

bool kel_obj_is_native_exception_instance(kel_obj_t self_in) {
    const kel_obj_type_t *type = kel_obj_get_type(self_in);
    return KEL_OBJ_TYPE_HAS_SLOT(type, make_new) &&
           KEL_OBJ_TYPE_GET_SLOT(type, make_new) == kel_obj_exception_make_new;
}

// The head of a class-statement instance: its native base object is the
// first word after the member map.
struct instance_head_t {
    kel_obj_base_t base;
    kel_map_t members;
    kel_obj_t subobj[1];
};

kel_obj_exception_t *kel_obj_exception_get_native(kel_obj_t self_in) {
    const kel_obj_type_t *type = kel_obj_get_type(self_in);
    if (type->flags & KEL_TYPE_FLAG_CLASS_INSTANCES) {
        instance_head_t *inst = KEL_OBJ_TO_PTR(self_in);
        return KEL_OBJ_TO_PTR(inst->subobj[0]);
    }
    return KEL_OBJ_TO_PTR(self_in);
}

bool kel_obj_exception_match(kel_obj_t exc, const kel_obj_type_t *exc_type) {
    // The interpreter asks this for every frame an exception leaves (is it
    // StopIteration?): single-parent chains, the usual case, are walked
    // here; a tuple of bases takes the general search.
    const kel_obj_type_t *type = kel_obj_get_type(exc);
    if (type == &kel_type_type) {
        type = (const kel_obj_type_t *)exc;
    }
    for (;;) {
        if (type == exc_type) {
            return true;
        }
        if (!KEL_OBJ_TYPE_HAS_SLOT(type, parent)) {
            return false;
        }
        const kel_obj_base_t *parent = (const kel_obj_base_t *)KEL_OBJ_TYPE_GET_SLOT(type, parent);
        if (parent->type == &kel_type_tuple) {
            return type_derives_from(type, exc_type);
        }
        type = (const kel_obj_type_t *)parent;
    }
}

// ---- Construction -----------------------------------------------------------------

// Heap memory that may be refused; never raises and never touches a heap
// that does not exist yet.
static void *alloc_maybe(size_t n, bool scanned) {
    if (!gc_alloc_possible()) {
        return nullptr;
    }
    return scanned ? m_malloc_maybe(n) : m_malloc_maybe_without_collect(n);
}

void kel_obj_exception_initialize0(kel_obj_exception_t *record, const kel_obj_type_t *type) {
    record->base.type = type;
    record->args = (kel_obj_tuple_t *)&kel_const_empty_tuple_obj;
    record->msg = nullptr;
    kel_obj_exception_clear_traceback(KEL_OBJ_FROM_PTR(record));
}

// A record with its type set and no arguments; the emergency exception when
// the heap cannot supply one (its earlier chain is cleared: it is reused).
static kel_obj_exception_t *exception_alloc(const kel_obj_type_t *type) {
    kel_obj_exception_t *o = (kel_obj_exception_t *)alloc_maybe(sizeof(kel_obj_exception_t), true);
    if (o == nullptr) {
        o = &KEL_STATE_VM(kel_emergency_exception_obj);
    }
    kel_obj_exception_initialize0(o, type);
    return o;
}

// A new tuple of the n items, or NULL when the heap cannot hold it.
static kel_obj_tuple_t *tuple_new_maybe(size_t n, const kel_obj_t *items) {
    kel_obj_tuple_t *t = (kel_obj_tuple_t *)alloc_maybe(sizeof(kel_obj_tuple_t) + n * sizeof(kel_obj_t), true);
    if (t != nullptr) {
        t->base.type = &kel_type_tuple;
        t->len = n;
        memcpy(t->items, items, n * sizeof(kel_obj_t));
    }
    return t;
}

kel_obj_t kel_obj_exception_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw,
                                     const kel_obj_t *args) {
    if (n_kw != 0) {
        kel_raise_TypeError(KEL_ERROR_TEXT("function doesn't take keyword arguments"));
    }
    kel_obj_exception_t *o = exception_alloc(type);
    if (n_args != 0) {
        kel_obj_tuple_t *t = tuple_new_maybe(n_args, args);
        if (t != nullptr) {
            o->args = t; // else: no room for the arguments, keep none
        }
    }
    return KEL_OBJ_FROM_PTR(o);
}

kel_obj_t kel_obj_new_exception(const kel_obj_type_t *exc_type) {
    return kel_obj_exception_make_new(exc_type, 0, 0, nullptr);
}

kel_obj_t kel_obj_new_exception_args(const kel_obj_type_t *exc_type, size_t n_args,
                                     const kel_obj_t *args) {
    return kel_obj_exception_make_new(exc_type, n_args, 0, args);
}

// The message string: a str object over a text buffer of alloc bytes, both
// taken without raising. With the object but no buffer (*buf NULL) it is the
// empty string; without the object (or with the heap locked) NULL.
static kel_obj_str_t *message_alloc(size_t alloc, char **buf) {
    *buf = nullptr;
    if (gc_is_locked()) {
        return nullptr;
    }
    kel_obj_str_t *s = (kel_obj_str_t *)alloc_maybe(sizeof(kel_obj_str_t), true);
    if (s == nullptr) {
        return nullptr;
    }
    s->base.type = &kel_type_str;
    s->data = (const byte *)"";
    s->hash = qstr_compute_hash(s->data, 0);
    *buf = (char *)alloc_maybe(alloc, false);
    return s;
}

static void message_set(kel_obj_str_t *s, char *buf, size_t len) {
    buf[len] = '\0';
    s->data = (const byte *)buf;
    s->len = len;
    s->hash = qstr_compute_hash(s->data, len);
}

// The exception with the message as its one argument, or with none.
static kel_obj_t exception_with_message(const kel_obj_type_t *exc_type, kel_obj_str_t *s) {
    if (s == nullptr) {
        return kel_obj_new_exception(exc_type);
    }
    kel_obj_t arg = KEL_OBJ_FROM_PTR(s);
    return kel_obj_exception_make_new(exc_type, 1, 0, &arg);
}

kel_obj_t kel_obj_new_exception_msg(const kel_obj_type_t *exc_type, kel_rom_error_text_t msg) {
    if (msg == nullptr) {
        return kel_obj_new_exception(exc_type);
    }
    if (kel_msg_is_static(msg)) {
        // Kept compressed until the arguments are read. The emergency record
        // (no heap, or a locked one) stays without a message, as it would
        // have no room for the decoded text.
        kel_obj_exception_t *o = exception_alloc(exc_type);
        if (o != &KEL_STATE_VM(kel_emergency_exception_obj)) {
            o->msg = msg;
        }
        return KEL_OBJ_FROM_PTR(o);
    }
    // A message that may not outlive the call is decoded now. The text is
    // taken as it is (no conversions), at its exact length.
    char *buf;
    kel_obj_str_t *s = message_alloc(decompress_length(msg), &buf);
    if (buf != nullptr) {
        decompress(msg, buf);
        message_set(s, buf, strlen(buf));
    }
    return exception_with_message(exc_type, s);
}

// The deferred message made into the str argument, exactly as an eager
// construction would have made it; false (the record unchanged) when the
// heap cannot hold it.
static bool message_decode_into_args(kel_obj_exception_t *self) {
    char *buf;
    kel_obj_str_t *s = message_alloc(decompress_length(self->msg), &buf);
    if (buf == nullptr) {
        return false;
    }
    decompress(self->msg, buf);
    message_set(s, buf, strlen(buf));
    kel_obj_t arg = KEL_OBJ_FROM_PTR(s);
    kel_obj_tuple_t *t = tuple_new_maybe(1, &arg);
    if (t == nullptr) {
        return false;
    }
    self->args = t;
    self->msg = nullptr;
    return true;
}

// The arguments for a read from Python: MemoryError when a deferred message
// cannot be decoded for lack of heap.
static kel_obj_tuple_t *args_or_raise(kel_obj_exception_t *self) {
    if (self->msg != nullptr && !message_decode_into_args(self)) {
        m_malloc_fail(decompress_length(self->msg));
    }
    return self->args;
}

kel_obj_t kel_obj_new_exception_msg_str(const kel_obj_type_t *exc_type, const char *msg) {
    size_t len = strlen(msg);
    char *buf;
    kel_obj_str_t *s = message_alloc(len + 1, &buf);
    if (buf != nullptr) {
        memcpy(buf, msg, len);
        message_set(s, buf, len);
    }
    return exception_with_message(exc_type, s);
}

// A print sink into a heap buffer that grows by what a write needs (plus
// slack) and, once growing fails, truncates instead.
struct message_writer_t {
    char *buf;
    size_t alloc; // bytes, room for the NUL included
    size_t len;
    bool stuck;
};

static void message_write(void *data, const char *str, size_t n) {
    message_writer_t *w = (message_writer_t *)data;
    if (w->len + n + 1 > w->alloc && !w->stuck) {
        size_t new_alloc = w->alloc + n + 16;
        char *grown = (char *)m_realloc_maybe(w->buf, new_alloc, true);
        if (grown != nullptr) {
            w->buf = grown;
            w->alloc = new_alloc;
        } else {
            w->stuck = true;
        }
    }
    size_t room = w->alloc - 1 - w->len;
    if (n > room) {
        n = room;
    }
    memcpy(w->buf + w->len, str, n);
    w->len += n;
}

kel_obj_t kel_obj_new_exception_msg_vlist(const kel_obj_type_t *exc_type,
                                          kel_rom_error_text_t fmt, va_list args) {
    message_writer_t w = {nullptr, decompress_length(fmt), 0, false};
    kel_obj_str_t *s = message_alloc(w.alloc, &w.buf);
    if (w.buf != nullptr) {
        kel_print_t print = {&w, message_write};
        kel_vcprintf(&print, fmt, args);
        message_set(s, w.buf, w.len);
    }
    return exception_with_message(exc_type, s);
}

kel_obj_t kel_obj_new_exception_msg_varg(const kel_obj_type_t *exc_type,
                                         kel_rom_error_text_t fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    kel_obj_t exc = kel_obj_new_exception_msg_vlist(exc_type, fmt, ap);
    va_end(ap);
    return exc;
}

// ---- Contents -----------------------------------------------------------------------

kel_obj_tuple_t *kel_obj_exception_get_args(kel_obj_t self_in) {
    kel_obj_exception_t *self = kel_obj_exception_get_native(self_in);
    if (self->msg != nullptr && !message_decode_into_args(self)) {
        return nullptr;
    }
    return self->args;
}

kel_obj_t kel_obj_exception_get_value(kel_obj_t self_in) {
    // Callers are on error paths that must not raise: a message that cannot
    // be decoded for lack of heap reads as no value.
    kel_obj_tuple_t *args = kel_obj_exception_get_args(self_in);
    if (args == nullptr || args->len == 0) {
        return kel_const_none;
    }
    return args->items[0];
}

void kel_obj_exception_clear_traceback(kel_obj_t self_in) {
    kel_obj_exception_t *self = kel_obj_exception_get_native(self_in);
    self->traceback = (kel_obj_traceback_t *)&kel_const_empty_traceback_obj;
    self->cause = nullptr;
    self->context = nullptr;
    self->suppress_context = false;
    self->marked = false;
}

// The block qstr word of a frame still held as (function, ip): never a qstr.
#define TB_FRAME_DEFERRED (~(kel_obj_t)0)

// Turns the deferred frames into (file, line, block) in place.
static void traceback_decode(kel_obj_traceback_t *tb) {
    for (size_t i = 0; i + 3 <= tb->len; i += 3) {
        if (tb->data[i + 2] != TB_FRAME_DEFERRED) {
            continue;
        }
        const kel_obj_fun_bc_t *fun = (const kel_obj_fun_bc_t *)KEL_OBJ_TO_PTR(tb->data[i]);
        const byte *ip = (const byte *)KEL_OBJ_TO_PTR(tb->data[i + 1]);
        kel_bytecode_prelude_t prelude;
        kel_bytecode_prelude_decode(fun->bytecode, &prelude);
        const qstr_short_t *qstr_table = fun->context->constants.qstr_table;
        tb->data[i] = qstr_table[0];
        tb->data[i + 1] = kel_bytecode_get_source_line(prelude.line_info, prelude.line_info_top,
                                                       (size_t)(ip - prelude.bytecode));
        tb->data[i + 2] = qstr_table[prelude.name_index];
    }
}

void kel_obj_exception_get_traceback(kel_obj_t self_in, size_t *n, size_t **values) {
    kel_obj_exception_t *self = kel_obj_exception_get_native(self_in);
    if (self->traceback == nullptr || self->traceback->len == 0) {
        *n = 0;
        *values = nullptr;
    } else {
        traceback_decode(self->traceback);
        *n = self->traceback->len;
        *values = (size_t *)self->traceback->data;
    }
}

// Frame words an allocation of n bytes really has room for after its
// header (the heap hands out whole blocks): whole frames, within the 16-bit
// limit. Growing still asks for one frame more each time; this only avoids
// asking again while the last block has room left over.
static uint16_t frame_room(size_t n, size_t header) {
    size_t bytes = (n + KEL_GC_BYTES_PER_BLOCK - 1) / KEL_GC_BYTES_PER_BLOCK * KEL_GC_BYTES_PER_BLOCK;
    size_t words = (bytes - header) / sizeof(kel_obj_t);
    words -= words % 3;
    return (uint16_t)(words < KEL_TRACEBACK_MAX_WORDS ? words : KEL_TRACEBACK_MAX_WORDS);
}

// A traceback of the exception's own, or the emergency one when the heap
// has none to give (that one is shared, so its frames start over). A new
// record holds the room for its first frame itself: one allocation.
static kel_obj_traceback_t *traceback_own(kel_obj_exception_t *self) {
    kel_obj_traceback_t *tb = self->traceback;
    if (tb != nullptr && tb != &kel_const_empty_traceback_obj) {
        return tb;
    }
    const size_t n = sizeof(kel_obj_traceback_t) + 3 * sizeof(kel_obj_t);
    tb = (kel_obj_traceback_t *)alloc_maybe(n, true);
    if (tb == nullptr) {
        tb = &KEL_STATE_VM(kel_emergency_traceback_obj);
    } else {
        tb->data = (kel_obj_t *)(tb + 1);
        tb->alloc = frame_room(n, sizeof(kel_obj_traceback_t));
    }
    tb->base.type = &kel_type_traceback;
    tb->len = 0;
    self->traceback = tb;
    return tb;
}

// Makes room for one more frame; false (nothing changed) when memory or the
// 16-bit limit runs out.
static bool traceback_room(kel_obj_traceback_t *tb) {
    if (tb->data == nullptr) {
        tb->data = (kel_obj_t *)alloc_maybe(3 * sizeof(kel_obj_t), true);
        if (tb->data == nullptr) {
            return false;
        }
        tb->alloc = frame_room(3 * sizeof(kel_obj_t), 0);
        tb->len = 0;
        return true;
    }
    if (tb->len + 2 < tb->alloc) {
        return true;
    }
    // The word counts are 16-bit: at the limit the frame is dropped rather
    // than letting alloc or len wrap (re-raising one exception in a loop
    // adds a frame every time).
    if (tb->alloc + 3 > KEL_TRACEBACK_MAX_WORDS) {
        return false;
    }
    size_t n = (tb->alloc + 3) * sizeof(kel_obj_t);
    kel_obj_t *grown;
    if (tb->data == (kel_obj_t *)(tb + 1)) {
        // Frames inside the record: the record grows where it stands (it
        // must not move: it is referenced), else the frames move out.
        size_t whole = sizeof(kel_obj_traceback_t) + n;
        if (m_realloc_maybe(tb, whole, false) != nullptr) {
            tb->alloc = frame_room(whole, sizeof(kel_obj_traceback_t));
            return true;
        }
        grown = (kel_obj_t *)alloc_maybe(n, true);
        if (grown != nullptr) {
            memcpy(grown, tb->data, tb->len * sizeof(kel_obj_t));
        }
    } else {
        grown = (kel_obj_t *)m_realloc_maybe(tb->data, n, true);
    }
    if (grown == nullptr) {
        return false;
    }
    tb->data = grown;
    tb->alloc = frame_room(n, 0);
    return true;
}

static void traceback_append(kel_obj_t self_in, kel_obj_t w0, kel_obj_t w1, kel_obj_t w2) {
    kel_obj_exception_t *self = kel_obj_exception_get_native(self_in);
    kel_obj_traceback_t *tb = traceback_own(self);
    if (!traceback_room(tb)) {
        return;
    }
    tb->data[tb->len] = w0;
    tb->data[tb->len + 1] = w1;
    tb->data[tb->len + 2] = w2;
    tb->len = (uint16_t)(tb->len + 3);
}

void kel_obj_exception_add_traceback(kel_obj_t self_in, qstr file, size_t line, qstr block) {
    traceback_append(self_in, file, line, block);
}

void kel_obj_exception_add_traceback_bc(kel_obj_t self_in, const kel_obj_fun_bc_t *fun,
                                        const byte *ip) {
    traceback_append(self_in, KEL_OBJ_FROM_PTR(fun), KEL_OBJ_FROM_PTR(ip), TB_FRAME_DEFERRED);
}

// ---- Attributes ---------------------------------------------------------------------

static kel_obj_t exception_or_none(kel_obj_exception_t *e) {
    return e == nullptr ? kel_const_none : KEL_OBJ_FROM_PTR(e);
}

static kel_obj_t arg_or_none(kel_obj_exception_t *self, size_t i) {
    kel_obj_tuple_t *args = args_or_raise(self);
    return i < args->len ? args->items[i] : kel_const_none;
}

// errno, strerror, filename and filename2 of OSError and its subclasses;
// false for any other name.
static bool oserror_attr(kel_obj_exception_t *self, qstr attr, kel_obj_t *dest) {
    switch (attr) {
        case KEL_QSTR_errno:
            dest[0] = arg_or_none(self, 0);
            return true;
        case KEL_QSTR_strerror:
            if (args_or_raise(self)->len == 1) {
                char buf[50];
                const char *text = kel_common_errno_to_str(self->args->items[0], buf, sizeof(buf));
                dest[0] = text == nullptr ? kel_const_none : kel_obj_new_str_from_cstr(text);
            } else {
                dest[0] = arg_or_none(self, 1);
            }
            return true;
        case KEL_QSTR_filename:
            dest[0] = arg_or_none(self, 2);
            return true;
        case KEL_QSTR_filename2:
            dest[0] = arg_or_none(self, 4);
            return true;
        default:
            return false;
    }
}

static void exception_load_attr(kel_obj_exception_t *self, qstr attr, kel_obj_t *dest) {
    switch (attr) {
        case KEL_QSTR_args:
            dest[0] = KEL_OBJ_FROM_PTR(args_or_raise(self));
            break;
        case KEL_QSTR_value:
            if (self->base.type == &kel_type_StopIteration) {
                dest[0] = arg_or_none(self, 0);
            }
            break;
        case KEL_QSTR___traceback__:
            dest[0] = (self->traceback == nullptr || self->traceback == &kel_const_empty_traceback_obj)
                          ? kel_const_none
                          : KEL_OBJ_FROM_PTR(self->traceback);
            break;
        case KEL_QSTR___cause__:
            dest[0] = exception_or_none(self->cause);
            break;
        case KEL_QSTR___context__:
            dest[0] = exception_or_none(self->context);
            break;
        case KEL_QSTR___suppress_context__:
            dest[0] = KEL_OBJ_NEW_BOOL(self->suppress_context);
            break;
        default:
            if (type_derives_from(self->base.type, &kel_type_OSError)) {
                oserror_attr(self, attr, dest);
            }
            break;
    }
}

KEL_NORETURN static void bad_chain_value(qstr attr, qstr wanted, kel_obj_t value) {
    kel_raise_TypeError_varg(KEL_ERROR_TEXT("%q must be %q or %q, not '%q'"), attr, wanted,
                             (qstr)KEL_QSTR_None, kel_obj_get_type_qstr(value));
}

// The chain pointer for a stored __cause__/__context__ value.
static kel_obj_exception_t *chain_value(qstr attr, kel_obj_t value) {
    if (value == kel_const_none) {
        return nullptr;
    }
    if (!kel_obj_is_exception_instance(value)) {
        bad_chain_value(attr, KEL_QSTR_BaseException, value);
    }
    return KEL_OBJ_TO_PTR(value);
}

static void exception_store_attr(kel_obj_exception_t *self, qstr attr, kel_obj_t *dest) {
    kel_obj_t value = dest[1];
    if (value == KEL_OBJ_NULL) {
        return; // deletion is not supported: dest stays as it was
    }
    switch (attr) {
        case KEL_QSTR___cause__:
            self->cause = chain_value(attr, value);
            self->suppress_context = true;
            break;
        case KEL_QSTR___context__:
            self->context = chain_value(attr, value);
            break;
        case KEL_QSTR___suppress_context__:
            self->suppress_context = kel_obj_is_true(value);
            break;
        case KEL_QSTR___traceback__:
            if (value == kel_const_none) {
                self->traceback = (kel_obj_traceback_t *)&kel_const_empty_traceback_obj;
            } else if (kel_obj_is_type(value, &kel_type_traceback)) {
                self->traceback = KEL_OBJ_TO_PTR(value);
            } else {
                bad_chain_value(attr, KEL_QSTR_traceback, value);
            }
            break;
        default:
            return; // not stored: the caller raises AttributeError
    }
    dest[0] = KEL_OBJ_NULL;
}

void kel_obj_exception_attr(kel_obj_t self_in, qstr attr, kel_obj_t *dest) {
    kel_obj_exception_t *self = kel_obj_exception_get_native(self_in);
    if (dest[0] == KEL_OBJ_NULL) {
        exception_load_attr(self, attr, dest);
    } else {
        exception_store_attr(self, attr, dest);
    }
}

// ---- Printing -----------------------------------------------------------------------

// "[Errno n] text" for an OSError whose first argument is a number with a
// known text; false when the form does not apply.
static bool print_oserror(const kel_print_t *print, kel_obj_exception_t *self) {
    if (self->base.type != &kel_type_OSError || self->args->len < 1 || self->args->len > 2 ||
        !kel_obj_is_small_int(self->args->items[0])) {
        return false;
    }
    char buf[50];
    const char *text = kel_common_errno_to_str(self->args->items[0], buf, sizeof(buf));
    if (text == nullptr) {
        return false;
    }
    kel_printf(print, "[Errno %d] %s", (int)kel_obj_small_int_value(self->args->items[0]), text);
    if (self->args->len == 2) {
        kel_print_str(print, ": ");
        kel_obj_print_helper(print, self->args->items[1], PRINT_STR);
    }
    return true;
}

// A deferred message printed exactly as its str argument would print, from
// a stack copy: printing needs no heap and leaves the record as it is.
static void print_message(const kel_print_t *print, kel_rom_error_text_t msg, int k) {
    char buf[256]; // a message is at most 255 bytes
    decompress(msg, buf);
    kel_obj_str_t text = {{&kel_type_str}, 0, strlen(buf), (const byte *)buf};
    text.hash = qstr_compute_hash(text.data, text.len);
    if (k == PRINT_STR || k == PRINT_EXC) {
        kel_obj_print_helper(print, KEL_OBJ_FROM_PTR(&text), PRINT_STR);
        return;
    }
    kel_obj_t words[sizeof(kel_obj_tuple_t) / sizeof(kel_obj_t) + 1];
    kel_obj_tuple_t *args = (kel_obj_tuple_t *)words;
    args->base.type = &kel_type_tuple;
    args->len = 1;
    args->items[0] = KEL_OBJ_FROM_PTR(&text);
    kel_obj_print_helper(print, KEL_OBJ_FROM_PTR(args), (kel_print_kind_t)k);
}

void kel_obj_exception_print(const kel_print_t *print, kel_obj_t o_in, kel_print_kind_t kind) {
    kel_obj_exception_t *self = kel_obj_exception_get_native(o_in);
    int k = kind & ~PRINT_EXC_SUBCLASS;
    bool is_subclass = (kind & PRINT_EXC_SUBCLASS) != 0;
    if (!is_subclass && (k == PRINT_REPR || k == PRINT_EXC)) {
        kel_printf(print, "%q", (qstr)self->base.type->name);
    }
    if (k == PRINT_EXC) {
        kel_print_str(print, ": ");
    }
    if (self->msg != nullptr) {
        print_message(print, self->msg, k);
        return;
    }
    if (k == PRINT_STR || k == PRINT_EXC) {
        if (self->args->len == 0 || print_oserror(print, self)) {
            return;
        }
        if (self->args->len == 1) {
            kel_obj_print_helper(print, self->args->items[0], PRINT_STR);
            return;
        }
    }
    kel_obj_print_helper(print, KEL_OBJ_FROM_PTR(self->args), (kel_print_kind_t)k);
}
