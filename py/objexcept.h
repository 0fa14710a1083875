// The exception record, as far as the object layer needs it: printing an
// exception walks its chain (__context__/__cause__) and its traceback. The
// exception types, construction and attributes are the exception module's.
#pragma once

#include "py/obj.h"

// The traceback: three words per frame (file qstr, line, block qstr), the
// frame that raised first.
struct kel_obj_traceback_t {
    kel_obj_base_t base;
    uint16_t alloc; // words
    uint16_t len;   // words
    kel_obj_t *data;
};

struct kel_obj_exception_t {
    kel_obj_base_t base;
    kel_obj_tuple_t *args;
    kel_obj_traceback_t *traceback;
    struct kel_obj_exception_t *cause;   // NULL when unset
    struct kel_obj_exception_t *context; // NULL when unset
    bool suppress_context;
    bool marked; // set while printed as part of a chain (cycle guard)
};

extern const kel_obj_type_t kel_type_traceback;
extern const kel_obj_traceback_t kel_const_empty_traceback_obj;

bool kel_obj_is_exception_type(kel_obj_t self_in);
bool kel_obj_is_exception_instance(kel_obj_t self_in);
bool kel_obj_is_native_exception_instance(kel_obj_t self_in);
// The native record of a native exception or of a user subclass instance.
kel_obj_exception_t *kel_obj_exception_get_native(kel_obj_t self_in);
bool kel_obj_exception_match(kel_obj_t exc, const kel_obj_type_t *exc_type);
kel_obj_t kel_obj_exception_get_value(kel_obj_t self_in);
void kel_obj_exception_get_traceback(kel_obj_t self_in, size_t *n, size_t **values);
void kel_obj_exception_add_traceback(kel_obj_t self_in, qstr file, size_t line, qstr block);
void kel_obj_exception_clear_traceback(kel_obj_t self_in);

kel_obj_t kel_obj_new_exception(const kel_obj_type_t *exc_type);
kel_obj_t kel_obj_new_exception_args(const kel_obj_type_t *exc_type, size_t n_args,
                                     const kel_obj_t *args);
kel_obj_t kel_obj_new_exception_msg(const kel_obj_type_t *exc_type, kel_rom_error_text_t msg);
kel_obj_t kel_obj_new_exception_msg_varg(const kel_obj_type_t *exc_type,
                                         kel_rom_error_text_t fmt, ...);
