// The builtins module: its fixed table, and the built-in functions that
// map straight onto runtime operations. print, input, dir and help are in
// builtinprint.cpp; the numeric ones (round, min, max, sum, ord, chr...) in
// builtinnumeric.cpp; compile, eval and exec in builtinevex.cpp; the
// importer in builtinimport.cpp.
#include "py/builtin.h"
#include "py/objexcept.h"
#include "py/objiter.h"
#include "py/objlist.h"
#include "py/objstr.h"
#include "py/objtype.h"
#include "py/runtime.h"

// ---- Attributes ---------------------------------------------------------------------------

static kel_obj_t builtin_getattr(size_t n_args, const kel_obj_t *args) {
    // The name is converted before the handler below is installed, so an error from a bad name
    // reaches the caller even when a default was given.
    qstr attr = kel_obj_str_get_qstr(args[1]);
    if (n_args == 2) {
        // With no default, a missing attribute raises straight out of the normal attribute load.
        return kel_load_attr(args[0], attr);
    }
    // Only AttributeError gives the default.
    kel_obj_t dest[2];
    // dest is read only after the lookup returns normally. The exception branch returns or jumps
    // before reaching it, so a half-finished lookup does no harm.
    nlr_buf_t nlr;
    // nlr_push gives 0 on the first pass and nonzero when an exception jumps back here. The buffer
    // lives in this stack frame, so the normal path has to pop it before the function goes on to
    // return.
    if (nlr_push(&nlr) == 0) {
        kel_load_method_maybe(args[0], attr, dest);
        nlr_pop();
    } else {
        // An attribute lookup can run user code, such as a property getter, so other exceptions
        // can arrive here. A ValueError from a getter is passed on as the same object instead of
        // being hidden by the default.
        if (!kel_obj_exception_match(KEL_OBJ_FROM_PTR(nlr.ret_val), &kel_type_AttributeError)) {
            nlr_jump(nlr.ret_val);
        }
        return args[2];
    }
    // A missing attribute can show up in two ways: the lookup raises AttributeError, handled
    // above, or it returns quietly with dest[0] null. Both must give the default.
    if (dest[0] == KEL_OBJ_NULL) {
        return args[2];
    }
    // A lookup yields either a plain value in dest[0] with dest[1] null, or a method in dest[0]
    // with its self in dest[1]. getattr has to return a single object, so the pair is joined into
    // a bound method.
    return dest[1] == KEL_OBJ_NULL ? dest[0] : kel_obj_new_bound_meth(dest[0], dest[1]);
}
// The limits of 2 and 3 arguments are what make args[2] valid whenever n_args is not 2.
static KEL_DEFINE_CONST_FUN_OBJ_VAR_BETWEEN(builtin_getattr_obj, 2, 3, builtin_getattr);

// Hands the store to the runtime's general attribute store and returns None, so any failure leaves
// as that operation's exception.
static kel_obj_t builtin_setattr(kel_obj_t obj, kel_obj_t name, kel_obj_t value) {
    kel_store_attr(obj, kel_obj_str_get_qstr(name), value);
    return kel_const_none;
}
static KEL_DEFINE_CONST_FUN_OBJ_3(builtin_setattr_obj, builtin_setattr);

// Deletes through the runtime in the same way as setattr stores. None is returned only if the
// delete did not raise.
static kel_obj_t builtin_delattr(kel_obj_t obj, kel_obj_t name) {
    kel_delete_attr(obj, kel_obj_str_get_qstr(name));
    return kel_const_none;
}
static KEL_DEFINE_CONST_FUN_OBJ_2(builtin_delattr_obj, builtin_delattr);

static kel_obj_t builtin_hasattr(kel_obj_t obj, kel_obj_t name) {
    qstr attr = kel_obj_str_get_qstr(name);
    kel_obj_t dest[2];
    // dest starts uninitialised, so the test below depends on this call writing dest[0] even when
    // nothing is found. Only dest[0] is tested, which lets methods and plain values both count as
    // present.
    kel_load_method_protected(obj, attr, dest, false);
    return KEL_OBJ_NEW_BOOL(dest[0] != KEL_OBJ_NULL);
}
static KEL_DEFINE_CONST_FUN_OBJ_2(builtin_hasattr_obj, builtin_hasattr);

