// Runtime operations: the generic operators, calls, and the raise helpers
// through which every failure is reported (a non-local exit, never a return
// code). Message arguments are compressed texts: KEL_ERROR_TEXT("...").
#pragma once

#include <cstdarg>

#include "py/nlr.h"
#include "py/obj.h"

// ---- Operators ------------------------------------------------------------

kel_obj_t kel_unary_op(kel_unary_op_t op, kel_obj_t arg);
kel_obj_t kel_binary_op(kel_binary_op_t op, kel_obj_t lhs, kel_obj_t rhs);

// ---- Calls ----------------------------------------------------------------

kel_obj_t kel_call_function_0(kel_obj_t fun);
kel_obj_t kel_call_function_1(kel_obj_t fun, kel_obj_t arg);
kel_obj_t kel_call_function_2(kel_obj_t fun, kel_obj_t arg1, kel_obj_t arg2);
kel_obj_t kel_call_function_n_kw(kel_obj_t fun, size_t n_args, size_t n_kw, const kel_obj_t *args);
// fun(arg) under its own handler: an exception is printed to the console and
// swallowed (finalisers, callbacks).
kel_obj_t kel_call_function_1_protected(kel_obj_t fun, kel_obj_t arg);

// ---- Attributes -----------------------------------------------------------

void kel_load_method_maybe(kel_obj_t base, qstr attr, kel_obj_t *dest);
void kel_load_method_protected(kel_obj_t obj, qstr attr, kel_obj_t *dest, bool catch_all_exc);

// ---- Raising --------------------------------------------------------------

KEL_NORETURN void kel_raise_msg(const kel_obj_type_t *exc_type, kel_rom_error_text_t msg);
KEL_NORETURN void kel_raise_msg_varg(const kel_obj_type_t *exc_type, kel_rom_error_text_t fmt, ...);
KEL_NORETURN void kel_raise_msg_vlist(const kel_obj_type_t *exc_type, kel_rom_error_text_t fmt,
                                      va_list args);
KEL_NORETURN void kel_raise_msg_str(const kel_obj_type_t *exc_type, const char *msg);
KEL_NORETURN void kel_raise_type_arg(const kel_obj_type_t *exc_type, kel_obj_t arg);
KEL_NORETURN void kel_raise_ValueError(kel_rom_error_text_t msg);
KEL_NORETURN void kel_raise_ValueError_varg(kel_rom_error_text_t fmt, ...);
KEL_NORETURN void kel_raise_TypeError(kel_rom_error_text_t msg);
KEL_NORETURN void kel_raise_TypeError_varg(kel_rom_error_text_t fmt, ...);
KEL_NORETURN void kel_raise_AttributeError(kel_rom_error_text_t msg);
KEL_NORETURN void kel_raise_RuntimeError(kel_rom_error_text_t msg);
KEL_NORETURN void kel_raise_RuntimeError_varg(kel_rom_error_text_t fmt, ...);
KEL_NORETURN void kel_raise_IndexError(kel_rom_error_text_t msg);
KEL_NORETURN void kel_raise_IndexError_varg(kel_rom_error_text_t fmt, ...);
KEL_NORETURN void kel_raise_NotImplementedError(kel_rom_error_text_t msg);
KEL_NORETURN void kel_raise_NotImplementedError_varg(kel_rom_error_text_t fmt, ...);
KEL_NORETURN void kel_raise_OverflowError_varg(kel_rom_error_text_t fmt, ...);
KEL_NORETURN void kel_raise_OSError(int errno_);
KEL_NORETURN void kel_raise_OSError_msg(kel_rom_error_text_t msg);
KEL_NORETURN void kel_raise_StopIteration(kel_obj_t arg);
KEL_NORETURN void kel_raise_TypeError_int_conversion(kel_obj_t arg);
KEL_NORETURN void kel_raise_ZeroDivisionError(void);
KEL_NORETURN void kel_raise_recursion_depth(void);

// ---- Console and background work ------------------------------------------

// True while an exception is pending for the main thread (ctrl-C, reload).
bool kel_hal_is_interrupted(void);
// Runs queued background callbacks (supplied by the supervisor).
void background_callback_run_all(void);
