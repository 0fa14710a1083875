// The runtime: the library of object operations the interpreter calls for
// each opcode and every native function uses.
//
// Everything works on object words and dispatches through type slots. A slot
// answers KEL_OBJ_NULL for "not for these operands"; the generic layer then
// tries the next form (an in-place operator its plain form, a plain operator
// the reflected form on the right operand) and raises TypeError when nothing
// answers. Failures are always raised (a non-local exit), never returned;
// the _maybe forms return NULL instead.
//
// Attribute lookup fills a pair of words, dest:
//   dest[0] == NULL                  not found
//   dest[0] = f, dest[1] = obj       a method: call f with obj first
//   dest[0] = value, dest[1] = NULL  a plain value
// An attr slot sets dest[1] = KEL_OBJ_SENTINEL to ask for lookup to go on in
// the type's locals dict. A store is asked for with dest[0] = SENTINEL and
// dest[1] = the value (NULL deletes); the slot clears dest[0] on success.
//
// Call arguments are n_args positional words followed by n_kw (key qstr
// object, value) pairs. A method-call block is (method, self-or-NULL,
// arguments...). Star-argument calls build their argument array on the
// Python stack, so calls allocate nothing on the heap when the arguments fit
// it.
//
// Message arguments are compressed texts: KEL_ERROR_TEXT("...").
#pragma once

#include <cstdarg>

#include "py/bc.h"
#include "py/bc.h" // kel_vm_return_kind_t
#include "py/nlr.h"
#include "py/obj.h"
#include "py/objexcept.h"
#include "py/parse.h"
#include "py/pystack.h"
#include "py/state.h"

// ---- Interpreter state --------------------------------------------------------

// A fresh interpreter over the heap and Python stack the supervisor has set
// up: qstr pools, preallocated exceptions, sys.modules, sys.path, sys.argv
// and the __main__ dict as both globals and locals.
void kel_init(void);
// Nothing to undo: everything dies with the heap.
void kel_deinit(void);

// Parses and compiles lex's source (consuming lex) with globals and locals
// installed, then calls the module function and returns its result; with
// globals NULL returns the function uncalled (compile()). The caller's
// namespaces are restored afterwards, also when an exception passes.
kel_obj_t kel_parse_compile_execute(kel_lexer_t *lex, kel_parse_input_kind_t input_kind,
                                    kel_obj_dict_t *globals, kel_obj_dict_t *locals);

static inline kel_obj_dict_t *kel_locals_get(void) { return KEL_STATE_THREAD(dict_locals); }
static inline void kel_locals_set(kel_obj_dict_t *d) { KEL_STATE_THREAD(dict_locals) = d; }
static inline kel_obj_dict_t *kel_globals_get(void) { return KEL_STATE_THREAD(dict_globals); }
static inline void kel_globals_set(kel_obj_dict_t *d) { KEL_STATE_THREAD(dict_globals) = d; }

// Jump callbacks that undo a change of state when an exception passes.
// Restores globals and locals.
struct kel_nlr_jump_callback_node_globals_locals_t {
    nlr_jump_callback_node_t callback; // first: the callback gets its address
    kel_obj_dict_t *globals;
    kel_obj_dict_t *locals;
};
void kel_globals_locals_set_from_nlr_jump_callback(void *ctx);
// Calls func(arg).
struct kel_nlr_jump_callback_node_call_function_1_t {
    nlr_jump_callback_node_t callback;
    void (*func)(void *);
    void *arg;
};
void kel_call_function_1_from_nlr_jump_callback(void *ctx);

// ---- Pending exceptions (keyboard interrupt, reload) ----------------------------

#define KEL_HANDLE_PENDING_CALLBACKS_ONLY (0)
#define KEL_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS (1)
#define KEL_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS (2)