// ---- Objects ------------------------------------------------------------------------------------

static kel_obj_t builtin_abs(kel_obj_t o) { return kel_unary_op(KEL_UNARY_OP_ABS, o); }
static KEL_DEFINE_CONST_FUN_OBJ_1(builtin_abs_obj, builtin_abs);

static kel_obj_t builtin_hash(kel_obj_t o) { return kel_unary_op(KEL_UNARY_OP_HASH, o); }
static KEL_DEFINE_CONST_FUN_OBJ_1(builtin_hash_obj, builtin_hash);

// Quotient and remainder come from one runtime operation, so a type's own divmod support is used
// rather than two separate divisions.
static kel_obj_t builtin_divmod(kel_obj_t a, kel_obj_t b) {
    return kel_binary_op(KEL_BINARY_OP_DIVMOD, a, b);
}
static KEL_DEFINE_CONST_FUN_OBJ_2(builtin_divmod_obj, builtin_divmod);

static kel_obj_t builtin_callable(kel_obj_t o) { return KEL_OBJ_NEW_BOOL(kel_obj_is_callable(o)); }
static KEL_DEFINE_CONST_FUN_OBJ_1(builtin_callable_obj, builtin_callable);

static kel_obj_t builtin_id(kel_obj_t o) { return kel_obj_id(o); }
static KEL_DEFINE_CONST_FUN_OBJ_1(builtin_id_obj, builtin_id);

static kel_obj_t builtin_len(kel_obj_t o) { return kel_obj_len(o); }
static KEL_DEFINE_CONST_FUN_OBJ_1(builtin_len_obj, builtin_len);

// No iterator buffer is passed, because the iterator is returned and must outlive this frame.
// Compare all and any below, which lend a buffer from their own stack.
static kel_obj_t builtin_iter(kel_obj_t o) { return kel_getiter(o, nullptr); }
static KEL_DEFINE_CONST_FUN_OBJ_1(builtin_iter_obj, builtin_iter);

static kel_obj_t builtin_next(kel_obj_t o) {
    kel_obj_t value = kel_iternext(o);
    // The iteration protocol inside the runtime marks the end with a sentinel value, not an
    // exception. It has to be turned into StopIteration here, since the sentinel is not an object
    // Python code may see.
    if (value == KEL_OBJ_STOP_ITERATION) {
        // The exception's argument is taken from the thread state, as the sentinel itself has no
        // room to carry a value.
        kel_raise_StopIteration(KEL_STATE_THREAD(stop_iteration_arg));
    }
    return value;
}
static KEL_DEFINE_CONST_FUN_OBJ_1(builtin_next_obj, builtin_next);

static kel_obj_t builtin_repr(kel_obj_t o) {
    vstr_t vstr;
    kel_print_t print;
    // Ties print to vstr, so the printing helper below writes the text into memory instead of to
    // the console.
    vstr_init_print(&vstr, 16, &print);
    kel_obj_print_helper(&print, o, PRINT_REPR);
    return kel_obj_new_str_from_utf8_vstr(&vstr);
}
static KEL_DEFINE_CONST_FUN_OBJ_1(builtin_repr_obj, builtin_repr);

// Wraps the pointer to the current globals dict without copying, so a change made through the
// result is a change to that dict.
static kel_obj_t builtin_globals(void) { return KEL_OBJ_FROM_PTR(kel_globals_get()); }
static KEL_DEFINE_CONST_FUN_OBJ_0(builtin_globals_obj, builtin_globals);

static kel_obj_t builtin_locals(void) { return KEL_OBJ_FROM_PTR(kel_locals_get()); }
static KEL_DEFINE_CONST_FUN_OBJ_0(builtin_locals_obj, builtin_locals);

// ---- Iterables -----------------------------------------------------------------------------------

static kel_obj_t builtin_all(kel_obj_t iterable) {
    kel_obj_iter_buf_t iter_buf;
    // The iterator may be placed in iter_buf on this stack frame, which is fine because it is not
    // kept after the function returns.
    kel_obj_t it = kel_getiter(iterable, &iter_buf);
    kel_obj_t item;
    while ((item = kel_iternext(it)) != KEL_OBJ_STOP_ITERATION) {
        if (!kel_obj_is_true(item)) {
            // Stops at the first false item: all([1, 0, 2]) returns False at the 0 and the 2 is
            // never fetched.
            return kel_const_false;
        }
    }
    // Reached when no item was false, which includes an empty iterable, so all([]) is True.
    return kel_const_true;
}
static KEL_DEFINE_CONST_FUN_OBJ_1(builtin_all_obj, builtin_all);

