// Exceptions: the one record every native exception type shares, the
// traceback the interpreter appends to as an exception travels outward, and
// the 33 built-in exception types.
//
// Creating an exception never raises. Without heap (none yet, locked, or
// exhausted) construction degrades: a message becomes no message, the record
// becomes the preallocated emergency exception, a traceback frame is simply
// not recorded. So MemoryError itself, and every error raised while memory is
// short, can always be raised.
//
// A message given as a compressed text is kept compressed in the record
// (msg) and becomes the str argument only when the arguments are read
// (e.args, the value); printing decodes it into a stack buffer. Most raised
// exceptions are caught and dropped unread, so raising one costs no
// decoding and no allocation beyond the record.
//
// A traceback holds three words per frame (source file qstr, line, block
// qstr), the frame that raised first and its callers after it. Its alloc and
// len count words in 16 bits; recording stops at that limit rather than
// wrapping, so an exception re-raised in an endless loop stays sound.
// Frames the interpreter records are kept as (function, ip, marker) until
// the traceback is read, when they are turned into (file, line, block) in
// place: working out a line number means decoding the code's prelude and
// line table, wasted on the many exceptions that are caught and dropped.
// The record's first frame lives in the record's own allocation.
#pragma once

#include <cstdarg>

#include "py/obj.h"

struct kel_obj_fun_bc_t;

struct kel_obj_traceback_t {
    kel_obj_base_t base;
    uint16_t alloc; // words
    uint16_t len;   // words, a multiple of 3
    kel_obj_t *data;
};

// cause and context point at the exception object itself: a native record
// or, for a user class deriving from an exception type, the instance.
struct kel_obj_exception_t {
    kel_obj_base_t base;
    kel_obj_tuple_t *args; // the empty tuple when there are none
    // A compressed message standing for args = (text,) while args is still
    // the empty tuple; NULL once decoded, or when there is none. Read the
    // arguments through kel_obj_exception_get_args.
    kel_rom_error_text_t msg;
    kel_obj_traceback_t *traceback; // the shared empty traceback when none
    struct kel_obj_exception_t *cause;   // NULL when unset
    struct kel_obj_exception_t *context; // NULL when unset
    bool suppress_context;
    bool marked; // set while printed as part of a chain (cycle guard)
};

// Most frames a traceback can record: alloc and len are 16-bit word counts.
#define KEL_TRACEBACK_MAX_WORDS (0xFFFF / 3 * 3)

extern const kel_obj_type_t kel_type_traceback;
extern const kel_obj_traceback_t kel_const_empty_traceback_obj;

// The types py/obj.h does not already declare.
extern const kel_obj_type_t kel_type_ReloadException;
extern const kel_obj_type_t kel_type_StopAsyncIteration;
extern const kel_obj_type_t kel_type_Warning;
extern const kel_obj_type_t kel_type_FutureWarning;
extern const kel_obj_type_t kel_type_TimeoutError;
extern const kel_obj_type_t kel_type_ConnectionError;
extern const kel_obj_type_t kel_type_BrokenPipeError;

// ---- Type tests -------------------------------------------------------------

// A type object whose constructor is the exception constructor, or any
// class deriving from BaseException.
bool kel_obj_is_exception_type(kel_obj_t self_in);
// An object whose type is an exception type.
bool kel_obj_is_exception_instance(kel_obj_t self_in);
// An object whose type's constructor is the exception constructor itself.
bool kel_obj_is_native_exception_instance(kel_obj_t self_in);
// The native record of a native exception or of a user subclass instance.
kel_obj_exception_t *kel_obj_exception_get_native(kel_obj_t self_in);
// exc (an instance, or a class) is exc_type or derives from it.
bool kel_obj_exception_match(kel_obj_t exc, const kel_obj_type_t *exc_type);

// ---- Construction (never raises MemoryError) --------------------------------

// The make_new slot of every exception type: positional arguments only.
kel_obj_t kel_obj_exception_make_new(const kel_obj_type_t *type, size_t n_args, size_t n_kw,
                                     const kel_obj_t *args);
// exc_type must use the exception constructor.
kel_obj_t kel_obj_new_exception(const kel_obj_type_t *exc_type);
kel_obj_t kel_obj_new_exception_args(const kel_obj_type_t *exc_type, size_t n_args,
                                     const kel_obj_t *args);
// One str argument holding msg's text (no arguments when msg is NULL).
kel_obj_t kel_obj_new_exception_msg(const kel_obj_type_t *exc_type, kel_rom_error_text_t msg);
// One str argument holding the formatted text (printf with %q, %S, ...).
kel_obj_t kel_obj_new_exception_msg_varg(const kel_obj_type_t *exc_type,
                                         kel_rom_error_text_t fmt, ...);
kel_obj_t kel_obj_new_exception_msg_vlist(const kel_obj_type_t *exc_type,
                                          kel_rom_error_text_t fmt, va_list args);
// One str argument copied from a plain NUL-terminated text.
kel_obj_t kel_obj_new_exception_msg_str(const kel_obj_type_t *exc_type, const char *msg);
// Sets record's type, no arguments, then clears it (preallocated records).
void kel_obj_exception_initialize0(kel_obj_exception_t *record, const kel_obj_type_t *type);

// ---- Contents ---------------------------------------------------------------

// The arguments tuple, its deferred message decoded first (NULL when the
// heap cannot hold the decoded text; the record then keeps the message).
kel_obj_tuple_t *kel_obj_exception_get_args(kel_obj_t self_in);
// The first argument, or None without arguments.
kel_obj_t kel_obj_exception_get_value(kel_obj_t self_in);
// The recorded words (3 per frame) in place; n is 0 when there are none.
void kel_obj_exception_get_traceback(kel_obj_t self_in, size_t *n, size_t **values);
// Appends one frame; silently records nothing when memory or the 16-bit
// limit runs out.
void kel_obj_exception_add_traceback(kel_obj_t self_in, qstr file, size_t line, qstr block);
// The same for the frame of bytecode function fun stopped at ip: its file,
// line and block are worked out when the traceback is read.
void kel_obj_exception_add_traceback_bc(kel_obj_t self_in, const kel_obj_fun_bc_t *fun,
                                        const byte *ip);
// Empty traceback, no cause, no context, both flags false.
void kel_obj_exception_clear_traceback(kel_obj_t self_in);

// Slots shared by every exception type.
void kel_obj_exception_attr(kel_obj_t self_in, qstr attr, kel_obj_t *dest);
void kel_obj_exception_print(const kel_print_t *print, kel_obj_t o_in, kel_print_kind_t kind);