// Interrupt context: make the preallocated KeyboardInterrupt (with an empty
// traceback) the pending exception and wake a thread sleeping in a delay.
void kel_sched_keyboard_interrupt(void);
// Makes exc (a preallocated exception, such as the reload exception) the
// pending exception and wakes a sleeping delay; safe in interrupt context.
void kel_sched_exception(kel_obj_t exc);
// Behaviour 1 takes the pending exception and raises it; 2 only clears it;
// 0 (or nothing pending) does nothing.
void kel_handle_pending_internal(int behavior);
// The cheap check for the polling points: raise_exc chooses behaviour 1 or 2.
static inline void kel_handle_pending(bool raise_exc) {
    if (KEL_STATE_THREAD(kel_pending_exception) != KEL_OBJ_NULL) {
        kel_handle_pending_internal(raise_exc ? KEL_HANDLE_PENDING_CALLBACKS_AND_EXCEPTIONS
                                              : KEL_HANDLE_PENDING_CALLBACKS_AND_CLEAR_EXCEPTIONS);
    }
}

// ---- Names ----------------------------------------------------------------------

// Locals first when they differ from the globals, then kel_load_global.
kel_obj_t kel_load_name(qstr qst);
// Globals, the builtins override dict, the builtins table; NameError if absent.
kel_obj_t kel_load_global(qstr qst);
// The builtins part of kel_load_global: the override dict, then the fixed
// builtins table; NameError when neither has the name.
kel_obj_t kel_load_builtin(qstr qst);
kel_obj_t kel_load_build_class(void);
void kel_store_name(qstr qst, kel_obj_t obj);
void kel_store_global(qstr qst, kel_obj_t obj);
// KeyError (from the dict) when the name is not there.
void kel_delete_name(qstr qst);
void kel_delete_global(qstr qst);

// ---- Operators --------------------------------------------------------------------

// Special-method names by operator (qstr ids below 256; 0: none).
#define KEL_BINARY_OP_NUM_METHOD_NAMES (50)
extern const byte kel_unary_op_method_name[KEL_UNARY_OP_NUM_RUNTIME];
extern const byte kel_binary_op_method_name[KEL_BINARY_OP_NUM_METHOD_NAMES];

kel_obj_t kel_unary_op(kel_unary_op_t op, kel_obj_t arg);
kel_obj_t kel_binary_op(kel_binary_op_t op, kel_obj_t lhs, kel_obj_t rhs);

// Helpers behind the __getitem__, __setitem__, __delitem__ and __contains__
// entries some built-in types list in their method tables.
kel_obj_t kel_op_getitem(kel_obj_t self_in, kel_obj_t key_in);
kel_obj_t kel_op_setitem(kel_obj_t self_in, kel_obj_t key_in, kel_obj_t value_in);
kel_obj_t kel_op_delitem(kel_obj_t self_in, kel_obj_t key_in);
kel_obj_t kel_op_contains(kel_obj_t lhs_in, kel_obj_t rhs_in);

// ---- Calls ------------------------------------------------------------------------

kel_obj_t kel_call_function_0(kel_obj_t fun);
kel_obj_t kel_call_function_1(kel_obj_t fun, kel_obj_t arg);
kel_obj_t kel_call_function_2(kel_obj_t fun, kel_obj_t arg1, kel_obj_t arg2);
// TypeError when fun's type has no call slot.
kel_obj_t kel_call_function_n_kw(kel_obj_t fun, size_t n_args, size_t n_kw, const kel_obj_t *args);
// args = (method, self-or-NULL, n_args positionals, n_kw pairs).
kel_obj_t kel_call_method_n_kw(size_t n_args, size_t n_kw, const kel_obj_t *args);
// args = (function, [self], n positionals, n_kw pairs, star map) with
// n = low byte of n_args_n_kw and n_kw the next byte. Bit i of the star map
// (a small int) marks positional i as *arg; a pair whose key is NULL marks
// its value as **arg.
kel_obj_t kel_call_method_n_kw_var(bool have_self, size_t n_args_n_kw, const kel_obj_t *args);
// fun(arg) under its own handler: an exception is printed to the console and
// swallowed, giving NULL (finalisers, callbacks).
kel_obj_t kel_call_function_1_protected(kel_obj_t fun, kel_obj_t arg);