// The mirror of all: it returns at the first true item, so any([0, 3, 5]) does not fetch the 5,
// and an empty iterable gives False.
static kel_obj_t builtin_any(kel_obj_t iterable) {
    kel_obj_iter_buf_t iter_buf;
    kel_obj_t it = kel_getiter(iterable, &iter_buf);
    kel_obj_t item;
    while ((item = kel_iternext(it)) != KEL_OBJ_STOP_ITERATION) {
        if (kel_obj_is_true(item)) {
            return kel_const_true;
        }
    }
    return kel_const_false;
}
static KEL_DEFINE_CONST_FUN_OBJ_1(builtin_any_obj, builtin_any);

// sorted(iterable, key=None, reverse=False): a new list, sorted in place.
static kel_obj_t builtin_sorted(size_t n_args, const kel_obj_t *args, kel_map_t *kwargs) {
    // n_args counts positional arguments only, so sorted(x, f) is refused while sorted(x, key=f)
    // arrives with n_args 1 and the key in kwargs.
    if (n_args > 1) {
        kel_raise_TypeError(KEL_ERROR_TEXT("must use keyword argument for key function"));
    }
    // Runs the list constructor with one positional and no keyword arguments, so the caller's
    // iterable is not the object that gets sorted.
    kel_obj_t list = kel_obj_list_make_new(&kel_type_list, 1, 0, args);
    // The address of list serves as a one-element argument array. key and reverse are forwarded
    // untouched and are left to the list sort to interpret.
    kel_obj_list_sort(1, &list, kwargs);
    return list;
}
static KEL_DEFINE_CONST_FUN_OBJ_KW(builtin_sorted_obj, 1, builtin_sorted);

// ---- __repl_print__ -------------------------------------------------------------------------------

// The prompt shows each expression statement's value and keeps it as `_`.
static kel_obj_t builtin___repl_print__(kel_obj_t o) {
    // None is neither printed nor stored, so a statement that yields None leaves the previous `_`
    // in place.
    if (o != kel_const_none) {
        kel_obj_print_helper(&kel_sys_stdout_print, o, PRINT_REPR);
        kel_print_str(&kel_sys_stdout_print, "\n");
        // Stored after printing, so if the object's repr raises, `_` keeps its old value. It goes
        // on the builtins module and not in the user's globals, where a variable named `_` is left
        // alone and hides this one.
        kel_store_attr(KEL_OBJ_FROM_PTR(&kel_module_builtins), KEL_QSTR__, o);
    }
    return kel_const_none;
}
KEL_DEFINE_CONST_FUN_OBJ_1(kel_builtin___repl_print___obj, builtin___repl_print__);

// ---- The table -----------------------------------------------------------------------------------

#define ENTRY(name, obj) {KEL_ROM_QSTR(name), KEL_ROM_PTR(&(obj))}