// A native method taken from a native type's dict without an instance: a
// call checks that the first argument is exactly of that type.
struct kel_obj_checked_fun_t {
    kel_obj_base_t base;
    const kel_obj_type_t *type;
    kel_obj_t fun;
};
extern const kel_obj_type_t kel_type_checked_fun;

// ---- Attributes ---------------------------------------------------------------------

// Fills dest (see the top of this file); dest[0] NULL when not found.
void kel_load_method_maybe(kel_obj_t obj, qstr attr, kel_obj_t *dest);
// attr in the dict of a type (its locals_dict map): the element or NULL.
// Answers from the constant dicts of native types are cached.
kel_map_elem_t *kel_type_dict_lookup_fixed(kel_map_t *map, qstr attr);
static inline kel_map_elem_t *kel_type_dict_lookup(kel_map_t *map, qstr attr) {
    if (!map->is_fixed) {
        return kel_map_lookup(map, KEL_OBJ_NEW_QSTR(attr), KEL_MAP_LOOKUP);
    }
    return kel_type_dict_lookup_fixed(map, attr);
}
// As above, AttributeError when not found.
void kel_load_method(kel_obj_t base, qstr attr, kel_obj_t *dest);
// Swallows AttributeError (every exception with catch_all_exc), leaving dest
// empty.
void kel_load_method_protected(kel_obj_t obj, qstr attr, kel_obj_t *dest, bool catch_all_exc);
// dest[0] is a slot the compiler filled first, dest[1] the class, dest[2]
// self: loads attr through super(class, self) into dest[0..1].
void kel_load_super_method(qstr attr, kel_obj_t *dest);
// The attribute's value; a method comes back as a bound method.
kel_obj_t kel_load_attr(kel_obj_t base, qstr attr);
// value NULL deletes; AttributeError when the object refuses.
void kel_store_attr(kel_obj_t base, qstr attr, kel_obj_t value);
static inline void kel_delete_attr(kel_obj_t base, qstr attr) { kel_store_attr(base, attr, KEL_OBJ_NULL); }
// Turns member, found in type's dict, into the dest pair for obj (NULL when
// looking up on the type itself): binds functions, unwraps static and class
// methods, reads properties of native types.
void kel_convert_member_lookup(kel_obj_t obj, const kel_obj_type_t *type, kel_obj_t member,
                               kel_obj_t *dest);

// ---- Iteration ----------------------------------------------------------------------

// The end-of-iteration marker every iternext returns is KEL_OBJ_STOP_ITERATION.
// iter_buf (4 words, may be NULL) is where an iterator can be built in place.
kel_obj_t kel_getiter(kel_obj_t obj, kel_obj_iter_buf_t *iter_buf);
// Next item or KEL_OBJ_STOP_ITERATION; a StopIteration raised by a __next__
// method propagates.
kel_obj_t kel_iternext_allow_raise(kel_obj_t it);
// Next item or KEL_OBJ_STOP_ITERATION; a StopIteration from __next__ is
// caught and its value kept in stop_iteration_arg.
kel_obj_t kel_iternext(kel_obj_t it);
// The type's native iternext function, NULL when it has none.
kel_iternext_fun_t kel_type_get_iternext(const kel_obj_type_t *type);

// items gets the num values last first (the first value ends on top of a
// stack growing upward). ValueError for too few or too many.
void kel_unpack_sequence(kel_obj_t seq, size_t num, kel_obj_t *items);
// n_left = low byte of num_in, n_right the next byte: items[0..n_right-1] the
// last values (last first), items[n_right] a list of the middle, then the
// first n_left values in reverse.
void kel_unpack_ex(kel_obj_t seq, size_t num_in, kel_obj_t *items);

// How an activation or a resumption ended: kel_vm_return_kind_t, with the
// code state (py/bc.h).
// Resumes a generator, coroutine or any iterator with exactly one of
// send_value and throw_value; *ret_val gets the yielded or returned value or
// the exception.
kel_vm_return_kind_t kel_resume(kel_obj_t self_in, kel_obj_t send_value, kel_obj_t throw_value,
                                kel_obj_t *ret_val);

// ---- Imports (glue; the importer lives with the built-in modules) -----------------

kel_obj_t kel_import_name(qstr name, kel_obj_t fromlist, kel_obj_t level);
kel_obj_t kel_import_from(kel_obj_t module, qstr name);
void kel_import_all(kel_obj_t module);

// ---- Raising (none of these returns) ------------------------------------------------

// msg NULL: an exception with no arguments.
KEL_NORETURN void kel_raise_msg(const kel_obj_type_t *exc_type, kel_rom_error_text_t msg);
KEL_NORETURN void kel_raise_msg_varg(const kel_obj_type_t *exc_type, kel_rom_error_text_t fmt, ...);
KEL_NORETURN void kel_raise_msg_vlist(const kel_obj_type_t *exc_type, kel_rom_error_text_t fmt,
                                      va_list args);
// msg is a plain NUL-terminated text.
KEL_NORETURN void kel_raise_msg_str(const kel_obj_type_t *exc_type, const char *msg);
// An exception whose one argument is arg.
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
KEL_NORETURN void kel_raise_ConnectionError(kel_rom_error_text_t msg);
// OSError whose one argument is the error number.
KEL_NORETURN void kel_raise_OSError(int errno_);
KEL_NORETURN void kel_raise_OSError_msg(kel_rom_error_text_t msg);
KEL_NORETURN void kel_raise_OSError_msg_varg(kel_rom_error_text_t fmt, ...);
// OSError(errno_, str).
KEL_NORETURN void kel_raise_OSError_errno_str(int errno_, kel_obj_t str);
// With arg as its value when arg is not NULL, else bare.
KEL_NORETURN void kel_raise_StopIteration(kel_obj_t arg);
KEL_NORETURN void kel_raise_TypeError_int_conversion(kel_obj_t arg);
KEL_NORETURN void kel_raise_ZeroDivisionError(void);
KEL_NORETURN void kel_raise_recursion_depth(void);
// An exception class is instantiated without arguments; anything that is
// then not an exception becomes a TypeError. Returns the object to raise.
kel_obj_t kel_make_raise_obj(kel_obj_t o);

// ---- Records of the class machinery that lookup reads -------------------------------

// staticmethod and classmethod wrap one function.
struct kel_obj_static_class_method_t {
    kel_obj_base_t base;
    kel_obj_t fun;
};
// super(type, obj).
struct kel_obj_super_t {
    kel_obj_base_t base;
    const kel_obj_type_t *type;
    kel_obj_t obj;
};
extern const kel_obj_type_t kel_type_super;
// A property's (getter, setter, deleter), None where absent; *n = 3.
const kel_obj_t *kel_obj_property_get(kel_obj_t self_in, size_t *n);

// ---- Supplied by the function, generator, built-in and port layers ------------------

kel_obj_t kel_obj_new_bound_meth(kel_obj_t meth, kel_obj_t self);
extern const kel_obj_type_t kel_type_gen_instance;
extern const kel_obj_type_t kel_type_coro_instance;
kel_vm_return_kind_t kel_obj_gen_resume(kel_obj_t self_in, kel_obj_t send_value,
                                        kel_obj_t throw_value, kel_obj_t *ret_val);
// The builtins namespace (a fixed dict).
extern const kel_obj_dict_t kel_module_builtins_globals;
// The importer: args = (name, globals, locals, fromlist, level).
kel_obj_t kel_builtin___import___default(size_t n_args, const kel_obj_t *args);
// Iterates a stream object's lines (the iternext of stream-kind types).
kel_obj_t kel_stream_unbuffered_iter(kel_obj_t self);
// The nested interrupt lock of the microcontroller layer.
void common_hal_mcu_disable_interrupts(void);
void common_hal_mcu_enable_interrupts(void);
// Gives the interrupt semaphore, waking a thread that sleeps in a delay.
void kel_hal_interrupt_sem_give(void);

// ---- Console and background work ------------------------------------------------------

// True while an exception is pending for the main thread (ctrl-C, reload).
bool kel_hal_is_interrupted(void);
// Runs queued background callbacks (supplied by the supervisor).
void background_callback_run_all(void);