// Rows pair an interned name with a constant object's address, so the table can be read-only data.
// `__name__` is written out because its value is itself an interned string, which ENTRY cannot
// express.
static const kel_map_elem_t kel_module_builtins_globals_table[] = {
    {KEL_ROM_QSTR(KEL_QSTR___name__), KEL_ROM_QSTR(KEL_QSTR_builtins)},
    ENTRY(KEL_QSTR___build_class__, kel_builtin___build_class___obj),
    ENTRY(KEL_QSTR___import__, kel_builtin___import___obj),
    ENTRY(KEL_QSTR___repl_print__, kel_builtin___repl_print___obj),

    // Types.
    ENTRY(KEL_QSTR_bool, kel_type_bool),
    ENTRY(KEL_QSTR_bytes, kel_type_bytes),
    ENTRY(KEL_QSTR_bytearray, kel_type_bytearray),
    ENTRY(KEL_QSTR_complex, kel_type_complex),
    ENTRY(KEL_QSTR_dict, kel_type_dict),
    ENTRY(KEL_QSTR_enumerate, kel_type_enumerate),
    ENTRY(KEL_QSTR_filter, kel_type_filter),
    ENTRY(KEL_QSTR_float, kel_type_float),
    ENTRY(KEL_QSTR_frozenset, kel_type_frozenset),
    ENTRY(KEL_QSTR_int, kel_type_int),
    ENTRY(KEL_QSTR_list, kel_type_list),
    ENTRY(KEL_QSTR_map, kel_type_map),
    ENTRY(KEL_QSTR_memoryview, kel_type_memoryview),
    ENTRY(KEL_QSTR_object, kel_type_object),
    ENTRY(KEL_QSTR_property, kel_type_property),
    ENTRY(KEL_QSTR_range, kel_type_range),
    ENTRY(KEL_QSTR_reversed, kel_type_reversed),
    ENTRY(KEL_QSTR_set, kel_type_set),
    ENTRY(KEL_QSTR_slice, kel_type_slice),
    ENTRY(KEL_QSTR_str, kel_type_str),
    ENTRY(KEL_QSTR_super, kel_type_super),
    ENTRY(KEL_QSTR_tuple, kel_type_tuple),
    ENTRY(KEL_QSTR_type, kel_type_type),
    ENTRY(KEL_QSTR_zip, kel_type_zip),
    ENTRY(KEL_QSTR_classmethod, kel_type_classmethod),
    ENTRY(KEL_QSTR_staticmethod, kel_type_staticmethod),

    // Constants.
    ENTRY(KEL_QSTR_Ellipsis, kel_const_ellipsis_obj),
    ENTRY(KEL_QSTR_NotImplemented, kel_const_notimplemented_obj),

    // Functions.
    ENTRY(KEL_QSTR_abs, builtin_abs_obj),
    ENTRY(KEL_QSTR_all, builtin_all_obj),
    ENTRY(KEL_QSTR_any, builtin_any_obj),
    ENTRY(KEL_QSTR_bin, kel_builtin_bin_obj),
    ENTRY(KEL_QSTR_callable, builtin_callable_obj),
    ENTRY(KEL_QSTR_compile, kel_builtin_compile_obj),
    ENTRY(KEL_QSTR_chr, kel_builtin_chr_obj),
    ENTRY(KEL_QSTR_delattr, builtin_delattr_obj),
    ENTRY(KEL_QSTR_dir, kel_builtin_dir_obj),
    ENTRY(KEL_QSTR_divmod, builtin_divmod_obj),
    ENTRY(KEL_QSTR_eval, kel_builtin_eval_obj),
    ENTRY(KEL_QSTR_exec, kel_builtin_exec_obj),
    ENTRY(KEL_QSTR_getattr, builtin_getattr_obj),
    ENTRY(KEL_QSTR_setattr, builtin_setattr_obj),
    ENTRY(KEL_QSTR_globals, builtin_globals_obj),
    ENTRY(KEL_QSTR_hasattr, builtin_hasattr_obj),
    ENTRY(KEL_QSTR_hash, builtin_hash_obj),
    ENTRY(KEL_QSTR_help, kel_builtin_help_obj),
    ENTRY(KEL_QSTR_hex, kel_builtin_hex_obj),
    ENTRY(KEL_QSTR_id, builtin_id_obj),
    ENTRY(KEL_QSTR_input, kel_builtin_input_obj),
    ENTRY(KEL_QSTR_isinstance, kel_builtin_isinstance_obj),
    ENTRY(KEL_QSTR_issubclass, kel_builtin_issubclass_obj),
    ENTRY(KEL_QSTR_iter, builtin_iter_obj),
    ENTRY(KEL_QSTR_len, builtin_len_obj),
    ENTRY(KEL_QSTR_locals, builtin_locals_obj),
    ENTRY(KEL_QSTR_max, kel_builtin_max_obj),
    ENTRY(KEL_QSTR_min, kel_builtin_min_obj),
    ENTRY(KEL_QSTR_next, builtin_next_obj),
    ENTRY(KEL_QSTR_oct, kel_builtin_oct_obj),
    ENTRY(KEL_QSTR_open, kel_builtin_open_obj),
    ENTRY(KEL_QSTR_ord, kel_builtin_ord_obj),
    ENTRY(KEL_QSTR_pow, kel_builtin_pow_obj),
    ENTRY(KEL_QSTR_print, kel_builtin_print_obj),
    ENTRY(KEL_QSTR_repr, builtin_repr_obj),
    ENTRY(KEL_QSTR_round, kel_builtin_round_obj),
    ENTRY(KEL_QSTR_sorted, builtin_sorted_obj),
    ENTRY(KEL_QSTR_sum, kel_builtin_sum_obj),

    // Exceptions.
    ENTRY(KEL_QSTR_BaseException, kel_type_BaseException),
    ENTRY(KEL_QSTR_ArithmeticError, kel_type_ArithmeticError),
    ENTRY(KEL_QSTR_AssertionError, kel_type_AssertionError),
    ENTRY(KEL_QSTR_AttributeError, kel_type_AttributeError),
    ENTRY(KEL_QSTR_EOFError, kel_type_EOFError),
    ENTRY(KEL_QSTR_Exception, kel_type_Exception),
    ENTRY(KEL_QSTR_GeneratorExit, kel_type_GeneratorExit),
    ENTRY(KEL_QSTR_ImportError, kel_type_ImportError),
    ENTRY(KEL_QSTR_IndentationError, kel_type_IndentationError),
    ENTRY(KEL_QSTR_IndexError, kel_type_IndexError),
    ENTRY(KEL_QSTR_KeyboardInterrupt, kel_type_KeyboardInterrupt),
    ENTRY(KEL_QSTR_ReloadException, kel_type_ReloadException),
    ENTRY(KEL_QSTR_KeyError, kel_type_KeyError),
    ENTRY(KEL_QSTR_LookupError, kel_type_LookupError),
    ENTRY(KEL_QSTR_MemoryError, kel_type_MemoryError),
    ENTRY(KEL_QSTR_NameError, kel_type_NameError),
    ENTRY(KEL_QSTR_NotImplementedError, kel_type_NotImplementedError),
    ENTRY(KEL_QSTR_OSError, kel_type_OSError),
    ENTRY(KEL_QSTR_TimeoutError, kel_type_TimeoutError),
    ENTRY(KEL_QSTR_ConnectionError, kel_type_ConnectionError),
    ENTRY(KEL_QSTR_BrokenPipeError, kel_type_BrokenPipeError),
    ENTRY(KEL_QSTR_OverflowError, kel_type_OverflowError),
    ENTRY(KEL_QSTR_RuntimeError, kel_type_RuntimeError),
    ENTRY(KEL_QSTR_StopAsyncIteration, kel_type_StopAsyncIteration),
    ENTRY(KEL_QSTR_StopIteration, kel_type_StopIteration),
    ENTRY(KEL_QSTR_SyntaxError, kel_type_SyntaxError),
    ENTRY(KEL_QSTR_SystemExit, kel_type_SystemExit),
    ENTRY(KEL_QSTR_TypeError, kel_type_TypeError),
    ENTRY(KEL_QSTR_UnicodeError, kel_type_UnicodeError),
    ENTRY(KEL_QSTR_ValueError, kel_type_ValueError),
    ENTRY(KEL_QSTR_ZeroDivisionError, kel_type_ZeroDivisionError),
    ENTRY(KEL_QSTR_Warning, kel_type_Warning),
    ENTRY(KEL_QSTR_FutureWarning, kel_type_FutureWarning),

    // The names the prompt's help and input and the filesystem's open also
    // answer to, listed twice; the first entry is the one found.
    ENTRY(KEL_QSTR_help, kel_builtin_help_obj),
    ENTRY(KEL_QSTR_input, kel_builtin_input_obj),
    ENTRY(KEL_QSTR_open, kel_builtin_open_obj),
};
// Adding or removing a row means updating this number. It counts rows, not names: 103 distinct
// names plus the three repeated at the end make 106.
static_assert(KEL_ARRAY_SIZE(kel_module_builtins_globals_table) == 106, "106 entries in builtins");

// The dict wraps the table and the module wraps the dict; this module object is the one
// __repl_print__ stores `_` on.
KEL_DEFINE_CONST_DICT(kel_module_builtins_globals, kel_module_builtins_globals_table);
KEL_DEFINE_MODULE(kel_module_builtins, kel_module_builtins_globals);
